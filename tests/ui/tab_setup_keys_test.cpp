// The SETUP keys through the real key handler: the test alert, the way to
// RIG and a new address of our own; what the other keys save is in
// keys_test.cpp, beside the prompts some of them open.
#include "ui/tab_setup_keys.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "maintenance/keys.h"
#include "ui/key_rig.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using tk::char_key;

// Binary mode keeps line ends as they are on disk, which the exact comparisons need. A file that
// cannot be opened reads as an empty string, not as an error, so callers must check the content.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SettingKeys, TheTestAlertRingsAsABlock) {
    SavedRig rig;
    rig.app.tab = Tab::Setup;
    rig.press(char_key(U'x'));
    EXPECT_EQ(rig.app.status,
              "test alert sent — you should hear the block chime (SETUP s toggles it)");
    const auto s = rig.stats.lock();
    EXPECT_EQ(s->alerts_sent, 1u);
    EXPECT_EQ(s->bell_pending, 3u) << "a block rings three times";
    ASSERT_FALSE(s->log_ring.empty());
    EXPECT_EQ(s->log_ring.back(), "🔔 test alert — this is exactly what a found block sounds like");
}

// Telegram set up so that nothing can be sent is not where the test alert
// went; working or not set up, the status says only "sent".
TEST(SettingKeys, TheTestAlertDoesNotClaimATelegramThatCannotSend) {
    // Shared by two different cases: a usable token with a chat, and both fields empty. Telegram
    // that was never set up is not reported as a failure; half a setup or a malformed token is,
    // with the reason in brackets.
    const std::string sent =
        "test alert sent — you should hear the block chime (SETUP s toggles it)";
    const struct {
        const char* token;
        const char* chat;
        std::string status;
    } cases[] = {
        {"123456:AAbb_cc-DD", "42", sent},
        {"", "", sent},
        {"abc:def", "42",
         "test alert sent, not to telegram (token not a bot token) — you should hear the block "
         "chime (SETUP s toggles it)"},
        {"123456:AAbb_cc-DD", "",
         "test alert sent, not to telegram (no chat) — you should hear the block chime (SETUP s "
         "toggles it)"},
    };
    for (const auto& c : cases) {
        SavedRig rig;
        rig.app.tab = Tab::Setup;
        rig.app.config.alerts.telegram_token = c.token;
        rig.app.config.alerts.telegram_chat = c.chat;
        rig.press(char_key(U'x'));
        EXPECT_EQ(rig.app.status, c.status) << c.token << "," << c.chat;
        // The count is 1 in all four cases, so it follows the alert being raised and not its
        // delivery to Telegram.
        EXPECT_EQ(rig.stats.lock()->alerts_sent, 1u) << "the alert itself still goes out";
    }
}

TEST(SettingKeys, RGoesToTheRigTab) {
    KeyRig rig;
    rig.app.tab = Tab::Setup;
    rig.press(char_key(U'r'));
    EXPECT_EQ(rig.app.tab, Tab::Rig);
    EXPECT_EQ(rig.app.status,
              "RIG: ↑↓ worker · ←→ pool · Enter all here · + / − 10% · 0 default · a everyone "
              "here");
}

// ---- generating an address --------------------------------------------------------

TEST(GenerateAddress, KeepsTheKeyThenAdoptsTheAddress) {
    // The network comes from the selected stratum, so the same key must give bc1q or tb1q
    // addresses. A WIF for a compressed key has 52 characters on both networks: 1 version byte, 32
    // key bytes, 1 compression flag and 4 checksum bytes make 38 bytes, written in base58.
    const struct {
        std::size_t selected;
        const char* network;
        const char* hrp;
        std::size_t wif_size;
    } cases[] = {
        {0, "mainnet", "bc1q", 52},
        {1, "testnet4", "tb1q", 52},
    };
    for (const auto& c : cases) {
        SavedRig rig([&](Config& cfg) { cfg.selected = c.selected; });
        rig.app.tab = Tab::Setup;
        rig.press(char_key(U'g'));

        const fs::path keys = rig.home.file("keys.txt");
        const std::string text = read_bytes(keys);
        ASSERT_TRUE(text.ends_with("\n")) << text;
        const std::string line = text.substr(0, text.size() - 1);
        ASSERT_EQ(line.find('\n'), std::string::npos) << "one line per key";
        // The line is network, tab, address, tab, WIF. Searching from both ends finds the two
        // tabs; equal positions mean there is a single tab or none at all, and the slices below
        // would then be meaningless.
        const auto tab1 = line.find('\t'), tab2 = line.rfind('\t');
        ASSERT_NE(tab1, tab2);
        EXPECT_EQ(line.substr(0, tab1), c.network);
        // For "mainnet" tab1 is 7, so the address starts at 8 and has tab2 - 8 characters.
        const std::string address = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const std::string wif = line.substr(tab2 + 1);
        EXPECT_TRUE(address.starts_with(c.hrp)) << address;
        EXPECT_TRUE(addr_ok(c.network, address)) << address;
        EXPECT_EQ(wif.size(), c.wif_size);
        // The file holds private keys, so it must be readable and writable by its owner alone. The
        // mask keeps the nine permission bits and drops special ones such as setuid.
        EXPECT_EQ(fs::status(keys).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);

        // Comparing whole configs shows that one address changed and nothing else did. The config
        // in memory, the saved file and the target must agree after the single key press, with no
        // separate apply step as on the RIG tab.
        Config want = rig.before;
        want.addrs[c.network] = address;
        EXPECT_EQ(rig.app.config, want);
        EXPECT_EQ(rig.saved(), want);
        EXPECT_EQ(rig.target.lock()->address, address);
        EXPECT_EQ(rig.app.status, fmt::format("generated {} · WIF saved to {} — BACK IT UP",
                                              address, keys.string()));
        // The private key belongs in keys.txt alone; the log is shown on screen, so no line of it
        // may contain the WIF.
        for (const std::string& shown : rig.stats.lock()->log_ring) {
            EXPECT_EQ(shown.find(wif), std::string::npos) << shown;
        }
    }
}

// The key must be on disk before its address is adopted, otherwise coins could be mined to an
// address whose key was lost. A failed write therefore leaves the config, its file, the target and
// the log untouched. The address set beforehand makes an unwanted replacement visible.
TEST(GenerateAddress, AKeyFileThatCannotBeWrittenChangesNothing) {
    SavedRig rig([](Config& c) { c.addrs["mainnet"] = kMainAddr; });
    fs::create_directories(rig.home.file("keys.txt"));  // no file can be appended there
    const std::string before = read_bytes(rig.home.file("config.json"));
    rig.app.tab = Tab::Setup;
    rig.press(char_key(U'g'));
    EXPECT_EQ(rig.app.status, "✗ keys.txt could not be written — address not changed");
    EXPECT_EQ(rig.app.config, rig.before);
    EXPECT_EQ(read_bytes(rig.home.file("config.json")), before);
    // The target starts with an empty address although the config already has one, so any update
    // of the target would show here.
    EXPECT_EQ(rig.target.lock()->address, "") << "the target is left alone";
    EXPECT_TRUE(rig.stats.lock()->log_ring.empty());
}

}  // namespace
}  // namespace tandrel
