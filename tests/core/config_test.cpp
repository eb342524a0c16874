/*
 * These tests pin how the settings record travels to and from config.json: where the file is
 * looked for, what text is accepted, the bytes a save writes, and what becomes of a file that
 * cannot be read or replaced. A typical test makes a TempConfigHome, puts raw bytes in place with
 * write_text, calls load_config or save_config, then checks the returned value, the files left
 * behind and their modes. Raw reads and writes bypass the code under test, so a mistake shared by
 * load and save cannot hide. The helpers at the top arrange failing surroundings: a folder closed
 * to new files, a cap on file size, a full disk. They change state of the process or the system,
 * so each puts back what it must before the test's checks go on.
 */
#include "core/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "core/stratums.h"
#include "support/as_nobody.h"
#include "support/env_guard.h"
#include "support/file_checks.h"
#include "support/temp_config_home.h"
#include "support/umask_guard.h"

namespace tandrel {

using support::EnvGuard;
using support::mode_of;
using support::TempConfigHome;

namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, since an ofstream creates a file but no folder. Binary mode
// keeps every byte as given, which the cases with \r\n or broken UTF-8 rely on.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened gives nullopt, which compares unequal to any text, "" included. A
// check against expected text therefore fails for a missing file instead of taking it for an empty
// one.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

// Runs `save` where the folder refuses a new file while config.json, already
// there, may be written: a save can only go in place. Root may create files
// anywhere, so as root `save` runs as nobody, and the file is then nobody's.
// Gives what `save` returned; nothing when it cannot be arranged.
std::optional<int> in_a_closed_folder(const TempConfigHome& home,
                                      const std::function<int()>& save) {
    // An ordinary user owns both the folder and the file. Taking write permission off the folder
    // stops new names from being made in it, but leaves config.json itself open to writing and
    // chmod.
    if (::geteuid() != 0) {
        ::chmod(home.folder().c_str(), 0555);
        // The result is held back so that the folder is writable again before returning; otherwise
        // the files in it could not be removed later.
        const int code = save();
        ::chmod(home.folder().c_str(), 0755);
        return code;
    }
    ::chmod(home.root().c_str(), 0755);
    ::chmod(home.folder().c_str(), 0755);
    // The folders stay with the current user at mode 0755: nobody can pass through them but create
    // nothing there. Only config.json changes hands, because chmod needs ownership and a save in
    // place has to make the file 0600.
    if (::chown(home.file("config.json").c_str(), support::kNobody, support::kNobody) != 0) {
        return std::nullopt;
    }
    // Callers have two failures to tell from a failed save: an empty optional, and
    // support::kCouldNotSwitch as the code.
    return support::exit_code_as_nobody(save);
}

// Saves `config` with every file this process writes capped at `bytes`: a
// write past the cap fails (EFBIG) as one on a disk that fills up would.
Result<> save_with_files_capped(const Config& config, rlim_t bytes) {
    // The present limit is read first, both to restore it later and to keep its hard part in the
    // capped copy.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit capped = old;
    // Only the soft limit goes down. A process without privileges may raise its soft limit back up
    // to the hard one, but could never raise a lowered hard limit again.
    capped.rlim_cur = bytes;
    // Past the cap the write fails; the signal would end the test instead.
    const auto old_action = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &capped);
    // Nothing but the save runs under the cap, as the limit holds for the whole process and would
    // also cut the test's own output to a file.
    const Result<> saved = save_config(config);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit goes back before the signal action. In the other order, a write past the cap in
    // between would end the process.
    std::signal(SIGXFSZ, old_action);
    return saved;
}

