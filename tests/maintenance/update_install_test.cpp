/*
 * Installs an unpacked package over an existing installation and checks both what is replaced and
 * how it is undone. Install lays out the old files and the package; install_package moves the new
 * files in, keeps "old" copies and returns an InstallChanges, which roll_back uses to restore the
 * previous state. undo_steps is checked by itself on made-up paths. Other tests stop the install
 * at a given step, or clear the leftovers between install and roll back.
 */
#include "maintenance/update_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "maintenance/update.h"
#include "maintenance/update_fixture.h"
#include "shell/startup.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;
using update_test::read_file;
using update_test::write_file;
using update_test::write_program;

// An installation of 0.2.41 with two grinder files, and an unpacked
// package of 0.2.42 that replaces both and adds a third.
struct Install {
    TempDir tmp;
    fs::path program = tmp.path() / "app" / "tandrelMiner";
    fs::path gpu = tmp.path() / "app" / "gpu";
    // Lies in the staging folder inside the installation, where the undo steps later find the
    // replaced files under their package paths.
    fs::path package = tmp.path() / "app" / ".update" / "tandrelMiner-0.2.42";

    Install() {
        write_program(program, "0.2.41");
        write_file(gpu / "hashkiln", "old grinder");
        write_file(gpu / "blake2b.cl", "old kernel");
        write_program(package / "tandrelMiner", "0.2.42");
        fs::permissions(package / "tandrelMiner", fs::perms(0644));  // made runnable on install
        write_file(package / "gpu" / "hashkiln", "new grinder");
        write_file(package / "gpu" / "blake2b.cl", "new kernel");
        write_file(package / "gpu" / "extra.txt", "new extra");
    }
};

// The installation's files by path, without the staging folder.
std::map<std::string, std::string> installation(const Install& in) {
    // The fingerprint holds modes and folders as well as contents, so equal maps also mean equal
    // permissions and no folder left over.
    auto files = update_test::fingerprint(in.program.parent_path());
    // Drops the entry ".update" itself and everything beneath it, as their relative paths share
    // that beginning.
    std::erase_if(files, [](const auto& entry) { return entry.first.starts_with(".update"); });
    return files;
}

TEST(UpdateInstall, ReplacesTheProgramAndGrindersKeepingTheOldOnes) {
    Install in;
    const auto r = install_package(in.package, in.program);
    ASSERT_TRUE(r.ok()) << r.error;
    // The package's copy had mode 0644 and could not have been run, so an answer also shows that
    // the install made it executable.
    EXPECT_EQ(installed_version_line(in.program), "tandrelMiner 0.2.42");
    EXPECT_EQ(installed_version_line(in.tmp.path() / "app" / "tandrelMiner.old"),
              "tandrelMiner 0.2.41");
    EXPECT_EQ(read_file(in.gpu / "hashkiln"), "new grinder");
    EXPECT_EQ(read_file(in.gpu / "hashkiln.old"), "old grinder");
    EXPECT_EQ(read_file(in.gpu / "extra.txt"), "new extra");
    // blake2b.cl and blake2b.old: the kernel's old copy under its own "old" name.
    EXPECT_EQ(read_file(in.gpu / "blake2b.cl"), "new kernel");
    EXPECT_EQ(read_file(in.gpu / "blake2b.old"), "old kernel");
}

// "old" takes the place of the extension, so k.bin and k.cl both become k.old. Files go in name
// order: "old bin" is written there first and "old cl" then replaces it.
TEST(UpdateInstall, FilesDifferingInExtensionShareOneOldNameTheLaterWins) {
    Install two;
    write_file(two.gpu / "k.bin", "old bin");
    write_file(two.gpu / "k.cl", "old cl");
    write_file(two.package / "gpu" / "k.bin", "new bin");
    write_file(two.package / "gpu" / "k.cl", "new cl");
    ASSERT_TRUE(install_package(two.package, two.program).ok());
    EXPECT_EQ(read_file(two.gpu / "k.old"), "old cl") << "k.cl comes after k.bin";
}

