/*
 * Checks that a release archive is either unpacked in full with plain modes or refused with
 * nothing written. Each test builds a .tar.gz from a JSON list of entries, reads it back as bytes
 * and passes those to unpack_release with an existing empty folder. Refusals are judged by the
 * result and by that folder still being empty.
 */
#include "maintenance/update_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "maintenance/update_fixture.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using update_test::make_tar;
using update_test::read_file;

// lstat looks at the entry itself, so a link would not be mistaken for its target. The mask 07777
// keeps the setuid, setgid and sticky bits, so a setuid bit that survived would show as 04755 and
// fail the comparison with 0755.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(UpdateArchive, UnpacksFilesWithPlainModesAndImplicitFolders) {
    TempDir tmp;
    // No entry exists for pkg or pkg/gpu, so they must be created on the way to the files. Modes
    // are octal text: 4755 has to end up as 0755, 666 as 0644 and the folder's 777 as 0755.
    make_tar(tmp.path() / "a.tar.gz",
             json::array({{{"name", "./pkg/gpu/kernel.cl"}, {"data", "kernel"}},
                          {{"name", "pkg/tandrelMiner"}, {"data", "prog"}, {"mode", "4755"}},
                          {{"name", "pkg/notes.txt"}, {"data", "n"}, {"mode", "666"}},
                          {{"name", "pkg/empty"}, {"type", "dir"}, {"mode", "777"}}}));
    const fs::path out = tmp.path() / "out";
    fs::create_directory(out);
    const auto r = unpack_release(read_file(tmp.path() / "a.tar.gz"), out);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(read_file(out / "pkg/tandrelMiner"), "prog");
    EXPECT_EQ(read_file(out / "pkg/gpu/kernel.cl"), "kernel");
    // Executable stays executable, but never setuid; nothing is world-writable.
    EXPECT_EQ(mode_of(out / "pkg/tandrelMiner"), 0755u);
    EXPECT_EQ(mode_of(out / "pkg/notes.txt"), 0644u);
    EXPECT_EQ(mode_of(out / "pkg/empty"), 0755u);
    struct stat st {};
    ::stat((out / "pkg/tandrelMiner").c_str(), &st);
    EXPECT_EQ(st.st_uid, ::getuid()) << "owners are not restored";
}

TEST(UpdateArchive, RefusesWholeArchivesWithUnsafeEntries) {
    const json good = {{"name", "pkg/a_good_file"}, {"data", "x"}};
    struct Case {
        const char* what;
        json bad;
        const char* says;
    };
    // The last row writes the path with a leading "./", so duplicates must be found on the cleaned
    // path and not on the raw name.
    const Case cases[] = {
        {"parent part", {{"name", "pkg/../../evil"}, {"data", "x"}}, "climbs out"},
        {"absolute path", {{"name", "/tmp/evil"}, {"data", "x"}}, "absolute"},
        {"symlink", {{"name", "pkg/link"}, {"type", "symlink"}, {"link", "/etc/passwd"}}, "link"},
        {"hard link",
         {{"name", "pkg/hard"}, {"type", "hardlink"}, {"link", "pkg/a_good_file"}},
         "link"},
        {"character device", {{"name", "pkg/dev"}, {"type", "chardev"}}, "not a plain file"},
        {"fifo", {{"name", "pkg/fifo"}, {"type", "fifo"}}, "not a plain file"},
        {"the same path twice", {{"name", "./pkg/a_good_file"}, {"data", "y"}}, "twice"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        // The good entry comes first, so code that wrote files while still checking would leave
        // pkg/a_good_file behind and fail the empty-folder check below.
        make_tar(tmp.path() / "a.tar.gz", json::array({good, c.bad}));
        const fs::path out = tmp.path() / "out";
        fs::create_directory(out);
        const auto r = unpack_release(read_file(tmp.path() / "a.tar.gz"), out);
        EXPECT_FALSE(r.ok()) << c.what;
        // Matching the message shows that the entry was refused for its own reason and not for
        // some other fault in the archive.
        EXPECT_NE(r.error.find(c.says), std::string::npos) << c.what << ": " << r.error;
        EXPECT_TRUE(fs::is_empty(out)) << c.what << ": nothing may be written";
        EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "evil")) << c.what;
    }
}

TEST(UpdateArchive, RefusesMoreThanTheSizeCap) {
    TempDir tmp;
    make_tar(tmp.path() / "a.tar.gz", json::array({{{"name", "pkg/a"}, {"data", "12345"}},
                                                   {{"name", "pkg/b"}, {"data", "67890"}}}));
    const std::string bytes = read_file(tmp.path() / "a.tar.gz");
    const fs::path out = tmp.path() / "out";
    fs::create_directory(out);
    // The cap covers the sum of the files and is inclusive: 5 + 5 = 10 bytes fail with a cap of 9
    // and pass with 10. The refused call runs first, while the folder is still empty.
    EXPECT_FALSE(unpack_release(bytes, out, 9).ok());
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_TRUE(unpack_release(bytes, out, 10).ok());
}

TEST(UpdateArchive, RefusesBytesThatAreNoArchive) {
    TempDir tmp;
    make_tar(tmp.path() / "a.tar.gz", json::array({{{"name", "pkg/a"}, {"data", "x"}}}));
    const std::string bytes = read_file(tmp.path() / "a.tar.gz");
    const fs::path out = tmp.path() / "out";
    fs::create_directory(out);
    EXPECT_FALSE(unpack_release("<html>not found</html>", out).ok());
    // Half of a real archive still starts like a valid one, so the damage only shows while reading
    // on. Even then nothing may have been written.
    EXPECT_FALSE(unpack_release(bytes.substr(0, bytes.size() / 2), out).ok()) << "truncated";
    EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace

}  // namespace tandrel