// A small file system of its own at `dir` for one test (root only).
class SmallDisk {
  public:
    // Mounts a tmpfs over `dir`, hiding whatever the folder held until it is unmounted; a size of
    // "16k" becomes the mount option "size=16k". A failed mount does not throw: the reason is
    // stored, and the test decides whether to skip.
    SmallDisk(const fs::path& dir, const std::string& size) : dir_(dir) {
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
            why_not_ =
                std::string("cannot mount a small file system here: ") + std::strerror(errno);
        }
    }
    ~SmallDisk() {
        // An empty reason doubles as the sign that the mount succeeded, so a failed one is not
        // undone. MNT_DETACH takes the file system out of the tree at once, even if something
        // still has a file open on it.
        if (why_not_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty when the file system is mounted. Check this before relying on the size limit, because
    // after a failed mount `dir` is still the ordinary folder.
    const std::string& why_not() const { return why_not_; }

    // Writes `file` until the file system is full.
    void fill(const fs::path& file) const {
        // If the file cannot be opened, fd is negative, and both the loop and the close are passed
        // over.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'x');
        // A short write still counts as progress. The loop ends at the first write that returns 0
        // or -1, which on a full file system is the ENOSPC failure.
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }

  private:
    fs::path dir_;
    std::string why_not_;
};

// A record whose text needs more room than a few bytes or a page.
Config a_long_config() {
    // In the saved layout each added stratum takes over 100 bytes, so 60 of them pass 6000. That
    // is well beyond the 100-byte cap and the 4096-byte page used in the tests below, so a save
    // cannot slip into leftover room.
    Config c = default_config();
    for (int i = 0; i < 60; ++i) {
        c.stratums.push_back(
            {"pool " + std::to_string(i), "host" + std::to_string(i) + ":3333", "regtest", true});
    }
    return c;
}

// Wraps `inner` in `depth` arrays: nested(2, "1") gives "[[1]]". The tests accept 100 levels under
// an unknown key and refuse 200, so the reader's limit lies somewhere between.
std::string nested(int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace

TEST(Config, NoFileGivesTheDefaultsAndCreatesNothing) {
    TempConfigHome home;
    const LoadedConfig loaded = load_config();
    EXPECT_EQ(loaded.config, default_config());
    EXPECT_FALSE(loaded.kept_aside);
    // Loading must not leave traces: the folder is made by a save, not by a look for settings.
    EXPECT_FALSE(fs::exists(home.folder()));

    // The values are also checked one by one. Comparing with default_config() alone would still
    // pass if a default were changed by mistake.
    const Config& c = loaded.config;
    EXPECT_EQ(c.stratums, default_stratums());
    EXPECT_EQ(c.selected, 0u);
    EXPECT_EQ(c.donate, 2.0);
    EXPECT_FALSE(c.gpus);
    EXPECT_TRUE(c.log_file);
    EXPECT_TRUE(c.alerts.bell);
    EXPECT_TRUE(c.alerts.desktop);
}

// Reading is all or nothing: one bad value anywhere discards the good ones around it. In
// {"cpu":true,"cpu":false}, for example, cpu ends at its default and not at either value given.
TEST(Config, BrokenFilesGiveAllDefaults) {
    // A complete, valid stratum. Placed before a faulty one, it shows that a good entry does not
    // rescue the list.
    const std::string stratum = R"({"name":"n","url":"u","network":"mainnet"})";
    const std::string cases[] = {
        // not one JSON value, or not a record
        "\xEF\xBB\xBF{}",
        "\xEF\xBB\xBF",
        "\"text\"",
        "42",
        "null",
        "true",
        "{} x",
        "{}}",
        R"({"cpu":true} {})",
        "{",
        "{/* note */}",
        R"({"cpu":true,})",
        // not UTF-8, inside or outside strings
        "{\"worker\":\"\xff\"}",
        "{\"worker\":\"\xc0\xaf\"}",
        "{\"worker\":\"\xed\xa0\x80\"}",
        "{}\xff",
        R"({"worker":"\ud800"})",
        "{\"worker\":\"a\nb\"}",
        // wrong types and ranges
        R"({"donate":null})",
        R"({"donate":"2"})",
        R"({"donate":"nan"})",
        R"({"donate":NaN})",
        R"({"donate":1e400})",
        R"({"zzz":-1e400})",
        R"({"cpu":1})",
        R"({"cpu":null})",
        R"({"api_port":70000})",
        R"({"api_port":65536})",
        R"({"selected":-1})",
        R"({"selected":-0})",
        R"({"selected":18446744073709551616})",
        R"({"gpu_iter":1.5})",
        R"({"gpu_iter":1.0})",
        R"({"gpu_iter":1e2})",
        R"({"sweep_ms":4294967296})",
        R"({"exit_if_no_share":"5"})",
        R"({"gpus":-1})",
        R"({"gpus":4294967296})",
        R"({"gpus":2.0})",
        R"({"worker":null})",
        R"({"worker":7})",
        R"({"rune":[]})",
        R"({"stratums":null})",
        R"({"stratums":{}})",
        R"({"stratums":[null]})",
        R"({"alerts":null})",
        R"({"alerts":"x"})",
        R"({"alerts":{"sound":1}})",
        R"({"addrs":null})",
        R"({"addrs":[]})",
        R"({"addrs":{"mainnet":1}})",
        R"({"gpu_pools":{"1":null}})",
        // a stratum without a required key spoils the whole file
        R"({"stratums":[{"name":"n","url":"u"}]})",
        R"({"stratums":[{"url":"u","network":"mainnet"}]})",
        R"({"stratums":[)" + stratum + R"(,{"name":"n","network":"regtest"}]})",
        R"({"stratums":[{"name":"n","url":"u","network":"mainnet","custom":"no"}]})",
        // a known key twice, at any level of the records
        R"({"cpu":true,"cpu":false})",
        R"({"cpu":true,"cpu":true})",
        R"({"alerts":{"bell":true,"bell":false}})",
        R"({"stratums":[{"name":"n","name":"m","url":"u","network":"mainnet"}]})",
        R"({"cpu":true,"c\u0070u":false})",
        // worker indices must be unsigned decimal integers
        R"({"gpu_pools":{"a":"x"}})",
        R"({"gpu_pools":{"-1":"x"}})",
        R"({"gpu_pools":{"+1":"x"}})",
        R"({"gpu_pools":{" 1":"x"}})",
        R"({"gpu_pools":{"1.0":"x"}})",
        R"({"gpu_pools":{"":"x"}})",
        R"({"gpu_pools":{"18446744073709551616":"x"}})",
        // array forms with too few or too many values
        "[[],0,{},2.0,null,false,\"\",true,0,[],false,{},0,0,0,\"\",1]",
        R"({"stratums":[["n","u"]]})",
        R"({"stratums":[["n","u","mainnet",false,1]]})",
        R"({"alerts":[true,true,"","","","",1]})",
        R"(["x"])",
        // nesting deeper than any settings file
        R"({"zzz":)" + nested(200, "1") + "}",
    };
    for (const auto& text : cases) {
        // A fresh home for each text, so that a copy kept for one case cannot take the name
        // config.json.bad from the next.
        TempConfigHome home;
        write_text(home.file("config.json"), text);
        const LoadedConfig loaded = load_config();
        EXPECT_EQ(loaded.config, default_config()) << text;
        // ASSERT and not EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(loaded.kept_aside) << text;
        EXPECT_EQ(*loaded.kept_aside, home.file("config.json.bad"));
        // The copy holds the original bytes, broken UTF-8 included, so the user can still mend the
        // file by hand.
        EXPECT_EQ(read_text(home.file("config.json.bad")), text);
        EXPECT_EQ(read_text(home.file("config.json")), text) << "left as it was";
    }
}

// A file with nothing but whitespace holds no settings worth keeping, so it is treated like a
// missing one. A lone byte order mark does not count as blank; it is among the broken files above.
TEST(Config, BlankFilesGiveDefaultsWithoutKeepingThem) {
    for (const std::string text : {"", " ", " \t\r\n\n"}) {
        TempConfigHome home;
        write_text(home.file("config.json"), text);
        const LoadedConfig loaded = load_config();
        EXPECT_EQ(loaded.config, default_config());
        EXPECT_FALSE(loaded.kept_aside);
        EXPECT_FALSE(fs::exists(home.file("config.json.bad")));
    }
}

TEST(Config, ReadsWhatIsThereAndDefaultsTheRest) {
    using Change = std::function<void(Config&)>;
    struct Case {
        std::string text;
        // Each case names only the fields that should differ. Everything else is compared with the
        // defaults, so a key that disturbs a neighbouring field is caught too.
        Change want;  // applied to the defaults
    };
    // These are the accepted neighbours of the broken cases: 65535 for the port, 4294967295 for
    // the 32-bit fields, and null for `gpus`, though `cpu` refuses it. `donate` takes integers,
    // exponents and the two quoted infinities, and no range is enforced on it: -1 is read as it
    // stands.
    const Case cases[] = {
        {R"({"selected":2})", [](Config& c) { c.selected = 2; }},
        {" \n\t{\"cpu\":true}\r\n ", [](Config& c) { c.cpu = true; }},
        {"{}", [](Config&) {}},
        {"[]", [](Config&) {}},
        {R"({"gpus":null})", [](Config&) {}},
        {R"({"gpus":4294967295})", [](Config& c) { c.gpus = 4294967295u; }},
        {R"({"gpus":0})", [](Config& c) { c.gpus = 0u; }},
        {R"({"api_port":65535,"sweep_ms":4294967295,"gpu_iter":7,"exit_if_no_share":30})",
         [](Config& c) {
             c.api_port = 65535;
             c.sweep_ms = 4294967295u;
             c.gpu_iter = 7;
             c.exit_if_no_share = 30;
         }},
        {R"({"selected":18446744073709551615})",
         [](Config& c) { c.selected = std::numeric_limits<std::size_t>::max(); }},
        {R"({"donate":5})", [](Config& c) { c.donate = 5.0; }},
        {R"({"donate":-1})", [](Config& c) { c.donate = -1.0; }},
        {R"({"donate":0.25e1})", [](Config& c) { c.donate = 2.5; }},
        {R"({"donate":"Infinity"})",
         [](Config& c) { c.donate = std::numeric_limits<double>::infinity(); }},
        {R"({"donate":"-Infinity"})",
         [](Config& c) { c.donate = -std::numeric_limits<double>::infinity(); }},
        {R"({"stratums":[]})", [](Config& c) { c.stratums.clear(); }},
        // unknown keys are skipped at every level, whatever they hold
        {R"({"zzz":{"a":[1,{"b":null}],"a":2},"zzz":3,"cpu":true,)"
         R"("alerts":{"x":[],"bell":false},"stratums":[{"name":"n","url":"u","extra":{},)"
         R"("network":"regtest"}]})",
         [](Config& c) {
             // The unknown "zzz" appears twice, and its own record repeats "a". Only known keys
             // must be unique, so neither spoils the file.
             c.cpu = true;
             c.alerts.bell = false;
             c.stratums = {{"n", "u", "regtest", false}};
         }},
        {R"({"zzz":)" + nested(100, "1") + "}", [](Config&) {}},
        {R"({"Cpu":true})", [](Config&) {}},  // names are case-sensitive
        {R"({"c\u0070u":true})", [](Config& c) { c.cpu = true; }},
        // maps keep the last of a repeated member
        {R"({"addrs":{"mainnet":"a","regtest":"r","mainnet":"b"}})",
         [](Config& c) {
             // "mainnet" is given as "a" and then as "b". These names are data and not fields of a
             // record, so the repeat is allowed and the later value wins.
             c.addrs = {{"mainnet", "b"}, {"regtest", "r"}};
         }},
        {R"({"gpu_pools":{"1":"x"}})",
         [](Config& c) {
             c.gpu_pools = {{1, "x"}};
         }},
        {R"({"gpu_pools":{"01":"a","1":"b","0":"c"}})",
         [](Config& c) {
             // Keys are compared as numbers after parsing: "01" and "1" are both index 1, so "b"
             // replaces "a".
             c.gpu_pools = {{0, "c"}, {1, "b"}};
         }},
        // array forms, with the fields after the last value at their defaults
        {R"([[["n","u","t4"]],3])",
         [](Config& c) {
             // The outer array fills the record by position: its first value is the list of
             // stratums, its second is `selected`. The inner array stops after the network, which
             // leaves `custom` false.
             c.stratums = {{"n", "u", "t4", false}};
             c.selected = 3;
         }},
        {R"({"stratums":[["n","u","reg",true]]})",
         [](Config& c) {
             c.stratums = {{"n", "u", "reg", true}};
         }},
        {R"({"alerts":[false]})", [](Config& c) { c.alerts.bell = false; }},
        {R"({"alerts":[]})", [](Config&) {}},
        {R"({"alerts":{"sound":"off","telegram_chat":"42"}})",
         [](Config& c) {
             c.alerts.sound = "off";
             c.alerts.telegram_chat = "42";
         }},
        {"[[],1,{\"m\":\"a\"},3.5,2,true,\"w\",false,80,[false,false,\"t\",\"c\",\"u\",\"s\"],"
         "true,{\"2\":\"p\"},100,256,5,\"runic\"]",
         [](Config& c) {
             // All 16 fields by position, in the order a save writes them. Moving a field in the
             // record changes what such a file means, and this case would then fail.
             c.stratums.clear();
             c.selected = 1;
             c.addrs = {{"m", "a"}};
             c.donate = 3.5;
             c.gpus = 2u;
             c.cpu = true;
             c.worker = "w";
             c.log_file = false;
             c.api_port = 80;
             // The nested array is positional as well: bell, desktop, telegram token, telegram
             // chat, webhook URL, sound.
             c.alerts = {false, false, "t", "c", "u", "s"};
             c.auto_update = true;
             c.gpu_pools = {{2, "p"}};
             c.sweep_ms = 100;
             c.gpu_iter = 256;
             c.exit_if_no_share = 5;
             c.rune = "runic";
         }},
        {R"({"worker":"\u00e9\t\"\\"})", [](Config& c) { c.worker = "é\t\"\\"; }},
    };
    for (const auto& c : cases) {
        TempConfigHome home;
        write_text(home.file("config.json"), c.text);
        // Built anew for each case, so that one case's change does not carry over into the next.
        Config want = default_config();
        c.want(want);
        const LoadedConfig loaded = load_config();
        EXPECT_EQ(loaded.config, want) << c.text;
        EXPECT_FALSE(loaded.kept_aside) << c.text;
        EXPECT_FALSE(fs::exists(home.file("config.json.bad"))) << c.text;
    }
}