// The third argument stops the install at that step with an error, Sync included. Each file is
// checked by itself: a new program beside an old grinder passes, but a missing, empty or partly
// written file does not.
TEST(UpdateInstall, AnInterruptionAtAnyStepLeavesWholeRunnablePrograms) {
    for (auto step : {InstallStep::Stage, InstallStep::ProgramAside, InstallStep::ProgramPlace,
                      InstallStep::GrinderAside, InstallStep::GrinderPlace, InstallStep::Sync}) {
        // A fresh installation for each step, so that no step starts from what the one before
        // left.
        Install in;
        const auto r = install_package(in.package, in.program, step);
        EXPECT_FALSE(r.ok());
        // The next start removes the update's leftovers; what stays must run.
        remove_update_leftovers(in.program);
        const std::string version = installed_version_line(in.program);
        EXPECT_TRUE(version == "tandrelMiner 0.2.41" || version == "tandrelMiner 0.2.42")
            << static_cast<int>(step) << ": " << version;
        const std::string grinder = read_file(in.gpu / "hashkiln");
        EXPECT_TRUE(grinder == "old grinder" || grinder == "new grinder")
            << static_cast<int>(step) << ": " << grinder;
        const std::string kernel = read_file(in.gpu / "blake2b.cl");
        EXPECT_TRUE(kernel == "old kernel" || kernel == "new kernel")
            << static_cast<int>(step) << ": " << kernel;
    }
}

TEST(UpdateInstall, TheUndoStepsPutBackEachReplacedFileAndTakeAwayEachAddedOne) {
    const fs::path app = "/app";
    const fs::path pkg = "/app/.update/tandrelMiner-0.2.42";
    // Each pair holds the installed path and the place its previous file can be taken back from;
    // nullopt marks a file that had no predecessor. The last member is the folder the install
    // made. Nothing is read from disk, so these paths need not exist.
    const InstallChanges installed{{{app / "tandrelMiner", pkg / "tandrelMiner"},
                                    {app / "gpu" / "k.bin", pkg / "gpu" / "k.bin"},
                                    {app / "gpu" / "k.cl", pkg / "gpu" / "k.cl"},
                                    {app / "gpu" / "extra.txt", std::nullopt}},
                                   app / "gpu"};
    // An empty source means removal. The files come in reverse order of installing, then the "old"
    // copies, and the folder last, once nothing is left in it.
    const std::vector<UndoStep> want = {
        {"", app / "gpu" / "extra.txt"},
        {pkg / "gpu" / "k.cl", app / "gpu" / "k.cl"},
        {pkg / "gpu" / "k.bin", app / "gpu" / "k.bin"},
        {pkg / "tandrelMiner", app / "tandrelMiner"},
        {"", app / "tandrelMiner.old"},
        {"", app / "gpu" / "k.old"},  // once, though two files shared it
        {"", app / "gpu"},
    };
    EXPECT_EQ(undo_steps(installed), want);
    EXPECT_TRUE(undo_steps(InstallChanges{}).empty());
}

TEST(UpdateInstall, ARollBackLeavesTheInstallationAsItWas) {
    // Also when the new program, asked its version, cleared the "old" files
    // at its start; and for two files that shared one "old" name.
    for (const bool cleared : {false, true}) {
        Install in;
        // These two share k.old, which ends up holding only "old cl". "old bin" can therefore come
        // back only from the package path, not from an "old" file.
        write_file(in.gpu / "k.bin", "old bin");
        write_file(in.gpu / "k.cl", "old cl");
        write_file(in.package / "gpu" / "k.bin", "new bin");
        write_file(in.package / "gpu" / "k.cl", "new cl");
        // Taken after the extra files are written and before the install, so it is the exact state
        // to return to.
        const auto before = installation(in);
        const auto installed = install_package(in.package, in.program);
        ASSERT_TRUE(installed.ok()) << installed.error;
        EXPECT_EQ(read_file(in.gpu / "k.cl"), "new cl");
        // Removes the "old" files, so a roll back that read from them would fail in this round.
        if (cleared) remove_update_leftovers(in.program);
        const auto back = roll_back(*installed.value);
        ASSERT_TRUE(back.ok()) << back.error;
        EXPECT_EQ(installation(in), before) << cleared;
        EXPECT_EQ(installed_version_line(in.program), "tandrelMiner 0.2.41");
    }
}

TEST(UpdateInstall, ARollBackTakesAwayAGrinderFolderTheInstallMade) {
    Install in;
    // With no gpu folder, every grinder file counts as added, and the folder itself has to go
    // again for the fingerprints to match.
    fs::remove_all(in.gpu);
    const auto before = installation(in);
    const auto installed = install_package(in.package, in.program);
    ASSERT_TRUE(installed.ok()) << installed.error;
    EXPECT_EQ(installed.value->made_folder, in.gpu);
    ASSERT_TRUE(roll_back(*installed.value).ok());
    EXPECT_EQ(installation(in), before);
}

}  // namespace

}  // namespace tandrel
