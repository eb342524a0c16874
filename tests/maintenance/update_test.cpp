/*
 * Takes binary_update through whole releases, from download to installed program, against a fake
 * HTTP server on 127.0.0.1. ReleaseSetup holds an installed 0.2.41 and the payload of 0.2.42; a
 * test packs the payload, may spoil the result, and then serves it, in that order, because the
 * routes are listed from the files present at that moment. Failing cases compare a fingerprint of
 * the installation from before and after. release_asset and refused_answer, which need no server,
 * are checked directly.
 */
#include "maintenance/update.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "maintenance/update_fixture.h"
#include "support/capture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using support::EnvGuard;
using support::FakeHttp;
using update_test::archive_name;
using update_test::fingerprint;
using update_test::make_tar;
using update_test::pack_release;
using update_test::read_file;
using update_test::release_routes;
using update_test::write_file;
using update_test::write_program;

// One leading "v" is dropped and exactly three numbers must remain. "v0.2.42" gives 0.2.42 both as
// folder and inside the file name; since the version becomes part of a path, "../0.2.42" gives
// nothing.
TEST(Update, ReleaseAssetNamesTheArchiveOfAVersion) {
    EnvGuard base("TANDREL_RELEASE_BASE", "https://reg.example/rel");
    EXPECT_EQ(release_asset("v0.2.42"),
              "https://reg.example/rel/0.2.42/tandrelMiner-0.2.42-linux-x86_64.tar.gz");
    EXPECT_EQ(release_asset("0.3.0"),
              "https://reg.example/rel/0.3.0/tandrelMiner-0.3.0-linux-x86_64.tar.gz");
    EXPECT_EQ(release_asset("0.2.42.1"), std::nullopt);
    EXPECT_EQ(release_asset("vv0.2.42"), std::nullopt);
    EXPECT_EQ(release_asset("../0.2.42"), std::nullopt);
}

// An installation of 0.2.41 in a temporary folder, a release 0.2.42 packed
// from `payload`, served on 127.0.0.1.
struct ReleaseSetup {
    TempDir tmp;
    fs::path app = tmp.path() / "app";
    fs::path program = app / "tandrelMiner";
    fs::path payload = tmp.path() / "payload";
    fs::path releases = tmp.path() / "releases";
    // Empty until serve(), because the server needs its routes at the start and the address below
    // needs the server's port. Declared after tmp, both go before the folder does.
    std::optional<FakeHttp> server;
    std::optional<EnvGuard> base;

    ReleaseSetup() {
        write_program(program, "0.2.41");
        write_file(app / "gpu" / "hashkiln", "old grinder");
        write_program(payload / "tandrelMiner", "0.2.42");
        write_file(payload / "gpu" / "hashkiln", "new grinder");
    }
    fs::path release() const { return releases / "0.2.42"; }
    fs::path archive() const { return release() / archive_name("0.2.42"); }
    // Writes the archive together with its SHA256SUMS.txt.
    void pack() const { pack_release(releases, "0.2.42", payload); }
    // Call it after the files are in their final state: one deleted beforehand gets no route and
    // is answered with 404. Extra routes go to the front, so they win over the release's own route
    // for the same path.
    void serve(const json& extra_routes = json::array()) {
        json routes = release_routes(releases, "0.2.42");
        for (const auto& r : extra_routes) routes.insert(routes.begin(), r);
        server.emplace(tmp.path(), routes);
        base.emplace("TANDREL_RELEASE_BASE", server->base() + "/rel");
    }
    // Writes the list for the archive as it is now.
    void relist() const {
        // Needed after make_tar has replaced the archive: with the old list the update would stop
        // at the checksum, before it looked at the entries.
        write_file(release() / "SHA256SUMS.txt",
                   sha256_hex(read_file(archive())) + " *" + archive_name("0.2.42") + "\n");
    }
};

