// hashkiln: the OpenCL grinder. `list` names the devices, `daemon <device>`
// answers job lines from the miner until its input ends, and the one-shot form
// sweeps one range given on the command line.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "line_words.h"
#include "protocol.h"
#include "search.h"

using namespace kiln;

namespace {

// Decimal as the command line gives it; text that is not a number reads as 0.
int read_int(const char* text) {
    const long v = std::strtol(text, nullptr, 10);
    if (v < INT_MIN) return INT_MIN;
    if (v > INT_MAX) return INT_MAX;
    return static_cast<int>(v);
}

std::uint64_t read_u64(const char* text) {
    return std::strtoull(text, nullptr, 10);
}

int fail(const std::string& message) {
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
    return 2;
}

int run_list() {
    for (const GpuDevice& d : enum_gpus()) {
        std::printf("%s\n", d.name.empty() ? "OpenCL GPU" : d.name.c_str());
    }
    return 0;
}

int run_daemon(int device) {
    GpuSetup setup = gpu_setup(device);
    if (!setup.ctx) return fail(setup.error);
    GpuCtx& ctx = *setup.ctx;

    std::fprintf(stderr, "%s %s\n", kReadyWord, ctx.device_name.c_str());
    std::fflush(stderr);
    if (const char* iter = std::getenv("TANDREL_GPU_ITER")) {
        std::fputs(iter_report_line(iter).c_str(), stderr);
        std::fflush(stderr);
    }

    // A longer line arrives in pieces, each answered as a line of its own.
    char line[512];
    while (std::fgets(line, sizeof line, stdin)) {
        const auto job = parse_job_line(line);
        if (!job) {
            std::printf("%s 0\n", kEndWord);
            std::fflush(stdout);
            continue;
        }
        const Target target = job_target(*job);
        const RangeResult r =
            hashkiln_range(ctx, job->header.data(), target, job->start, job->span, stdout);
        if (!r.error.empty()) return fail(r.error);
        // The nonce lines of this job reach the miner with this flush.
        std::printf("%s %.2f\n", kEndWord, r.ghs);
        std::fflush(stdout);
    }
    return 0;
}

int run_one_shot(int argc, char** argv) {
    std::uint8_t prevhash[32], ntime[8], work_root[32];
    if (hexbin(argv[1], prevhash, 32) != 0) return fail("bad prevhash (64 hex)\n");
    if (hexbin(argv[2], ntime, 8) != 0) return fail("bad ntime8 (16 hex)\n");
    if (hexbin(argv[3], work_root, 32) != 0) return fail("bad work_root (64 hex)\n");
    const int bits = read_int(argv[4]);
    if (static_cast<unsigned>(bits) > kMaxBits) return fail("bits out of range\n");
    const int device = argc > 5 ? read_int(argv[5]) : 0;
    const std::uint64_t start = argc > 6 ? read_u64(argv[6]) : 0;
    const std::uint64_t span = argc > 7 ? read_u64(argv[7]) : kNonceEnd;

    const Target target = build_target(static_cast<unsigned>(bits));
    GpuSetup setup = gpu_setup(device);
    if (!setup.ctx) return fail(setup.error);
    const auto header = build_header(prevhash, ntime, work_root);
    const RangeResult r = hashkiln_range(*setup.ctx, header.data(), target, start, span, stdout);
    if (!r.error.empty()) return fail(r.error);
    std::fflush(stdout);
    std::fprintf(stderr, "hashkiln · %s · bits=%d · swept %llu nonces (%.2f GH/s)\n",
                 setup.ctx->device_name.c_str(), bits, static_cast<unsigned long long>(r.done),
                 r.ghs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "hashkiln";
    if (argc < 2) return fail(usage_text(name));
    if (std::strcmp(argv[1], "list") == 0) return run_list();
    if (argc == 2) return fail(usage_text(name));
    if (std::strcmp(argv[1], "daemon") == 0) return run_daemon(read_int(argv[2]));
    if (argc < 5) return fail(usage_text(name));
    return run_one_shot(argc, argv);
}
