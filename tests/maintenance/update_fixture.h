// What the self-update tests share: stand-in programs that answer
// --version, releases packed by tests/tools/pack_release.sh and served by the
// fake HTTP server, hand-made archives, and a fingerprint of a folder.
#pragma once

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "maintenance/update_sums.h"
#include "support/fake_http.h"
#include "support/run_program.h"

namespace tandrel::update_test {

namespace fs = std::filesystem;

inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A program that answers --version with "tandrelMiner <version>" and
// otherwise runs `rest` (shell).
inline void write_program(const fs::path& path, const std::string& version,
                          const std::string& rest = "exit 0") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc)
        << "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'tandrelMiner " << version
        << "'; exit 0; fi\n"
        << rest << "\n";
    fs::permissions(path, fs::perms(0755));
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const fs::path& path) {
    return support::read_text(path);
}

// Every entry under `dir` by relative path: a file's SHA-256 and mode, a
// folder as such.
inline std::map<std::string, std::string> fingerprint(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(entry.path(), dir).string();
        if (entry.is_directory()) {
            out[rel] = "folder";
        } else {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            out[rel] = sha256_hex(read_file(entry.path())) + " " + std::to_string(st.st_mode);
        }
    }
    return out;
}

// Packs `payload` as release `version` under `out` (see pack_release.sh);
// returns the release folder out/version.
inline fs::path pack_release(const fs::path& out, const std::string& version,
                             const fs::path& payload) {
    const auto r = run_program(std::string(TANDREL_TEST_TOOLS) + "/pack_release.sh " +
                               shell_quote(out.string()) + " " + version + " " +
                               shell_quote(payload.string()) + " 2>&1");
    EXPECT_EQ(r.code, 0) << r.out;
    return out / version;
}

inline std::string archive_name(const std::string& version) {
    return "tandrelMiner-" + version + "-linux-x86_64.tar.gz";
}

// A tar.gz made by Python's tarfile from `entries`: objects with "name",
// "type" (file, dir, symlink, hardlink, chardev, fifo), optional "data",
// "mode" and "link".
inline void make_tar(const fs::path& path, const nlohmann::json& entries) {
    const fs::path listing = path.string() + ".json";
    std::ofstream(listing) << entries.dump();
    const std::string script = R"PY(
import io, json, sys, tarfile
entries = json.load(open(sys.argv[1]))
kinds = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "chardev": tarfile.CHRTYPE, "fifo": tarfile.FIFOTYPE}
with tarfile.open(sys.argv[2], "w:gz", format=tarfile.GNU_FORMAT) as tar:
    for e in entries:
        info = tarfile.TarInfo(e["name"])
        info.type = kinds[e.get("type", "file")]
        info.mode = int(e.get("mode", "644"), 8)
        info.linkname = e.get("link", "")
        info.uid = info.gid = 4321
        data = e.get("data", "").encode()
        info.size = len(data) if info.type == tarfile.REGTYPE else 0
        tar.addfile(info, io.BytesIO(data) if info.size else None)
)PY";
    const fs::path script_path = path.string() + ".py";
    std::ofstream(script_path) << script;
    const auto r =
        run_program("/usr/bin/python3 " + shell_quote(script_path.string()) + " " +
                    shell_quote(listing.string()) + " " + shell_quote(path.string()) + " 2>&1");
    EXPECT_EQ(r.code, 0) << r.out;
}

// Routes of the fake server that serve every file of the release folders
// under `releases` as "/rel/<version>/<file>", and announce `latest` at the
// network-statistics path.
inline nlohmann::json release_routes(const fs::path& releases, const std::string& latest) {
    nlohmann::json routes = nlohmann::json::array();
    if (fs::exists(releases)) {
        for (const auto& entry : fs::recursive_directory_iterator(releases)) {
            if (!entry.is_regular_file()) continue;
            const std::string rel = fs::relative(entry.path(), releases).string();
            routes.push_back({{"path", "/rel/" + rel}, {"file", entry.path().string()}});
        }
    }
    routes.push_back(
        {{"path", "/api/blake_stats.php"}, {"json", {{"ok", true}, {"miner_latest", latest}}}});
    return routes;
}

}  // namespace tandrel::update_test
