// The OpenCL half of hashkiln: which devices exist and in what order, setting
// one up with the kernel from "blake2b.cl", and sweeping a nonce range in
// batched launches whose reports are re-checked on the host before printing.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kiln {

// Nonces are 32-bit: every search stops here whatever the range says.
inline constexpr std::uint64_t kNonceEnd = std::uint64_t{1} << 32;
// Work items per full launch; a launch covers this many times iter nonces.
inline constexpr std::uint64_t kItemsPerLaunch = std::uint64_t{1} << 22;
inline constexpr std::uint32_t kDefaultIter = 512;
// The output buffer: a report counter and room for this many offsets.
inline constexpr std::uint32_t kMaxReports = 255;

// One device as the enumeration lists it; `name` is empty when the driver
// would not tell it.
struct GpuDevice {
    cl_device_id id = nullptr;
    std::string name;
};

// One platform with its name, vendor and devices in the driver's order.
struct PlatformDevices {
    std::string name;
    std::string vendor;
    std::vector<GpuDevice> devices;
};

// NVIDIA and AMD platforms are numbered first so that device numbers stay
// put when another vendor's driver (or a CPU runtime) is installed beside them.
bool is_preferred_platform(const std::string& name, const std::string& vendor);

// Preferred platforms first, then the others, each in the given order; at most
// 16 devices per platform and 32 in all. This order is the device numbering.
std::vector<GpuDevice> order_devices(const std::vector<PlatformDevices>& platforms);

// CL_DEVICE_TYPE_ALL when the text is "all" (machines without a GPU can then
// grind on a CPU runtime), CL_DEVICE_TYPE_GPU otherwise, also for no text.
cl_device_type device_type_from_env(const char* value);

// The devices of the type TANDREL_GPU_DEVICES asks for, ordered as above.
std::vector<GpuDevice> enum_gpus();

// The set-up device. Created once per process and never released: the
// process exit frees it.
struct GpuCtx {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_kernel kernel = nullptr;
    cl_mem hdr_buf = nullptr;
    cl_mem out_buf = nullptr;
    std::string device_name;
};

// A set-up device, or the message (ending in a line feed) that says why not.
struct GpuSetup {
    std::optional<GpuCtx> ctx;
    std::string error;
};

// Sets up device `index` of enum_gpus() with "blake2b.cl" from the working
// directory. A negative index never exists.
GpuSetup gpu_setup(int index);

// The text of a failed OpenCL step.
std::string chk_text(cl_int code, const char* step);

// (2^224 - 1) >> bits as 32 big-endian bytes and as four 64-bit words, t0 the
// most significant. bits must be 0..223.
struct Target {
    std::array<std::uint8_t, 32> bytes{};
    std::uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;
};
Target build_target(unsigned bits);

// The target whose top 64 bits are `top` and whose other bits are all ones:
// what the top word of a job line stands for. It takes in every number that
// begins with `top`, so a share target cut to its top word is never narrowed.
Target top_word_target(std::uint64_t top);

// The value of TANDREL_GPU_ITER when it reads as a decimal number in
// 16..4096 (unreadable text reads as 0); nothing otherwise.
std::optional<std::uint32_t> custom_iter(const char* text);

// Nonces per work item: TANDREL_GPU_ITER or 512, read on first use and kept.
std::uint32_t nonces_per_item();

// One kernel launch: its first nonce, how many nonces it covers and how many
// work items run it.
struct Launch {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    std::uint64_t items = 0;
};

// Hits a launch may expect on average: a quarter of the report slots, so
// that even an unlucky launch stays far from losing any past the 255th.
inline constexpr std::uint64_t kExpectedReports = 64;

// Work items per launch for `target`: 2^22, or fewer (at least one) when so
// wide a target would have a launch that size expect more than
// kExpectedReports hits. Only the targets below difficulty 1 are that wide.
std::uint64_t launch_items(const Target& target, std::uint32_t iter);

// The launches that cover [start, start + span) cut at 2^32: whole launches
// of iter * `items` nonces, the last one cut to the range end.
std::vector<Launch> plan_launches(std::uint64_t start, std::uint64_t span, std::uint32_t iter,
                                  std::uint64_t items = kItemsPerLaunch);

// The reported nonces of one launch that really meet the target. `words` is
// the output buffer as read back: the report count, then up to 255 offsets
// from the launch start. Offsets past the launch's count are dropped too: the
// last work item may test a few nonces beyond the range, and those belong to
// whoever was given the next range.
std::vector<std::uint32_t> verified_reports(const std::uint8_t header[80], const Target& target,
                                            const Launch& launch,
                                            const std::array<std::uint32_t, 256>& words);

// What a range search gives: the rate in GH/s and the nonces covered, or the
// failed step's message (then the numbers mean nothing).
struct RangeResult {
    double ghs = 0;
    std::uint64_t done = 0;
    std::string error;
};

// Searches [start, start + span) cut at 2^32 on the set-up device; `header`
// has a zero nonce. Writes each verified nonce to `out` as its line (nonce_text
// and a line feed) as soon as its launch is done.
RangeResult hashkiln_range(GpuCtx& ctx, const std::uint8_t header[80], const Target& target,
                           std::uint64_t start, std::uint64_t span, std::FILE* out);

}  // namespace kiln