TEST(Update, ReleaseIsCheckedUnpackedAndInstalled) {
    ReleaseSetup s;
    s.pack();
    s.serve();
    Capture out;
    // Asked with a leading "v", while the archive and its folder are named without it.
    const auto r = binary_update(UpdatePlace{s.program, out.file.get()}, "v0.2.42");
    ASSERT_TRUE(r.ok()) << r.error << "\n" << out.text();
    EXPECT_EQ(*r.value, s.app);
    EXPECT_EQ(installed_version_line(s.program), "tandrelMiner 0.2.42");
    EXPECT_EQ(installed_version_line(s.app / "tandrelMiner.old"), "tandrelMiner 0.2.41");
    EXPECT_EQ(read_file(s.app / "gpu" / "hashkiln"), "new grinder");
    EXPECT_FALSE(fs::exists(s.app / ".update")) << "the staging folder goes";
    const std::string digest = sha256_hex(read_file(s.archive()));
    const std::string url = s.server->base() + "/rel/0.2.42/" + archive_name("0.2.42");
    // Compared in full, so the order of the steps is fixed too: the digest is confirmed before
    // anything is unpacked. Only the first 16 of its 64 digits are shown.
    EXPECT_EQ(out.text(), "── tandrelMiner update · release binary · " + s.app.string() +
                              " ──\n→ downloading " + url + "\n→ sha256 ok (" +
                              digest.substr(0, 16) + "…)\n→ unpacking (0 MB)\n→ installing\n");
    // The archive is asked for as stored, not in a compressed encoding.
    for (const auto& request : s.server->requests()) {
        // A request without the header passes as well, since it then reads as empty.
        const std::string enc = request["headers"].value("accept-encoding", "");
        EXPECT_TRUE(enc.empty() || enc == "identity") << request.dump();
    }
}

TEST(Update, AStagingFolderLeftBehindIsReplaced) {
    ReleaseSetup s;
    s.pack();
    s.serve();
    // This name sorts ahead of tandrelMiner-0.2.42, so picking the first folder by name would find
    // the stale program if the staging folder were kept.
    write_file(s.app / ".update" / "aaa-stale" / "tandrelMiner", "stale");
    Capture out;
    const auto r = binary_update(UpdatePlace{s.program, out.file.get()}, "0.2.42");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(installed_version_line(s.program), "tandrelMiner 0.2.42");
}

