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
        // A top word stands for every number that begins with it; without
        // one the bits decide, as for a grinder that reads six fields.
        const kiln::Target target = kiln::job_target(*job);
        const kiln::Target want =
            job->top_word ? kiln::top_word_target(*job->top_word) : kiln::build_target(job->bits);
        require(target.bytes == want.bytes && target.t0 == want.t0 && target.t3 == want.t3,
                "target differs from the line's");
        if (job->top_word) {
            require(target.t0 == *job->top_word && target.t1 == ~std::uint64_t{0} &&
                        target.t2 == ~std::uint64_t{0} && target.t3 == ~std::uint64_t{0},
                    "top word target narrower than its word");
        }
        // However wide the target, a launch has work and stays within its size.
        const std::uint64_t items = kiln::launch_items(target, kiln::kDefaultIter);
        require(items >= 1 && items <= kiln::kItemsPerLaunch, "launch size out of bounds");
    }
    return 0;
}
