// Sounds on this machine: a player found on PATH, or the user's own command
// line through the shell. Either runs with no input, its output thrown away,
// and is waited for within a time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace platform {

// The first of paplay, aplay, ffplay and mpv found on PATH, set to play
// `file` once and exit; nothing when none of them is there.
std::optional<Command> player_for(const std::filesystem::path& file);

// `text` as one word for /bin/sh: inside single quotes, each "'" as "'\''".
std::string shell_quote(std::string_view text);

// `command_line` run by /bin/sh, every "{}" in it replaced by `file` quoted as
// one word, so no character of the path can reach the shell as syntax.
Command shell_sound_command(std::string_view command_line, const std::filesystem::path& file);

// Runs `command` with its standard input, output and error on the null
// device, and waits for it at most `limit`: a player stuck on its sound
// device is then killed with everything it started. Its exit status, or a
// failure to start it, is nobody's business: a sound that does not play is
// not an error.
void run_quietly(Command command, std::chrono::milliseconds limit);

}  // namespace platform