// Compares the whole file byte for byte: field order, two-space indents, a space after each colon,
// and no newline after the last brace.
TEST(Config, SaveWritesTheExactLayout) {
    TempConfigHome home;
    // A plain Config, not default_config(), so the expected text does not depend on the built-in
    // stratums.
    Config c;
    c.stratums = {{"Tandrel · \"x\"", "h:1", "mainnet", false}, {"c\\d", "e:2", "regtest", true}};
    c.selected = 1;
    c.addrs = {{"mainnet", "bc1q"}, {"regtest", "bcrt1q"}};
    c.donate = 2.0;
    c.worker = "rig\u00e9\x01\x1f\x7f/";
    c.api_port = 8420;
    c.alerts.sound = "a\b\f\n\r\tb";
    // The indices are numbers in memory but quoted in the file, since a JSON key must be a string.
    c.gpu_pools = {{0, "A 50,B 50"}, {10, "B"}};
    c.sweep_ms = 200;
    save_config(c);
    const std::string want =
        "{\n"
        "  \"stratums\": [\n"
        "    {\n"
        "      \"name\": \"Tandrel · \\\"x\\\"\",\n"
        "      \"url\": \"h:1\",\n"
        "      \"network\": \"mainnet\",\n"
        "      \"custom\": false\n"
        "    },\n"
        "    {\n"
        "      \"name\": \"c\\\\d\",\n"
        "      \"url\": \"e:2\",\n"
        "      \"network\": \"regtest\",\n"
        "      \"custom\": true\n"
        "    }\n"
        "  ],\n"
        "  \"selected\": 1,\n"
        "  \"addrs\": {\n"
        "    \"mainnet\": \"bc1q\",\n"
        "    \"regtest\": \"bcrt1q\"\n"
        "  },\n"
        "  \"donate\": 2.0,\n"
        "  \"gpus\": null,\n"
        "  \"cpu\": false,\n"
        "  \"worker\": \"rig\u00e9\\u0001\\u001f\x7f/\",\n"
        "  \"log_file\": true,\n"
        "  \"api_port\": 8420,\n"
        "  \"alerts\": {\n"
        "    \"bell\": true,\n"
        "    \"desktop\": true,\n"
        "    \"telegram_token\": \"\",\n"
        "    \"telegram_chat\": \"\",\n"
        "    \"webhook_url\": \"\",\n"
        "    \"sound\": \"a\\b\\f\\n\\r\\tb\"\n"
        "  },\n"
        "  \"auto_update\": false,\n"
        "  \"gpu_pools\": {\n"
        "    \"0\": \"A 50,B 50\",\n"
        "    \"10\": \"B\"\n"
        "  },\n"
        "  \"sweep_ms\": 200,\n"
        "  \"gpu_iter\": 0,\n"
        "  \"exit_if_no_share\": 0,\n"
        "  \"rune\": \"\"\n"
        "}";
    EXPECT_EQ(read_text(home.file("config.json")), want);
}

