#include "maintenance/update.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/settings.h"
#include "core/text.h"
#include "maintenance/update_archive.h"
#include "maintenance/update_children.h"
#include "maintenance/update_git.h"
#include "maintenance/update_install.h"
#include "maintenance/update_sums.h"
#include "maintenance/version.h"
#include "platform/exe_path.h"
#include "platform/files.h"
#include "services/http.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;
using Out = Result<fs::path>;

void say(std::FILE* out, const std::string& line) {
    std::fputs((line + "\n").c_str(), out);
    std::fflush(out);
}

std::string without_v(std::string_view version) {
    while (version.starts_with('v')) version.remove_prefix(1);
    return std::string(version);
}

// The first folder of the unpacked archive, by name.
std::optional<fs::path> package_folder(const fs::path& staging, std::error_code& ec) {
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) folders.push_back(it->path());
    }
    if (ec || folders.empty()) return std::nullopt;
    return *std::min_element(folders.begin(), folders.end());
}

// Steps 4 to 7: the archive and its digest from the release's list; the
// archive's bytes once they match.
Result<std::string> fetch_checked(const std::string& url, std::FILE* out) {
    using Bytes = Result<std::string>;
    say(out, fmt::format("→ downloading {}", url));
    auto archive = fetch_body(url, kArchiveTimeoutSecs, kMaxArchiveBytes);
    if (!archive.ok()) return Bytes::failed(fmt::format("download failed: {}", archive.error));

    const auto slash = url.rfind('/');
    const std::string name = url.substr(slash + 1);
    const std::string sums_url = url.substr(0, slash) + "/SHA256SUMS.txt";
    auto sums = fetch_body(sums_url, kSumsTimeoutSecs, kMaxReplyBytes);
    if (!sums.ok()) {
        return Bytes::failed(
            fmt::format("can't fetch SHA256SUMS.txt ({}) — not installing", sums.error));
    }
    if (sums.value->cut || !is_valid_utf8(sums.value->bytes)) {
        const char* why = sums.value->cut ? "over 10 MiB" : "not UTF-8 text";
        return Bytes::failed(fmt::format("can't read SHA256SUMS.txt ({}) — not installing", why));
    }
    const auto expected = listed_digest(sums.value->bytes, name);
    if (!expected) {
        return Bytes::failed(
            fmt::format("{} is not listed in SHA256SUMS.txt — not installing", name));
    }
    const std::string got = sha256_hex(archive.value->bytes);
    if (got != *expected) {
        return Bytes::failed(
            fmt::format("checksum mismatch for {} (got {}, release says {}) — not installing", name,
                        got, *expected));
    }
    say(out, fmt::format("→ sha256 ok ({}…)", got.substr(0, 16)));
    return Bytes::done(std::move(archive.value->bytes));
}

// Steps 9 to 15, in the staging folder that the caller removes afterwards.
Out stage_and_install(const fs::path& program, const fs::path& staging, const std::string& url,
                      const std::string& bytes, std::FILE* out) {
    const fs::path folder = program.parent_path();
    std::error_code ec;
    fs::create_directory(staging, ec);
    if (ec) {
        return Out::failed(
            fmt::format("can't write next to the binary ({}): {}", folder.string(), ec.message()));
    }
    const fs::path saved = staging / (url.ends_with(".zip") ? "pkg.zip" : "pkg.tar.gz");
    if (!platform::write_owner_only(saved, bytes, false)) {
        return Out::failed(fmt::format("can't write {}", saved.string()));
    }
    say(out, fmt::format("→ unpacking ({} MB)", bytes.size() / 1'000'000));
    if (auto unpacked = unpack_release(bytes, staging); !unpacked.ok()) {
        return Out::failed(fmt::format("unpack failed ({}) — not installing", unpacked.error));
    }
    const auto package = package_folder(staging, ec);
    if (ec) return Out::failed(ec.message());
    if (!package) return Out::failed("archive has no package folder");
    const fs::path name = program.filename();
    if (name.empty()) return Out::failed("bad exe name");
    if (!fs::is_regular_file(*package / name, ec)) {
        return Out::failed(fmt::format("archive has no {}", name.string()));
    }
    say(out, "→ installing");
    if (auto installed = install_package(*package, program); !installed.ok()) {
        return Out::failed(installed.error);
    }
    return Out::done(folder);
}

}  // namespace

UpdatePlace running_place() {
    return UpdatePlace{platform::exe_path(), stdout};
}

std::optional<fs::path> repo_dir() {
    return checkout_holding(platform::exe_path());
}

std::optional<std::string> release_asset(std::string_view version) {
    if (!valid_ver(version)) return std::nullopt;
    const std::string v = without_v(version);
    return fmt::format("{}/{}/tandrelMiner-{}-{}.tar.gz", settings().release_base, v, v,
                       kReleasePlatform);
}

Out binary_update(const UpdatePlace& place, const std::string& version) {
    const auto url = release_asset(version);
    if (!url) {
        return Out::failed(fmt::format(
            "no prebuilt release for {} — build from source: git clone {} && ./build.sh",
            kReleasePlatform, settings().repo_web));
    }
    const fs::path& program = place.program;
    if (!program.has_parent_path()) return Out::failed("binary has no parent dir");
    const fs::path folder = program.parent_path();
    say(place.out, fmt::format("── tandrelMiner update · release binary · {} ──", folder.string()));

    auto bytes = fetch_checked(*url, place.out);
    if (!bytes.ok()) return Out::failed(bytes.error);

    // A folder left by an earlier run that stopped goes first; whatever this
    // run stages goes afterwards, installed or not, so a refused release
    // leaves the installation as it found it.
    const fs::path staging = folder / ".update";
    std::error_code ec;
    fs::remove_all(staging, ec);
    Out result = stage_and_install(program, staging, *url, *bytes.value, place.out);
    fs::remove_all(staging, ec);
    return result;
}

Out run_update(const UpdatePlace& place, const std::string& version) {
    if (auto checkout = checkout_holding(place.program)) return git_update(*checkout, place.out);
    return binary_update(place, version);
}

Out run_update(const std::string& version) {
    return run_update(running_place(), version);
}

std::string installed_version_line(const fs::path& program) {
    platform::Command command;
    command.program = program.string();
    command.args = {"--version"};
    // Answering is all it has to do; one that does not answer is not newer.
    const auto text = run_capture(command, kVersionQueryLimit);
    return text ? trim_unicode(replace_invalid_utf8(*text)) : std::string();
}

bool installed_is_newer(const fs::path& program) {
    const std::string line = installed_version_line(program);
    const auto space = line.rfind(' ');
    const std::string version = space == std::string::npos ? line : line.substr(space + 1);
    return valid_ver(version) && is_newer(version, running_version());
}

}  // namespace tandrel