// Each case breaks one thing in an otherwise good release. The refusal must name that thing, and
// the installation must stay as it was.
TEST(Update, ARefusedReleaseChangesNothing) {
    struct Case {
        const char* what;
        std::function<void(ReleaseSetup&)> spoil;  // after packing, before serving
        json routes;                               // served before the release's own
        std::string says;
    };
    const std::string name = archive_name("0.2.42");
    const Case cases[] = {
        {"flipped byte",
         [](ReleaseSetup& s) {
             std::string bytes = read_file(s.archive());
             // Changes one bit and keeps the length, so only the digest can tell.
             bytes[bytes.size() / 2] ^= 0x01;
             write_file(s.archive(), bytes);
         },
         json::array(), "checksum mismatch for " + name},
        {"truncated body", [](ReleaseSetup&) {},
         json::array({{{"path", "/rel/0.2.42/" + name}, {"truncate_to", 100}, {"file", "PLACE"}}}),
         "download failed: "},
        {"no checksum list", [](ReleaseSetup& s) { fs::remove(s.release() / "SHA256SUMS.txt"); },
         json::array(), "can't fetch SHA256SUMS.txt (HTTP status 404) — not installing"},
        {"malformed list line",
         [&](ReleaseSetup& s) {
             // Cutting the first digit leaves 63, which is not a digest; the line is passed over
             // and the archive counts as not listed.
             write_file(s.release() / "SHA256SUMS.txt",
                        sha256_hex(read_file(s.archive())).substr(1) + "  " + name + "\n");
         },
         json::array(), name + " is not listed in SHA256SUMS.txt — not installing"},
        {"list not UTF-8",
         [&](ReleaseSetup& s) {
             // The byte 0xff cannot occur in UTF-8, so the list is refused as text before any name
             // is looked up.
             write_file(s.release() / "SHA256SUMS.txt",
                        sha256_hex(read_file(s.archive())) + "  " + name + "\xff\n");
         },
         json::array(), "can't read SHA256SUMS.txt (not UTF-8 text) — not installing"},
        {"archive without the program",
         [](ReleaseSetup& s) {
             // The package folder is there but holds only "other"; the last case is the reverse, a
             // program with no folder around it.
             make_tar(s.archive(),
                      json::array({{{"name", "tandrelMiner-0.2.42/other"}, {"data", "x"}}}));
             s.relist();
         },
         json::array(), "archive has no tandrelMiner"},
        {"link entry",
         [](ReleaseSetup& s) {
             make_tar(s.archive(), json::array({{{"name", "tandrelMiner-0.2.42/tandrelMiner"},
                                                 {"type", "symlink"},
                                                 {"link", "/bin/sh"}}}));
             s.relist();
         },
         json::array(), "unpack failed (tandrelMiner-0.2.42/tandrelMiner is a link)"},
        {"parent entry",
         [](ReleaseSetup& s) {
             // From app/.update the second name leads through tandrelMiner-0.2.42 back up to
             // app/tandrelMiner, the installed program itself. The first entry is harmless, so the
             // refusal has to come from looking at each entry, not just the first.
             make_tar(s.archive(),
                      json::array(
                          {{{"name", "tandrelMiner-0.2.42/tandrelMiner"}, {"data", "x"}},
                           {{"name", "tandrelMiner-0.2.42/../../tandrelMiner"}, {"data", "x"}}}));
             s.relist();
         },
         json::array(), "climbs out"},
        {"no package folder",
         [](ReleaseSetup& s) {
             make_tar(s.archive(), json::array({{{"name", "tandrelMiner"}, {"data", "x"}}}));
             s.relist();
         },
         json::array(), "archive has no package folder"},
    };
    for (const auto& c : cases) {
        // A new installation and server for each case, so nothing spoiled carries over.
        ReleaseSetup s;
        s.pack();
        c.spoil(s);
        json routes = c.routes;
        for (auto& r : routes) {
            // The table is written before any temporary folder exists, so "PLACE" holds the spot
            // for the archive's real path.
            if (r.value("file", "") == "PLACE") r["file"] = s.archive().string();
        }
        s.serve(routes);
        // Covers the whole folder, so a staging folder left behind after a refusal also shows as a
        // difference.
        const auto before = fingerprint(s.app);
        Capture out;
        const auto r = binary_update(UpdatePlace{s.program, out.file.get()}, "0.2.42");
        EXPECT_FALSE(r.ok()) << c.what;
        // Looks for a part of the message, because some cases give only its fixed beginning or a
        // telling phrase.
        EXPECT_NE(r.error.find(c.says), std::string::npos) << c.what << ": " << r.error;
        EXPECT_EQ(fingerprint(s.app), before) << c.what;
    }
}

// Newer takes any version above the current one, so 0.3.0 passes when 0.2.42 was asked for.
// Numbers are compared as numbers: 0.2.9 is older than 0.2.41, although "9" sorts after "4" as
// text. Asked wants exactly the version named, older ones included, and Anything accepts even an
// empty answer. The v0.2.41 in the messages is not passed in by these cases.
TEST(Update, AnUpdatedProgramMustAnswerTheVersionWanted) {
    const struct {
        const char* answer;
        const char* asked;
        UpdateWant want;
        std::optional<std::string> refused;
    } cases[] = {
        {"tandrelMiner 0.2.42", "0.2.42", UpdateWant::Newer, std::nullopt},
        {"tandrelMiner 0.3.0", "0.2.42", UpdateWant::Newer, std::nullopt},
        {"tandrelMiner 0.2.41", "0.2.42", UpdateWant::Newer,
         "the installed program says \"tandrelMiner 0.2.41\", not newer than v0.2.41 — not "
         "relaunching"},
        {"tandrelMiner 0.2.9", "0.2.42", UpdateWant::Newer,
         "the installed program says \"tandrelMiner 0.2.9\", not newer than v0.2.41 — not "
         "relaunching"},
        {"tandrelMiner garbage", "0.2.42", UpdateWant::Newer,
         "the installed program says \"tandrelMiner garbage\", not newer than v0.2.41 — not "
         "relaunching"},
        {"", "0.2.42", UpdateWant::Newer,
         "the installed program does not answer --version — not relaunching"},
        {"tandrelMiner 0.2.9", "v0.2.9", UpdateWant::Asked, std::nullopt},
        {"tandrelMiner 0.2.43", "0.2.42", UpdateWant::Asked,
         "the installed program says \"tandrelMiner 0.2.43\", not v0.2.42 — not relaunching"},
        {"", "0.2.42", UpdateWant::Asked,
         "the installed program does not answer --version — not relaunching"},
        {"", "", UpdateWant::Anything, std::nullopt},
    };
    for (const auto& c : cases) {
        const Result<> stands = refused_answer(c.answer, c.asked, c.want);
        // Success becomes nullopt, so one comparison checks both whether an answer is refused and
        // with what words.
        EXPECT_EQ(stands.ok() ? std::nullopt : std::optional(stands.error), c.refused)
            << c.answer << " / " << c.asked;
    }
}