// An empty list or map is written as [] or {} with no line break inside. This also covers `gpus`
// with a number, where the layout above has null.
TEST(Config, SaveWritesEmptyListsAndMapsOnTheKeysLine) {
    TempConfigHome home;
    Config c;
    c.donate = 0.25;
    c.gpus = 7u;
    c.alerts.bell = false;
    save_config(c);
    const std::string want =
        "{\n"
        "  \"stratums\": [],\n"
        "  \"selected\": 0,\n"
        "  \"addrs\": {},\n"
        "  \"donate\": 0.25,\n"
        "  \"gpus\": 7,\n"
        "  \"cpu\": false,\n"
        "  \"worker\": \"\",\n"
        "  \"log_file\": true,\n"
        "  \"api_port\": 0,\n"
        "  \"alerts\": {\n"
        "    \"bell\": false,\n"
        "    \"desktop\": true,\n"
        "    \"telegram_token\": \"\",\n"
        "    \"telegram_chat\": \"\",\n"
        "    \"webhook_url\": \"\",\n"
        "    \"sound\": \"\"\n"
        "  },\n"
        "  \"auto_update\": false,\n"
        "  \"gpu_pools\": {},\n"
        "  \"sweep_ms\": 0,\n"
        "  \"gpu_iter\": 0,\n"
        "  \"exit_if_no_share\": 0,\n"
        "  \"rune\": \"\"\n"
        "}";
    EXPECT_EQ(read_text(home.file("config.json")), want);
}

