#include "platform/sound.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/child_run.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// An executable file named `name` in one of the PATH folders, searched in
// order; an empty entry is the working folder, as the shell reads it.
std::optional<fs::path> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        fs::path candidate = dir.empty() ? fs::path(".") : fs::path(dir);
        candidate /= name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

struct Player {
    const char* name;
    std::vector<std::string> options;  // before the file: play it once, quietly, then exit
};

}  // namespace

std::optional<Command> player_for(const fs::path& file) {
    const Player players[] = {
        {"paplay", {}},
        {"aplay", {"-q"}},
        {"ffplay", {"-nodisp", "-autoexit", "-loglevel", "quiet"}},
        {"mpv", {"--no-video", "--really-quiet"}},
    };
    for (const Player& player : players) {
        auto program = find_on_path(player.name);
        if (!program) continue;
        Command command;
        command.program = program->string();
        command.args = player.options;
        command.args.push_back(file.string());
        return command;
    }
    return std::nullopt;
}

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

Command shell_sound_command(std::string_view command_line, const fs::path& file) {
    const std::string quoted = shell_quote(file.string());
    std::string script;
    for (;;) {
        const auto at = command_line.find("{}");
        script += command_line.substr(0, at);
        if (at == std::string_view::npos) break;
        script += quoted;
        command_line.remove_prefix(at + 2);
    }
    Command command;
    command.program = "/bin/sh";
    command.args = {"-c", std::move(script)};
    return command;
}

void run_quietly(Command command, std::chrono::milliseconds limit) {
    // Never the terminal: a player that reads its input would take the key
    // presses meant for the UI.
    command.in = Stdio::Null;
    command.out = Stdio::Null;
    command.err = Stdio::Null;
    run_bounded(std::move(command), limit);
}

}  // namespace platform
