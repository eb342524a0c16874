#include "services/chime.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "core/config.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/sound.h"
#include "platform/thread_start.h"

namespace tandrel {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRate = 44'100;
constexpr double kTwoPi = 6.283185307179586;

struct Tone {
    std::size_t samples;
    double freq;   // Hz
    double decay;  // seconds
    double gain;
};

constexpr Tone kTones[] = {
    {6'615, 987.77, 0.15, 0.9},
    {24'255, 1318.51, 0.55, 1.0},
};

void put_u16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v & 0xffff));
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

std::int16_t sample(const Tone& tone, std::size_t n) {
    const double t = static_cast<double>(n) / kRate;
    const double envelope = std::exp(-4.0 * t / tone.decay) * (1.0 - std::exp(-500.0 * t));
    const double p = t * kTwoPi * tone.freq;
    double v = (0.75 * std::sin(p) + 0.25 * std::sin(2.0 * p)) * envelope * tone.gain;
    v = std::clamp(v, -1.0, 1.0) * 30000.0;
    return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

std::string build_chime() {
    std::size_t count = 0;
    for (const Tone& tone : kTones) count += tone.samples;
    const auto data_bytes = static_cast<std::uint32_t>(count * 2);

    std::string out;
    out.reserve(kChimeBytes);
    out += "RIFF";
    put_u32(out, 36 + data_bytes);
    out += "WAVE";
    out += "fmt ";
    put_u32(out, 16);  // format chunk size
    put_u16(out, 1);   // PCM
    put_u16(out, 1);   // mono
    put_u32(out, kRate);
    put_u32(out, kRate * 2);  // bytes per second
    put_u16(out, 2);          // block align
    put_u16(out, 16);         // bits per sample
    out += "data";
    put_u32(out, data_bytes);
    for (const Tone& tone : kTones) {
        for (std::size_t n = 0; n < tone.samples; ++n) {
            put_u16(out, static_cast<std::uint16_t>(sample(tone, n)));
        }
    }
    return out;
}

// A block sound is playing: one plays at a time.
std::atomic<bool> playing{false};

bool silent(const std::string& sound) {
    const std::string choice = upper_ascii(sound);
    return choice == "-" || choice == "OFF";
}

// A name no other writer uses at the same moment, in this process or another.
fs::path temp_beside(const fs::path& path) {
    static std::atomic<std::uint64_t> counter{0};
    fs::path tmp = path;
    tmp += fmt::format(".{}.{}.tmp", ::getpid(), counter++);
    return tmp;
}

}  // namespace

const std::string& chime_wav() {
    static const std::string bytes = build_chime();
    return bytes;
}

std::optional<fs::path> chime_path() {
    const fs::path config = config_path();
    if (!config.has_parent_path()) return std::nullopt;
    std::error_code ec;
    fs::path path = fs::absolute(config.parent_path() / "block.wav", ec);
    if (ec) return std::nullopt;
    return path;
}

bool ensure_chime(const fs::path& path) {
    // Whatever is there is the user's: a sound of their own stays as it is.
    // Ours never lies there half written, as it arrives by a rename.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) return true;
    (void)platform::make_private_folders(path.parent_path());
    const fs::path tmp = temp_beside(path);
    if (platform::write_owner_only(tmp, chime_wav(), true)) {
        fs::rename(tmp, path, ec);
        if (!ec) return true;
    }
    fs::remove(tmp, ec);
    return false;
}

void play_block_sound(const std::string& sound, std::chrono::milliseconds limit) {
    if (silent(sound)) return;
    const auto path = chime_path();
    if (!path) return;
    // A chime that cannot be written still lets the user's command run: it
    // may not need the file at all.
    ensure_chime(*path);
    const std::string choice = upper_ascii(sound);
    if (choice.empty() || choice == "AUTO") {
        if (auto player = platform::player_for(*path)) {
            platform::run_quietly(std::move(*player), limit);
        }
        return;
    }
    platform::run_quietly(platform::shell_sound_command(sound, *path), limit);
}

bool start_block_sound(const std::string& sound, std::chrono::milliseconds limit) {
    if (silent(sound) || playing.exchange(true)) return false;
    const auto started = platform::start_detached([sound, limit] {
        play_block_sound(sound, limit);
        playing = false;
    });
    // No thread to be had: this block goes without its sound, which is not
    // worth holding up its messages for.
    if (!started.ok()) playing = false;
    return started.ok();
}

}  // namespace tandrel