// Shortest means the fewest digits that read back as the same double: 0.1 stays "0.1". Whole
// values keep ".0", and exponents have no plus sign or padding, as in "1e20".
TEST(Config, DonateIsWrittenInItsShortestForm) {
    struct Case {
        double value;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no number for infinity or NaN, so these three are written as strings. 5e-324 is the
    // smallest positive double.
    const Case cases[] = {
        {2.0, "2.0"},
        {0.1, "0.1"},
        {100.0, "100.0"},
        {-0.0, "-0.0"},
        {12.5, "12.5"},
        {1e20, "1e20"},
        {1e-7, "1e-7"},
        {1.5e300, "1.5e300"},
        {5e-324, "5e-324"},
        {inf, "\"Infinity\""},
        {-inf, "\"-Infinity\""},
        {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
    };
    for (const auto& c : cases) {
        TempConfigHome home;
        Config cfg = default_config();
        cfg.donate = c.value;
        save_config(cfg);
        // A missing file becomes "", so the search below fails instead of dereferencing an empty
        // optional.
        const auto text = read_text(home.file("config.json")).value_or("");
        // The newline before the key and the comma after the value anchor the match. Without the
        // comma, "0.1" would also be found at the start of "0.10000000000000001".
        EXPECT_NE(text.find(std::string("\n  \"donate\": ") + c.text + ",\n"), std::string::npos)
            << c.text;

        const double back = load_config().config.donate;
        // NaN is unequal to itself, so EXPECT_EQ could not succeed here.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(back));
        } else {
            EXPECT_EQ(back, c.value) << c.text;
            // -0.0 == 0.0 holds, so only the sign bit shows whether the minus survived the round
            // trip.
            EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.text;
        }
    }
}

TEST(Config, SaveThenLoadGivesTheSameRecord) {
    Config full;
    // The values favour the edges: characters beyond ASCII, a stratum of empty strings, an empty
    // map key, a quote and an escape character inside strings, and the largest value of each
    // integer type.
    full.stratums = {{"ORVANTS · ᛞ 0.4%", "x:1", "mainnet", true}, {"", "", "", false}};
    full.selected = std::numeric_limits<std::size_t>::max();
    full.addrs = {{"mainnet", "bc1qxyz"}, {"", "empty"}, {"t\"4", "\x1b[0m"}};
    full.donate = 3.14159;
    full.gpus = std::numeric_limits<std::uint32_t>::max();
    full.cpu = true;
    full.worker = "rig-1";
    full.log_file = false;
    full.api_port = 65535;
    full.alerts = {false, false, "123:abc", "-100", "https://h.example/x?a=1&b=2", "off"};
    full.auto_update = true;
    full.gpu_pools = {{0, "a"}, {std::numeric_limits<std::size_t>::max(), "b"}};
    full.sweep_ms = 1;
    full.gpu_iter = 4096;
    full.exit_if_no_share = std::numeric_limits<std::uint32_t>::max();
    full.rune = "ᛞ";

    // Has no stratums, unlike a file that lacks the key: the saved empty list must load as empty
    // and not be filled with the default ones.
    Config empty;
    empty.donate = -1e-300;

    for (const Config& c : {default_config(), full, empty}) {
        TempConfigHome home;
        save_config(c);
        const LoadedConfig loaded = load_config();
        EXPECT_EQ(loaded.config, c);
        EXPECT_FALSE(loaded.kept_aside);
    }
}

TEST(Config, SaveIsOwnerOnlyAndReplacesALeftoverTemporaryFile) {
    TempConfigHome home;
    // A leftover from a save that was cut off. Both files are made 0644, so the 0600 checked below
    // can come from neither: a save that reused an old file would keep its wider mode.
    write_text(home.file("config.json.tmp"), "half a save");
    ::chmod(home.file("config.json.tmp").c_str(), 0644);
    write_text(home.file("config.json"), "{}");
    ::chmod(home.file("config.json").c_str(), 0644);

    Config c = default_config();
    c.worker = "after";
    EXPECT_TRUE(save_config(c).ok());
    EXPECT_FALSE(fs::exists(home.file("config.json.tmp")));
    EXPECT_EQ(mode_of(home.file("config.json")), 0600u);
    EXPECT_EQ(load_config().config, c);
}

TEST(Config, SaveCreatesTheFolderAndAFileOnlyItsOwnerCanUse) {
    TempConfigHome home;
    // Guards the premise: if the folder were already there, this test would not show that a save
    // creates it.
    ASSERT_FALSE(fs::exists(home.folder()));
    EXPECT_TRUE(save_config(default_config()).ok());
    EXPECT_EQ(mode_of(home.file("config.json")), 0600u);
}

// A folder that refuses new files, holding a config.json the user may write:
// the save goes in place.
TEST(Config, SaveFallsBackToWritingInPlace) {
    TempConfigHome home;
    write_text(home.file("config.json"), "{}");
    Config c = default_config();
    c.cpu = true;
    // Only an int comes back through the helper, so success is mapped to 0 and failure to 1.
    const auto code = in_a_closed_folder(home, [&] { return save_config(c).ok() ? 0 : 1; });
    // Must come before *code is read. The next check separates a failed switch of user from a
    // failed save.
    ASSERT_TRUE(code) << "could not give config.json to nobody";
    ASSERT_NE(*code, support::kCouldNotSwitch) << "could not switch to nobody";
    EXPECT_EQ(*code, 0);
    // As root, the file now belongs to nobody with mode 0600; root can still read it here.
    EXPECT_EQ(load_config().config, c);
    EXPECT_EQ(mode_of(home.file("config.json")), 0600u);
    EXPECT_FALSE(fs::exists(home.file("config.json.tmp")));
}

// Whatever else stops the temporary file (a folder by its name, a write cut
// short) would stop a write in place as well, only after the truncation: the
// old file stays byte for byte, and the save says why.
TEST(Config, ASaveThatCannotBeWrittenKeepsTheOldFile) {
    const struct {
        const char* what;
        bool blocked;  // a non-empty folder by the temporary file's name
        rlim_t cap;    // every file written cut at this many bytes; 0: no cap
        const char* why;
    } ways[] = {
        {"a folder by the temporary file's name", true, 0, "Is a directory"},
        {"a write the system cuts short", false, 100, "File too large"},
    };
    // The spaces after the colons and the single line differ from the layout a save produces, so
    // even a rewrite with equal values would show in the byte comparison.
    const std::string old = R"({"cpu": true, "worker": "mine"})";
    for (const auto& way : ways) {
        TempConfigHome home;
        write_text(home.file("config.json"), old);
        // The file inside makes the folder non-empty, so a plain remove or rmdir cannot clear it
        // out of the way.
        if (way.blocked) write_text(home.file("config.json.tmp") / "blocker", "x");
        const Config c = a_long_config();
        // A cap of 0 means a normal save, as the folder alone is the obstacle in that case.
        const Result<> saved = way.cap ? save_with_files_capped(c, way.cap) : save_config(c);
        EXPECT_FALSE(saved.ok()) << way.what;
        // The message names the temporary file, not config.json: the save gave up before it
        // reached the real one.
        EXPECT_EQ(saved.error,
                  "cannot write " + home.file("config.json.tmp").string() + " (" + way.why + ")")
            << way.what;
        EXPECT_EQ(read_text(home.file("config.json")), old) << way.what;
        // The blocking folder is not the save's to delete and stays. A temporary file cut short is
        // the save's own and must be gone.
        EXPECT_EQ(fs::exists(home.file("config.json.tmp")), way.blocked) << way.what;
    }
}

// A full disk: the temporary file cannot be written, and neither could the
// real one. It keeps the user's settings, and the save says "disk full".
TEST(Config, ASaveOnAFullDiskKeepsTheOldFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    TempConfigHome home;
    // Declared after `home`, so it is destroyed first and the mount is gone before the home is
    // cleaned up. It must also come before the first write, because mounting over the root would
    // hide files already there.
    const SmallDisk disk(home.root(), "16k");
    // Even root may be refused a mount, for example inside a container.
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    const std::string old = R"({"cpu": true, "worker": "mine"})";
    write_text(home.file("config.json"), old);
    // Filling comes after the old settings are written; the other way round there would be no room
    // for them.
    disk.fill(home.root() / "filler");

    const Result<> saved = save_config(a_long_config());
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.error,
              "cannot write " + home.file("config.json.tmp").string() + " (disk full)");
    EXPECT_EQ(read_text(home.file("config.json")), old);
    EXPECT_FALSE(fs::exists(home.file("config.json.tmp")));
}

