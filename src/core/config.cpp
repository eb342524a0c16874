#include "core/config.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "core/config_json.h"
#include "core/settings.h"
#include "core/stratums.h"
#include "platform/files.h"

namespace tandrel {

bool REAL_RUNE = false;

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

bool only_blanks(std::string_view text) {
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

fs::path sibling(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

// Keeps a config.json that could not be read where no save will ever touch
// it. The first free name of "config.json.bad", "config.json.bad.1", …
// "config.json.bad.99" takes it, so an older kept file is never replaced;
// when one of them already holds the very same bytes (the same broken file
// seen at an earlier start) that copy is named again instead of making
// another. A file we could read is copied (owner-only, the original stays
// where it is); one we could not read is renamed, which needs no read.
std::optional<fs::path> keep_aside(const fs::path& path, const std::optional<std::string>& text) {
    constexpr int kMaxKept = 100;
    for (int i = 0; i < kMaxKept; ++i) {
        fs::path candidate =
            sibling(path, i == 0 ? std::string(".bad") : ".bad." + std::to_string(i));
        std::error_code ec;
        const auto st = fs::symlink_status(candidate, ec);
        if (st.type() != fs::file_type::not_found) {
            if (ec) return std::nullopt;
            if (text && fs::is_regular_file(st) && read_file(candidate) == text) return candidate;
            continue;
        }
        if (text) {
            if (platform::write_owner_only(candidate, *text, true)) return candidate;
            fs::remove(candidate, ec);
            return std::nullopt;
        }
        fs::rename(path, candidate, ec);
        if (ec) return std::nullopt;
        return candidate;
    }
    return std::nullopt;
}

// A save that failed, naming the file and the system's reason ("disk full"
// where that is the cause, the one a user most often meets).
Result<> cannot_write(const fs::path& file, int code, const std::string& error) {
    const std::string why = code == ENOSPC || code == EDQUOT ? "disk full" : error;
    return Result<>::failed(fmt::format("cannot write {} ({})", file.string(), why));
}

}  // namespace

std::string selected_network(const Config& config) {
    if (config.selected < config.stratums.size()) return config.stratums[config.selected].network;
    return "mainnet";
}

fs::path config_path() {
    std::string base = ".";
    if (auto v = env_text("XDG_CONFIG_HOME")) {
        base = *v;
    } else if (auto v = env_text("APPDATA")) {
        base = *v;
    } else if (auto v = env_text("HOME")) {
        base = *v + "/.config";
    } else if (auto v = env_text("USERPROFILE")) {
        base = *v + "/.config";
    }
    return fs::path(base) / "tandrelminer" / "config.json";
}

Config default_config() {
    Config c;
    c.stratums = default_stratums();
    return c;
}

LoadedConfig load_config() {
    LoadedConfig out{default_config(), std::nullopt};
    const fs::path path = config_path();
    std::error_code ec;
    const auto st = fs::status(path, ec);
    // Missing is the normal first run; anything but a plain file (or a path
    // we cannot even look at) is nothing a save could overwrite either.
    if (!fs::is_regular_file(st)) return out;

    const auto text = read_file(path);
    if (text) {
        if (auto config = config_from_json(*text)) {
            out.config = std::move(*config);
            return out;
        }
        // Blank files hold no settings worth keeping.
        if (only_blanks(*text)) return out;
    }
    out.kept_aside = keep_aside(path, text);
    return out;
}

Result<> save_config(const Config& config) {
    const fs::path path = config_path();
    if (path.has_parent_path()) (void)platform::make_private_folders(path.parent_path());

    const auto text = config_to_json(config);
    if (!text) return Result<>::failed("a setting holds text that is not valid UTF-8");

    const fs::path tmp = sibling(path, ".tmp");
    std::error_code ec;
    fs::remove(tmp, ec);
    const platform::OwnerOnlyWrite staged = platform::write_owner_only(tmp, *text, true);
    if (staged) {
        std::error_code renamed;
        fs::rename(tmp, path, renamed);
        if (!renamed) return Result<>::done();
        fs::remove(tmp, ec);
        return cannot_write(path, renamed.value(), renamed.message());
    }
    fs::remove(tmp, ec);
    // Written in place, the file is empty until the text is in: that risk is
    // taken only for a folder the user may not create files in. Whatever else
    // failed (no room, a failed write) would fail here too, after the
    // truncation, and lose the settings that are there.
    if (staged.code != EACCES && staged.code != EPERM)
        return cannot_write(tmp, staged.code, staged.error);

    // The file holds the Telegram token and the webhook URL: in place too, it
    // is written only once nobody but its owner can read it.
    const platform::OwnerOnlyWrite direct = platform::write_owner_only(path, *text, true);
    if (direct) return Result<>::done();
    if (direct.not_private) {
        return Result<>::failed(fmt::format("cannot make {} readable by its owner only ({})",
                                            path.string(), direct.error));
    }
    return cannot_write(path, direct.code, direct.error);
}

}  // namespace tandrel
