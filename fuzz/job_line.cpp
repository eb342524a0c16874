// hashkiln's daemon takes its jobs from stdin with fgets into 512 bytes, so
// a longer line reaches parse_job_line in pieces, each read as a line of its
// own; the input is cut the same way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol.h"

namespace {

constexpr std::size_t kLineBuffer = 512;

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_job_line: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at < input.size();) {
        std::size_t take = std::min(kLineBuffer - 1, input.size() - at);
        const std::size_t feed = input.find('\n', at);
        if (feed != std::string::npos && feed - at < take) take = feed - at + 1;
        // fgets stores a NUL byte like any other; the parser stops at it.
        const std::string piece = input.substr(at, take);
        at += take;

        const auto job = kiln::parse_job_line(piece.c_str());
        if (!job) continue;
        require(job->bits <= kiln::kMaxBits, "bits beyond the highest target");
        // The kernel writes the nonce into bytes 32..39 and expects zeros.
        require(std::all_of(job->header.begin() + 32, job->header.begin() + 40,
                            [](std::uint8_t b) { return b == 0; }),
                "nonce bytes not zero");
    }
    return 0;
}
