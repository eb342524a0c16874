// The block chime: "block.wav" beside config.json, written by the miner
// itself, and the sound step of a block alert.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tandrel {

// Size of the whole file: a 44-byte header and 30,870 16-bit mono samples.
constexpr std::size_t kChimeBytes = 61'784;

// The file's bytes: two decaying tones, 0.15 s and 0.55 s, at 44.1 kHz.
const std::string& chime_wav();

// Where the chime lives: the folder of config.json joined with "block.wav",
// made absolute; nothing when config_path() has no folder.
std::optional<std::filesystem::path> chime_path();

// Leaves the chime at `path`, writing it only when no file is there: an
// existing one, the user's own sound say, is used unchanged. The bytes go to
// a temporary file in the same folder that is then renamed into place, so
// neither two writers at once nor a crash in the middle can leave a broken
// chime behind. False when it could not be put there.
bool ensure_chime(const std::filesystem::path& path);

// How long a player may take over the chime (0.7 s of sound): one stuck on
// its sound device is killed then, with whatever it started.
inline constexpr std::chrono::seconds kPlayerLimit{30};

// Plays the block sound for the alert's `sound` setting: "-" or "off" (any
// case) is silence; empty or "auto" (any case) plays the chime with the
// first player found; anything else is the user's command line, its "{}"
// standing for the chime's path. Waits for the player to finish, at most
// `limit`.
void play_block_sound(const std::string& sound, std::chrono::milliseconds limit = kPlayerLimit);

// The sound step of a block alert: plays the block sound on a thread of its
// own and returns at once, so that no message waits for a player. One plays
// at a time; a block that comes while one plays is not played again. False
// when none was started: silence, one already plays, or the system gave no
// thread (the block then goes without its sound).
bool start_block_sound(const std::string& sound, std::chrono::milliseconds limit = kPlayerLimit);

}  // namespace tandrel
