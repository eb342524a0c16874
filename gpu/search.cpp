/*
 * Finds the OpenCL devices, prepares one, and sweeps nonce ranges on it. gpu_setup picks a device
 * by its place in enum_gpus' order and fills a GpuCtx, which hashkiln_range needs for every sweep.
 * A sweep sizes its launches by how wide the target is, plans them over the range, and runs them
 * one after another through the same output buffer. The offsets read back from a launch are hashed
 * again on the host, and only those that pass are written out.
 */
#include "search.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "b2b_host.h"
#include "line_words.h"

namespace kiln {

namespace {

// Platforms past the eighth are not looked at.
constexpr std::size_t kMaxPlatforms = 8;
constexpr std::size_t kMaxPerPlatform = 16;
constexpr std::size_t kMaxDevices = 32;
// 256 words of 4 bytes: the report counter and 255 offsets. It must match the size of the words
// array that hashkiln_range reads into.
constexpr std::size_t kOutBytes = 1024;

// The query gets one byte less than the zeroed buffer, so the text is terminated in any case. A
// failed query gives an empty string, which counts as a platform that is not preferred.
std::string platform_text(cl_platform_id p, cl_platform_info what) {
    char buf[256] = {};
    if (clGetPlatformInfo(p, what, sizeof buf - 1, buf, nullptr) != CL_SUCCESS) return {};
    return buf;
}

std::string device_name(cl_device_id d) {
    char buf[128] = {};
    if (clGetDeviceInfo(d, CL_DEVICE_NAME, sizeof buf - 1, buf, nullptr) != CL_SUCCESS) return {};
    return buf;
}

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

}  // namespace

// The match is a case-sensitive substring search, and either the name or the vendor is enough.
bool is_preferred_platform(const std::string& name, const std::string& vendor) {
    return contains(name, "NVIDIA") || contains(name, "CUDA") || contains(name, "AMD") ||
           contains(name, "ATI") || contains(vendor, "NVIDIA") ||
           contains(vendor, "Advanced Micro") || contains(vendor, "AMD");
}

std::vector<GpuDevice> order_devices(const std::vector<PlatformDevices>& platforms) {
    std::vector<GpuDevice> out;
    // Two passes keep the given order within each group: with A and C preferred and B not, the
    // platforms A, B, C come out as A, C, B. Changing this order renumbers the devices users pass
    // on the command line.
    for (const bool preferred : {true, false}) {
        for (const auto& p : platforms) {
            if (is_preferred_platform(p.name, p.vendor) != preferred) continue;
            std::size_t taken = 0;
            for (const auto& d : p.devices) {
                if (taken == kMaxPerPlatform || out.size() == kMaxDevices) break;
                out.push_back(d);
                ++taken;
            }
        }
    }
    return out;
}

cl_device_type device_type_from_env(const char* value) {
    // getenv gives null for an unset variable, so that is tested before strcmp. The match is
    // exact: "ALL" still selects GPUs only.
    return value && std::strcmp(value, "all") == 0 ? CL_DEVICE_TYPE_ALL : CL_DEVICE_TYPE_GPU;
}

std::vector<GpuDevice> enum_gpus() {
    const cl_device_type type = device_type_from_env(std::getenv("TANDREL_GPU_DEVICES"));
    cl_platform_id ids[kMaxPlatforms];
    cl_uint n = 0;
    if (clGetPlatformIDs(kMaxPlatforms, ids, &n) != CL_SUCCESS || n == 0) return {};
    // OpenCL reports how many platforms exist, which can be more than the array received; without
    // the cut the loop would read past ids.
    n = std::min<cl_uint>(n, kMaxPlatforms);

    std::vector<PlatformDevices> platforms;
    for (cl_uint i = 0; i < n; ++i) {
        PlatformDevices p;
        p.name = platform_text(ids[i], CL_PLATFORM_NAME);
        p.vendor = platform_text(ids[i], CL_PLATFORM_VENDOR);
        cl_device_id devs[kMaxPerPlatform];
        cl_uint nd = 0;
        // A platform with no device of this type returns an error here and is kept with an empty
        // list, so it takes up no device numbers.
        if (clGetDeviceIDs(ids[i], type, kMaxPerPlatform, devs, &nd) == CL_SUCCESS) {
            nd = std::min<cl_uint>(nd, kMaxPerPlatform);
            for (cl_uint k = 0; k < nd; ++k) p.devices.push_back({devs[k], device_name(devs[k])});
        }
        platforms.push_back(std::move(p));
    }
    return order_devices(platforms);
}

std::string chk_text(cl_int code, const char* step) {
    return "ERR " + std::to_string(code) + " in " + step + "\n";
}

GpuSetup gpu_setup(int index) {
    const auto devices = enum_gpus();
    if (devices.empty()) {
        return {std::nullopt,
                "no OpenCL GPU device found (install your vendor's OpenCL ICD: NVIDIA driver / AMD "
                "ROCm or AMDGPU / Intel)\n"};
    }
    // The cast turns a negative index into a huge one, -1 into 4294967295, so one comparison
    // rejects both ends.
    if (static_cast<unsigned>(index) >= devices.size()) {
        return {std::nullopt, "device " + std::to_string(index) + " does not exist (have " +
                                  std::to_string(devices.size()) + ")\n"};
    }
    const cl_device_id dev = devices[static_cast<std::size_t>(index)].id;

    GpuCtx ctx;
    ctx.device_name = devices[static_cast<std::size_t>(index)].name;
    if (ctx.device_name.empty()) ctx.device_name = "OpenCL GPU";
    if (ctx.device_name.size() > 127) ctx.device_name.resize(127);

    cl_int err = CL_SUCCESS;
    ctx.context = clCreateContext(nullptr, 1, &dev, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) return {std::nullopt, chk_text(err, "ctx")};
    ctx.queue = clCreateCommandQueue(ctx.context, dev, 0, &err);
    if (err != CL_SUCCESS) return {std::nullopt, chk_text(err, "queue")};

    std::ifstream file("blake2b.cl", std::ios::binary);
    if (!file) return {std::nullopt, std::string("blake2b.cl: ") + std::strerror(errno) + "\n"};
    const std::string source{std::istreambuf_iterator<char>(file), {}};

    // The length is passed along, so the source is not read as a terminated string.
    const char* text = source.data();
    const std::size_t length = source.size();
    cl_program prog = clCreateProgramWithSource(ctx.context, 1, &text, &length, &err);
    if (err != CL_SUCCESS) return {std::nullopt, chk_text(err, "prog")};
    // On a failed build the compiler's log becomes the error text, since the code alone would not
    // show what is wrong in the kernel source.
    if (clBuildProgram(prog, 1, &dev, "", nullptr, nullptr) != CL_SUCCESS) {
        char log[8192] = {};
        clGetProgramBuildInfo(prog, dev, CL_PROGRAM_BUILD_LOG, sizeof log - 1, log, nullptr);
        return {std::nullopt, std::string("BUILD:\n") + log + "\n"};
    }

    ctx.kernel = clCreateKernel(prog, "search_b2b", &err);
    if (err != CL_SUCCESS) return {std::nullopt, chk_text(err, "ks")};
    ctx.hdr_buf = clCreateBuffer(ctx.context, CL_MEM_READ_ONLY, 80, nullptr, &err);
    if (err != CL_SUCCESS) return {std::nullopt, chk_text(err, "mhdr")};
    ctx.out_buf = clCreateBuffer(ctx.context, CL_MEM_READ_WRITE, kOutBytes, nullptr, &err);
    if (err != CL_SUCCESS) return {std::nullopt, chk_text(err, "mout")};
    return {std::move(ctx), {}};
}

// Shifts whole bytes first, then the remaining bits. For bits = 12 that is one byte and four bits:
// the ones start at byte 5, which becomes 0x0F, and t0 is 0x00000000000FFFFF.
Target build_target(unsigned bits) {
    Target t;
    for (std::size_t i = 4; i < 32; ++i) t.bytes[i] = 0xFF;
    const unsigned whole = bits / 8;
    const unsigned part = bits % 8;
    std::array<std::uint8_t, 32> shifted{};
    for (std::size_t i = whole; i < 32; ++i) shifted[i] = t.bytes[i - whole];
    if (part != 0) {
        // Runs from the last byte down, because each step needs the neighbour before it still
        // unshifted.
        for (std::size_t i = 31; i > 0; --i) {
            shifted[i] =
                static_cast<std::uint8_t>((shifted[i] >> part) | (shifted[i - 1] << (8 - part)));
        }
        shifted[0] = static_cast<std::uint8_t>(shifted[0] >> part);
    }
    t.bytes = shifted;
    // The words are packed from the same bytes, so the kernel's target and the one the host check
    // uses are the same number.
    std::uint64_t* words[4] = {&t.t0, &t.t1, &t.t2, &t.t3};
    for (std::size_t w = 0; w < 4; ++w) {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < 8; ++k) v = (v << 8) | t.bytes[8 * w + k];
        *words[w] = v;
    }
    return t;
}

