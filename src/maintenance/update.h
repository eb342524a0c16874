// Self-update: from the source checkout that holds the running program (git
// and its build script), else from the release archive of a version, checked
// against the release's SHA256SUMS.txt before anything is installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tandrel {

// This platform's part of a release archive's name.
constexpr std::string_view kReleasePlatform = "linux-x86_64";
constexpr long kArchiveTimeoutSecs = 180;
constexpr std::size_t kMaxArchiveBytes = 300'000'000;
constexpr long kSumsTimeoutSecs = 30;
// How long a program or git gets to answer a question about itself.
constexpr std::chrono::seconds kVersionQueryLimit{30};
// Names the version that an automatic update already tried, carried to the
// relaunched program so it does not try the same version again.
constexpr const char* kTriedVersionVar = "TANDREL_UPDATE_TRIED";

// Where an update happens and where its progress lines go.
struct UpdatePlace {
    std::filesystem::path program;  // the running program
    std::FILE* out = stdout;
};

// The running program's place, progress on standard output.
UpdatePlace running_place();

// The source checkout that holds the running program, if any.
std::optional<std::filesystem::path> repo_dir();

// The archive URL of `version` (leading "v"s dropped): release base,
// "/{v}/tandrelMiner-{v}-linux-x86_64.tar.gz"; nothing for a text that is not
// a release version.
std::optional<std::string> release_asset(std::string_view version);

// What the updated program must answer to --version for an update to stand.
enum class UpdateWant : std::uint8_t {
    Anything,  // it is not asked (a checkout brought to its newest state)
    Newer,     // a version newer than the running one
    Asked,     // the very version asked for
};

// Updates the installation at `place`: its checkout when it runs from one
// (`version` is not used then), else the release of `version`. Then the
// program is asked its version; one that does not answer as `want` says fails
// the update, and an installed release is put back to the previous one. The
// folder updated, or why not. A refused release leaves the installation as it
// was. A stop signal (SIGINT, SIGTERM, SIGHUP) that comes while the new files
// are put in place or the new program is asked ends the question (and the
// program asked), puts an installed release back, and then ends the process
// by that signal.
Result<std::filesystem::path> run_update(const UpdatePlace& place, const std::string& version,
                                         UpdateWant want);

// The release path alone.
Result<std::filesystem::path> binary_update(const UpdatePlace& place, const std::string& version,
                                            UpdateWant want = UpdateWant::Newer);

// What `program --version` prints, invalid UTF-8 replaced and trimmed; empty
// when it could not be run, or did not end within kVersionQueryLimit or
// before `stop` was requested.
std::string installed_version_line(const std::filesystem::path& program, std::stop_token stop = {});

// Whether an updated program's answer to --version (`answer`, "tandrelMiner
// 0.2.42") lets an update to `asked` stand, as `want` says; failed with the
// reason when it does not.
Result<> refused_answer(std::string_view answer, std::string_view asked, UpdateWant want);

}  // namespace tandrel