// Under a umask that takes nothing away, the folders a save makes (the
// configuration base included) are their owner's alone and the file is 0600.
TEST(Config, SaveMakesOwnerOnlyFoldersWhateverTheUmask) {
    TempConfigHome home;
    // Two levels that do not exist yet, so the save has to make `new`, `base` and its own folder.
    const fs::path base = home.root() / "new" / "base";
    home.point_at(base);
    {
        // With a umask of 0 the modes asked for are the modes given. An ordinary umask could mask
        // a careless 0777 and let the check pass. The inner scope restores the umask before the
        // checks.
        const support::UmaskGuard umask(0);
        const Result<> saved = save_config(default_config());
        EXPECT_TRUE(saved.ok()) << saved.error;
    }
    for (const fs::path& folder : {home.root() / "new", base, base / "tandrelminer"}) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    EXPECT_EQ(mode_of(base / "tandrelminer" / "config.json"), 0600u);
}

// config.json holds the Telegram token and the webhook URL: whichever way a
// save goes, the file ends readable by its owner only.
TEST(Config, EverySaveLeavesTheFileOwnerOnly) {
    // nullopt stands for no file beforehand. With both ways of saving this makes seven
    // combinations: four through the temporary file, and three in place.
    const std::optional<unsigned> modes[] = {std::nullopt, 0600u, 0644u, 0666u};
    for (const bool in_place : {false, true}) {
        for (const auto& mode : modes) {
            // In place needs a file there to write.
            if (in_place && !mode) continue;
            TempConfigHome home;
            SCOPED_TRACE(::testing::Message()
                         << (in_place ? "in place" : "through the temporary file") << " over mode "
                         << std::oct << mode.value_or(0) << (mode ? "" : " (no file)"));
            fs::create_directories(home.folder());
            if (mode) {
                write_text(home.file("config.json"), "{}");
                ::chmod(home.file("config.json").c_str(), *mode);
            }

            Config c = default_config();
            c.alerts.telegram_token = "123456789:secret";
            const auto save = [&] { return save_config(c).ok() ? 0 : 1; };
            // Both ways end up in an optional, so the checks below are shared; a direct save
            // always has a value.
            const std::optional<int> code = in_place ? in_a_closed_folder(home, save) : save();
            ASSERT_TRUE(code) << "could not give config.json to nobody";
            EXPECT_EQ(*code, 0);
            EXPECT_EQ(mode_of(home.file("config.json")), 0600u);
            EXPECT_EQ(load_config().config, c);
            EXPECT_FALSE(fs::exists(home.file("config.json.tmp")));
        }
    }
}