TEST(Update, AReleaseWhoseProgramIsRefusedIsPutBack) {
    ReleaseSetup s;
    // Replaces the 0.2.42 program before packing, so the archive and its checksum are in order and
    // only the answer to --version, asked after installing, gives it away.
    write_program(s.payload / "tandrelMiner", "0.2.40");
    s.pack();
    s.serve();
    const auto before = fingerprint(s.app);
    Capture out;
    const auto r = binary_update(UpdatePlace{s.program, out.file.get()}, "0.2.42");
    EXPECT_EQ(r.error,
              "the installed program says \"tandrelMiner 0.2.40\", not newer than v0.2.41 — not "
              "relaunching");
    EXPECT_TRUE(out.text().ends_with("→ installing\n→ putting the previous program back\n"))
        << out.text();
    // The roll back must also leave no "old" copies and no staging folder, as either would add
    // entries.
    EXPECT_EQ(fingerprint(s.app), before);
}

TEST(Update, ReleaseOfAnInvalidVersionIsNotFetched) {
    ReleaseSetup s;
    // Nothing was packed, so only the network-statistics route is served; the version is refused
    // before any request goes out.
    s.serve();
    EnvGuard web("TANDREL_REPO_WEB", "https://code.example/tandrel");
    Capture out;
    const auto r = binary_update(UpdatePlace{s.program, out.file.get()}, "0.2.42.1");
    EXPECT_EQ(r.error,
              "no prebuilt release for linux-x86_64 — build from source: git clone "
              "https://code.example/tandrel && ./build.sh");
    EXPECT_TRUE(s.server->requests().empty());
}

TEST(Update, PlainHttpGoesNowhereButTheLoopbackAddress) {
    ReleaseSetup s;
    s.pack();
    // Served on 127.0.0.1, but named "localhost": not the loopback address
    // by number, so plain http is refused before anything is sent.
    s.serve();
    const std::string local = "http://localhost:" + std::to_string(s.server->port());
    {
        // Covers the address set by serve() for this block only; the redirect check below needs
        // the numeric address back.
        EnvGuard base("TANDREL_RELEASE_BASE", local + "/rel");
        Capture out;
        const auto r = binary_update(UpdatePlace{s.program, out.file.get()}, "0.2.42");
        // Searching backwards from position 0 can match only at the start, so this tests how the
        // message begins.
        EXPECT_EQ(r.error.rfind("download failed: ", 0), 0u) << r.error;
    }
    // A redirect from the loopback address to plain http elsewhere is refused too.
    const std::string name = archive_name("0.2.42");
    // Replaces all earlier routes. The target of the redirect would deliver the real archive, so
    // the failure comes from refusing to follow and not from a missing file.
    s.server->set_routes(
        json::array({{{"path", "/rel/0.2.42/" + name},
                      {"status", 302},
                      {"headers", {{"Location", local + "/elsewhere/" + name}}}},
                     {{"prefix", "/elsewhere/"}, {"file", s.archive().string()}}}));
    Capture out;
    const auto r = binary_update(UpdatePlace{s.program, out.file.get()}, "0.2.42");
    EXPECT_EQ(r.error.rfind("download failed: ", 0), 0u) << r.error;
    for (const auto& request : s.server->requests()) {
        // npos means the path does not begin with /elsewhere: the redirect was turned down before
        // a request was sent, not after the answer came.
        EXPECT_EQ(request["path"].get<std::string>().rfind("/elsewhere", 0), std::string::npos);
    }
    EXPECT_EQ(installed_version_line(s.program), "tandrelMiner 0.2.41");
}

}  // namespace

}  // namespace tandrel