Target top_word_target(std::uint64_t top) {
    Target t;
    t.t0 = top;
    // bytes and the four words must describe one number: the words go to the kernel, the bytes to
    // the host check.
    t.t1 = t.t2 = t.t3 = ~std::uint64_t{0};
    t.bytes.fill(0xFF);
    for (std::size_t k = 0; k < 8; ++k) t.bytes[k] = static_cast<std::uint8_t>(top >> (56 - 8 * k));
    return t;
}

std::optional<std::uint32_t> custom_iter(const char* text) {
    if (!text) return std::nullopt;
    // strtoll stops at the first character that is no digit, so "1024x" reads as 1024. A number
    // too large for it saturates and fails the range test.
    const long long v = std::strtoll(text, nullptr, 10);
    if (v < 16 || v > 4096) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::uint32_t nonces_per_item() {
    static const std::uint32_t iter =
        custom_iter(std::getenv("TANDREL_GPU_ITER")).value_or(kDefaultIter);
    return iter;
}

// Divides the hits wanted by the odds of one nonce, then by iter. At bits 0, t0 + 1 is 2^32,
// giving 2^38 nonces or 2^29 items at iter 512, clamped to 2^22. With t0 + 1 = 2^48 it gives 2^22
// nonces, so 8192 items. The arithmetic needs 128 bits: 64 * 2^64 does not fit in 64, and t0 + 1
// would wrap to zero for a t0 of all ones.
std::uint64_t launch_items(const Target& target, std::uint32_t iter) {
    // A nonce meets the target with odds of at most (t0 + 1) / 2^64.
    const unsigned __int128 nonces = (static_cast<unsigned __int128>(kExpectedReports) << 64) /
                                     (static_cast<unsigned __int128>(target.t0) + 1);
    const unsigned __int128 items = nonces / std::max<std::uint32_t>(iter, 1);
    return static_cast<std::uint64_t>(std::clamp<unsigned __int128>(items, 1, kItemsPerLaunch));
}

// iter must not be zero, as it divides below. For start = 2^32 - 1000, span = 5000 and iter = 512,
// the single launch covers 1000 nonces with 2 items, rounded up so that the tail is searched too.
// A zero span gives no launches.
std::vector<Launch> plan_launches(std::uint64_t start, std::uint64_t span, std::uint32_t iter,
                                  std::uint64_t items) {
    std::vector<Launch> out;
    const std::uint64_t full = std::uint64_t{iter} * std::max<std::uint64_t>(items, 1);
    std::uint64_t done = 0;
    std::uint64_t s = start;
    // Progress is compared with span instead of computing start + span, which could wrap. The
    // second test also keeps kNonceEnd - s from going below zero.
    while (span > done && s < kNonceEnd) {
        std::uint64_t count = std::min(full, span - done);
        if (count > kNonceEnd - s) count = kNonceEnd - s;
        out.push_back({s, count, (count + iter - 1) / iter});
        s += count;
        done += count;
    }
    return out;
}

std::vector<std::uint32_t> verified_reports(const std::uint8_t header[80], const Target& target,
                                            const Launch& launch,
                                            const std::array<std::uint32_t, 256>& words) {
    std::vector<std::uint32_t> out;
    // The count comes from the device, so it is capped to keep 1 + k within the 256 words.
    const std::uint32_t n = std::min(words[0], kMaxReports);
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint64_t offset = words[1 + k];
        if (offset >= launch.count) continue;
        const std::uint64_t nonce = launch.start + offset;
        // Must come before the cast to 32 bits, which would turn 2^32 into nonce 0.
        if (nonce >= kNonceEnd) continue;
        const auto n32 = static_cast<std::uint32_t>(nonce);
        if (header_meets_target(header, n32, target.bytes.data())) out.push_back(n32);
    }
    return out;
}