// Someone else's config.json that this user may write but not chmod: the
// token is not written into it, and the save says why.
TEST(Config, AFileThatCannotBeMadeOwnerOnlyIsNotWrittenInPlace) {
    TempConfigHome home;
    // The folder belongs to the user running the test, so nobody can create no temporary file in
    // it. The 0666 file can be written by anyone, but chmod is reserved to its owner, and that is
    // the step which has to fail.
    fs::create_directories(home.folder());
    ::chmod(home.root().c_str(), 0755);
    write_text(home.file("config.json"), "{}");
    ::chmod(home.file("config.json").c_str(), 0666);
    const std::string why = "cannot make " + home.file("config.json").string() +
                            " readable by its owner only (Operation not permitted)";

    // The message is compared inside the callable, because only the exit code comes back from it.
    const auto code = support::exit_code_as_nobody([&] {
        Config c = default_config();
        c.alerts.telegram_token = "123456789:secret";
        const Result<> saved = save_config(c);
        return !saved.ok() && saved.error == why ? 0 : 1;
    });
    // No code at all means the helper could not run as nobody, so there is nothing to judge.
    if (!code) GTEST_SKIP() << "needs root to save as another user";
    ASSERT_NE(*code, support::kCouldNotSwitch) << "could not switch to nobody";
    EXPECT_EQ(*code, 0) << "the save should fail with: " << why;
    // Refusing must leave both content and mode alone: a file truncated before the chmod was tried
    // would show up as empty here.
    EXPECT_EQ(read_text(home.file("config.json")), "{}");
    EXPECT_EQ(mode_of(home.file("config.json")), 0666u);
}

TEST(Config, FailedSaveLeavesNoTemporaryFile) {
    TempConfigHome home;
    // A file cannot be renamed over a folder. The temporary file itself can be written, so this
    // failure comes at the last step, and the message names config.json.
    fs::create_directories(home.file("config.json") / "sub");  // cannot be replaced
    const Result<> saved = save_config(default_config());
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.error,
              "cannot write " + home.file("config.json").string() + " (Is a directory)");
    EXPECT_FALSE(fs::exists(home.file("config.json.tmp")));
    EXPECT_TRUE(fs::is_directory(home.file("config.json")));
}

TEST(Config, TextThatIsNotUtf8IsNotSaved) {
    TempConfigHome home;
    write_text(home.file("config.json"), R"({"cpu":true})");
    Config c = default_config();
    // The byte 0xff occurs nowhere in valid UTF-8. A file holding it would be refused by
    // load_config, so the save fails before it touches the existing settings.
    c.worker = "bad\xff";
    const Result<> saved = save_config(c);
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.error, "a setting holds text that is not valid UTF-8");
    EXPECT_EQ(read_text(home.file("config.json")), R"({"cpu":true})");
    EXPECT_FALSE(fs::exists(home.file("config.json.tmp")));
}

