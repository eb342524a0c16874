#include "maintenance/update.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/settings.h"
#include "core/text.h"
#include "core/version.h"
#include "maintenance/update_archive.h"
#include "maintenance/update_children.h"
#include "maintenance/update_git.h"
#include "maintenance/update_install.h"
#include "maintenance/update_sums.h"
#include "platform/exe_path.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/signals.h"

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
    auto archive =
        platform::fetch_body(url, kArchiveTimeoutSecs, kMaxArchiveBytes, settings().ca_file);
    if (!archive.ok()) return Bytes::failed(fmt::format("download failed: {}", archive.error));

    const auto slash = url.rfind('/');
    const std::string name = url.substr(slash + 1);
    const std::string sums_url = url.substr(0, slash) + "/SHA256SUMS.txt";
    auto sums = platform::fetch_body(sums_url, kSumsTimeoutSecs, platform::kMaxReplyBytes,
                                     settings().ca_file);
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

// Steps 9 to 13, in the staging folder that the caller removes afterwards:
// the unpacked package folder, which holds the new program.
Result<fs::path> stage(const fs::path& program, const fs::path& staging, const std::string& url,
                       const std::string& bytes, std::FILE* out) {
    using Done = Result<fs::path>;
    const fs::path folder = program.parent_path();
    // Private: what is unpacked there is installed and run.
    if (auto made = platform::make_private_folders(staging); !made.ok()) {
        return Done::failed(
            fmt::format("can't write next to the binary ({}): {}", folder.string(), made.error));
    }
    const fs::path saved = staging / (url.ends_with(".zip") ? "pkg.zip" : "pkg.tar.gz");
    if (!platform::write_owner_only(saved, bytes, false)) {
        return Done::failed(fmt::format("can't write {}", saved.string()));
    }
    say(out, fmt::format("→ unpacking ({} MB)", bytes.size() / 1'000'000));
    if (auto unpacked = unpack_release(bytes, staging); !unpacked.ok()) {
        return Done::failed(fmt::format("unpack failed ({}) — not installing", unpacked.error));
    }
    std::error_code ec;
    const auto package = package_folder(staging, ec);
    if (ec) return Done::failed(ec.message());
    if (!package) return Done::failed("archive has no package folder");
    const fs::path name = program.filename();
    if (name.empty()) return Done::failed("bad exe name");
    if (!fs::is_regular_file(*package / name, ec)) {
        return Done::failed(fmt::format("archive has no {}", name.string()));
    }
    return Done::done(*package);
}

// Whether the program now at `program` stands as `want` says (done also when
// it need not be asked); failed with the reason when it does not, or when
// `stop` ended the question first.
Result<> installed_refused(const fs::path& program, const std::string& asked, UpdateWant want,
                           std::stop_token stop) {
    if (want == UpdateWant::Anything) return Result<>::done();
    return refused_answer(installed_version_line(program, std::move(stop)), asked, want);
}

// Ends the update, and the process with it, by the stop signal `sig` once
// what it says is written.
[[noreturn]] void end_by(int sig) {
    std::fflush(nullptr);
    platform::end_by_signal(sig);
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

Out binary_update(const UpdatePlace& place, const std::string& version, UpdateWant want) {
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
    const auto package = stage(program, staging, *url, *bytes.value, place.out);
    if (!package.ok()) {
        fs::remove_all(staging, ec);
        return Out::failed(package.error);
    }
    say(place.out, "→ installing");
    // From the first file replaced until the new program's answer is judged,
    // a stop signal (Ctrl-C, a closed terminal) ends the question and puts
    // the previous files back as a refused answer does; only then does it
    // end the process. Cut short here, it would leave a program that was
    // never judged installed, and the one asked still running.
    platform::StopSignalWatch watch;
    const auto installed = install_package(*package.value, program);
    if (!installed.ok()) {
        fs::remove_all(staging, ec);
        if (const auto sig = watch.taken()) end_by(*sig);
        return Out::failed(installed.error);
    }
    // Asked where it will run, the new program shows whether it starts at
    // all; the files it replaced are still in the staging folder, whatever
    // its start clears.
    const Result<> stands = installed_refused(program, version, want, watch.token());
    const auto stopped_by = watch.taken();
    if (stands.ok() && !stopped_by) {
        fs::remove_all(staging, ec);
        return Out::done(folder);
    }
    say(place.out, "→ putting the previous program back");
    const Result<> back = roll_back(*installed.value);
    // What could not be put back stays in the staging folder.
    std::string kept;
    if (back.ok()) {
        fs::remove_all(staging, ec);
    } else {
        kept = fmt::format(" — {}; the previous files are in {}", back.error, staging.string());
    }
    if (stopped_by) {
        if (!back.ok()) say(place.out, "✗ update stopped" + kept);
        end_by(*stopped_by);
    }
    return Out::failed(stands.error + kept);
}

Out run_update(const UpdatePlace& place, const std::string& version, UpdateWant want) {
    const auto checkout = checkout_holding(place.program);
    if (!checkout) return binary_update(place, version, want);
    // A checkout is what its history makes it: nothing to put back.
    auto updated = git_update(*checkout, place.out);
    if (!updated.ok() || want == UpdateWant::Anything) return updated;
    // Nothing to put back here, but a stop signal ends the question, and the
    // program asked with it, before it ends the process.
    platform::StopSignalWatch watch;
    Result<> stands = installed_refused(place.program, version, want, watch.token());
    if (const auto sig = watch.taken()) end_by(*sig);
    if (!stands.ok()) return Out::failed(std::move(stands.error));
    return updated;
}

std::string installed_version_line(const fs::path& program, std::stop_token stop) {
    platform::Command command;
    command.program = program.string();
    command.args = {"--version"};
    // Answering is all it has to do; one that does not answer is not newer.
    const auto text = run_capture(command, kVersionQueryLimit, std::move(stop));
    return text ? trim_unicode(replace_invalid_utf8(*text)) : std::string();
}

Result<> refused_answer(std::string_view answer, std::string_view asked, UpdateWant want) {
    if (want == UpdateWant::Anything) return Result<>::done();
    if (answer.empty()) {
        return Result<>::failed(
            "the installed program does not answer --version — not relaunching");
    }
    const auto space = answer.rfind(' ');
    const std::string_view said =
        space == std::string_view::npos ? answer : answer.substr(space + 1);
    const bool fits = valid_ver(said) &&
                      (want == UpdateWant::Asked ? version_triple(said) == version_triple(asked)
                                                 : is_newer(said, running_version()));
    if (fits) return Result<>::done();
    const std::string wanted = want == UpdateWant::Asked
                                   ? fmt::format("v{}", without_v(asked))
                                   : fmt::format("newer than v{}", running_version());
    return Result<>::failed(
        fmt::format("the installed program says \"{}\", not {} — not relaunching", answer, wanted));
}

}  // namespace tandrel