RangeResult hashkiln_range(GpuCtx& ctx, const std::uint8_t header[80], const Target& target,
                           std::uint64_t start, std::uint64_t span, std::FILE* out) {
    RangeResult r;
    // The blocking write means header is no longer needed by the queue once the call returns.
    cl_int err =
        clEnqueueWriteBuffer(ctx.queue, ctx.hdr_buf, CL_TRUE, 0, 80, header, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) return {0, 0, chk_text(err, "whdr")};

    const cl_uint iter = nonces_per_item();
    const cl_ulong t[4] = {target.t0, target.t1, target.t2, target.t3};
    // Arguments 0 and 2 to 7 hold for the whole sweep; only argument 1, the first nonce, changes
    // per launch. OpenCL copies a value when it is set, so pointers to locals are fine.
    clSetKernelArg(ctx.kernel, 0, sizeof(cl_mem), &ctx.hdr_buf);
    clSetKernelArg(ctx.kernel, 2, sizeof(cl_uint), &iter);
    for (cl_uint i = 0; i < 4; ++i) clSetKernelArg(ctx.kernel, 3 + i, sizeof(cl_ulong), &t[i]);
    clSetKernelArg(ctx.kernel, 7, sizeof(cl_mem), &ctx.out_buf);

    const auto began = std::chrono::steady_clock::now();
    for (const Launch& launch : plan_launches(start, span, iter, launch_items(target, iter))) {
        const cl_uint zero = 0;
        // Only the counter is reset. Offsets from an earlier launch stay in the buffer, but the
        // count keeps them from being read as new ones.
        err = clEnqueueWriteBuffer(ctx.queue, ctx.out_buf, CL_TRUE, 0, sizeof zero, &zero, 0,
                                   nullptr, nullptr);
        if (err != CL_SUCCESS) return {0, r.done, chk_text(err, "clr")};
        const cl_ulong s = launch.start;
        clSetKernelArg(ctx.kernel, 1, sizeof(cl_ulong), &s);
        const std::size_t global = launch.items;
        err = clEnqueueNDRangeKernel(ctx.queue, ctx.kernel, 1, nullptr, &global, nullptr, 0,
                                     nullptr, nullptr);
        // An error ends the sweep, though nonces from earlier launches have already been written
        // to out.
        if (err != CL_SUCCESS) return {0, r.done, chk_text(err, "run")};
        clFinish(ctx.queue);
        std::array<std::uint32_t, 256> words{};
        err = clEnqueueReadBuffer(ctx.queue, ctx.out_buf, CL_TRUE, 0, kOutBytes, words.data(), 0,
                                  nullptr, nullptr);
        if (err != CL_SUCCESS) return {0, r.done, chk_text(err, "read")};
        for (const std::uint32_t nonce : verified_reports(header, target, launch, words)) {
            std::fprintf(out, "%s\n", nonce_text(nonce).c_str());
        }
        // Counted only after the launch has been read back and checked, so done covers finished
        // work.
        r.done += launch.count;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The time includes the transfers and the host's checks. The test avoids dividing by zero when
    // the clock shows no progress.
    r.ghs = elapsed > 0 ? static_cast<double>(r.done) / elapsed / 1e9 : 0;
    return r;
}

}  // namespace kiln