TEST(Config, PathFollowsTheEnvironmentInOrder) {
    struct Case {
        // nullopt leaves a variable unset, which is not the same as set to "".
        std::optional<std::string> xdg, appdata, home, userprofile;
        std::string want;
    };
    const std::string tail = "tandrelminer/config.json";
    // The order is XDG_CONFIG_HOME, APPDATA, HOME, USERPROFILE; the last two get ".config" added.
    // An empty XDG_CONFIG_HOME still wins and gives a relative path, and an empty HOME gives
    // "/.config/...".
    const Case cases[] = {
        {"/x", "/a", "/h", "/u", "/x/" + tail},
        {std::nullopt, "/a", "/h", "/u", "/a/" + tail},
        {std::nullopt, std::nullopt, "/h", "/u", "/h/.config/" + tail},
        {std::nullopt, std::nullopt, std::nullopt, "/u", "/u/.config/" + tail},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "./" + tail},
        {"", "/a", "/h", "/u", tail},  // set but empty is taken as it stands
        {std::nullopt, std::nullopt, "", "/u", "/.config/" + tail},
        {"/bad\xff", "/a", "/h", "/u", "/a/" + tail},  // not Unicode: as if unset
        {"/x/", std::nullopt, std::nullopt, std::nullopt, "/x/" + tail},
    };
    for (const auto& c : cases) {
        // All four are set or unset for every case, so the real environment of whoever runs the
        // tests cannot decide the outcome.
        EnvGuard xdg("XDG_CONFIG_HOME", c.xdg);
        EnvGuard appdata("APPDATA", c.appdata);
        EnvGuard home("HOME", c.home);
        EnvGuard userprofile("USERPROFILE", c.userprofile);
        // Paths compare element by element, so "./tandrelminer" and "tandrelminer" differ, which
        // keeps the unset and the empty case apart.
        EXPECT_EQ(config_path(), fs::path(c.want)) << c.want;
    }
}

TEST(Config, UnreadableFileIsKeptAsideAndSurvivesSaves) {
    TempConfigHome home;
    // Cut off after a comma, like a file whose writing was interrupted.
    const std::string broken = R"({"cpu":true,"worker":"mine",)";
    write_text(home.file("config.json"), broken);

    const LoadedConfig first = load_config();
    EXPECT_EQ(first.config, default_config());
    ASSERT_EQ(first.kept_aside, home.file("config.json.bad"));
    EXPECT_EQ(read_text(home.file("config.json.bad")), broken);
    // The copy may hold the same token as the original, so it gets the same owner-only mode.
    EXPECT_EQ(mode_of(home.file("config.json.bad")), 0600u);

    // The same broken file at the next start names the same copy again.
    const LoadedConfig again = load_config();
    // A kept copy with the same content is reused. Otherwise each start with an unrepaired file
    // would add another copy.
    EXPECT_EQ(again.kept_aside, home.file("config.json.bad"));
    EXPECT_FALSE(fs::exists(home.file("config.json.bad.1")));

    Config c = default_config();
    c.worker = "new";
    save_config(c);
    // Saved twice, so that neither the first replacement of the broken file nor a later ordinary
    // save disturbs the copy.
    save_config(c);
    EXPECT_EQ(read_text(home.file("config.json.bad")), broken);
    const LoadedConfig after = load_config();
    EXPECT_EQ(after.config, c);
    EXPECT_FALSE(after.kept_aside);
    EXPECT_EQ(read_text(home.file("config.json.bad")), broken);
}

TEST(Config, AnOlderKeptFileIsNeverReplaced) {
    TempConfigHome home;
    write_text(home.file("config.json.bad"), "older");
    write_text(home.file("config.json.bad.1"), "old");
    write_text(home.file("config.json"), "newer");

    // "newer" is not JSON and matches neither kept file. The names .bad and .bad.1 are taken, so
    // the first free one is .bad.2.
    const LoadedConfig loaded = load_config();
    EXPECT_EQ(loaded.kept_aside, home.file("config.json.bad.2"));
    EXPECT_EQ(read_text(home.file("config.json.bad")), "older");
    EXPECT_EQ(read_text(home.file("config.json.bad.1")), "old");
    EXPECT_EQ(read_text(home.file("config.json.bad.2")), "newer");
}

TEST(Config, FileThatCannotBeOpenedIsMovedAside) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempConfigHome home;
    write_text(home.file("config.json"), R"({"cpu":true})");
    ::chmod(home.file("config.json").c_str(), 0);

    const LoadedConfig loaded = load_config();
    EXPECT_EQ(loaded.config, default_config());
    EXPECT_EQ(loaded.kept_aside, home.file("config.json.bad"));
    // A file that cannot be opened cannot be copied, so it is renamed instead, which needs
    // permission on the folder only. Broken but readable files, by contrast, stay where they are.
    EXPECT_FALSE(fs::exists(home.file("config.json")));
    EXPECT_TRUE(fs::exists(home.file("config.json.bad")));
}

TEST(Config, FolderInPlaceOfTheFileIsNotKeptAside) {
    TempConfigHome home;
    // A folder holds no settings text to preserve, so loading falls back to the defaults and
    // reports no kept copy.
    fs::create_directories(home.file("config.json"));
    const LoadedConfig loaded = load_config();
    EXPECT_EQ(loaded.config, default_config());
    EXPECT_FALSE(loaded.kept_aside);
}

}  // namespace tandrel
