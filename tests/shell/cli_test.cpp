/*
 * Pins down how command-line words become changes to a Config and the StartupArgs returned beside
 * it. Lasting settings such as the selected stratum, numbers and alerts are read back from the
 * Config, which is passed by reference, while one-off requests such as version, genaddr, addr and
 * update come from the return value. The argument lists hold no program name: the first element is
 * already parsed. Where a test parses twice into one Config, what the first call set carries over
 * unless the second overwrites it.
 */
#include "shell/cli.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tandrel {

namespace {

// One stratum per network, in a fixed order: index 0 is mainnet, 1 testnet4, 2 regtest. The tests
// rely on these positions, so reordering the list breaks them.
Config two_networks() {
    Config c;
    c.stratums = {{"Main A", "a.example:1", "mainnet", false},
                  {"Test B", "b.example:2", "testnet4", false},
                  {"Reg C", "c.example:3", "regtest", false}};
    return c;
}

StartupArgs apply(Config& c, std::vector<std::string> args) {
    return apply_command_line(args, c);
}

}  // namespace

TEST(CommandLine, VersionStopsReadingAtOnce) {
    Config c = two_networks();
    // The bad address before -V raises no complaint, and neither --genaddr nor --cpu after it
    // takes effect.
    auto out = apply(c, {"--addr", "bogus", "-V", "--genaddr", "--cpu"});
    EXPECT_TRUE(out.version);
    EXPECT_FALSE(out.genaddr.has_value());
    EXPECT_FALSE(c.cpu);
    EXPECT_TRUE(apply(c, {"--version"}).version);
}

TEST(CommandLine, NetworkSelectsFirstMatchingStratum) {
    struct Case {
        // "testnet" has to find the entry whose network is "testnet4", so the value is mapped to a
        // canonical name rather than compared as typed.
        const char* value;
        std::size_t selected;
    } cases[] = {{"testnet", 1}, {"regtest", 2}, {"mainnet", 0}};
    for (const auto& k : cases) {
        Config c = two_networks();
        // Starting at 2 means a result of 0 or 1 can only come from the option.
        c.selected = 2;
        apply(c, {"--net", k.value});
        EXPECT_EQ(c.selected, k.selected) << k.value;
    }
    Config c = two_networks();
    c.stratums.pop_back();
    c.selected = 1;
    apply(c, {"--chain", "regtest"});
    EXPECT_EQ(c.selected, 1u) << "no regtest stratum: selection unchanged";
}

TEST(CommandLine, PoolSelectsOrAppendsOnTheSelectedNetwork) {
    Config c = two_networks();
    // This URL already belongs to entry 1, so that entry is selected and the list stays at three.
    apply(c, {"--pool", "b.example:2"});
    EXPECT_EQ(c.selected, 1u);
    EXPECT_EQ(c.stratums.size(), 3u);

    c = two_networks();
    // Order matters: --network first moves the selection to regtest, and the appended pool then
    // inherits that network.
    apply(c, {"--network", "regtest", "--pool", "host:1234"});
    ASSERT_EQ(c.stratums.size(), 4u);
    EXPECT_EQ(c.selected, 3u);
    EXPECT_EQ(c.stratums[3], (Stratum{"--pool host:1234", "host:1234", "regtest", true}));

    c = two_networks();
    // Index 9 is past the three entries, so the new pool gets mainnet. Its leading space survives
    // in the URL, hence two spaces in the name.
    c.selected = 9;
    apply(c, {"--pool", " x:1"});
    EXPECT_EQ(c.stratums.back(), (Stratum{"--pool  x:1", " x:1", "mainnet", true}));
}

TEST(CommandLine, NumbersFallBackOnParseFailure) {
    Config c;
    // 70000 exceeds the port range, and "1.5" and "5m" are not whole numbers, so these become 0; a
    // leading plus is accepted. --donate falls back to 2.0 instead of 0.
    apply(c, {"--api-port", "70000", "--sweep-ms", "+250", "--gpu-iter", "1.5",
              "--exit-if-no-share", "5m", "--donate", "x"});
    EXPECT_EQ(c.api_port, 0);
    EXPECT_EQ(c.sweep_ms, 250u);
    EXPECT_EQ(c.gpu_iter, 0u);
    EXPECT_EQ(c.exit_if_no_share, 0u);
    EXPECT_EQ(c.donate, 2.0);

    apply(c, {"--api-port", "-1"});
    EXPECT_EQ(c.api_port, 0);
    apply(c, {"--api-port", "65535", "--donate", "7.5"});
    EXPECT_EQ(c.api_port, 65535);
    EXPECT_EQ(c.donate, 7.5);
    // 4294967296 is 2^32, one more than 32 unsigned bits hold. The result replaces the 250 set
    // earlier instead of leaving it.
    apply(c, {"--sweep-ms", "4294967296"});
    EXPECT_EQ(c.sweep_ms, 0u);
}

TEST(CommandLine, GpusCountOrAbsent) {
    Config c;
    apply(c, {"--gpus", "0"});
    EXPECT_EQ(c.gpus, 0u);
    // Zero is a real count, distinct from no count; an unparsable value clears the 0 stored by the
    // previous call.
    apply(c, {"--gpus", "abc"});
    EXPECT_FALSE(c.gpus.has_value());
}

TEST(CommandLine, ValueIsTakenWhateverItLooksLike) {
    Config c;
    apply(c, {"--worker", "--cpu"});
    EXPECT_EQ(c.worker, "--cpu");
    EXPECT_FALSE(c.cpu);
    apply(c, {"--cpu", "--worker"});  // a missing value leaves the option without effect
    EXPECT_TRUE(c.cpu);
    // Left over from the first call, since the second gave --worker no value.
    EXPECT_EQ(c.worker, "--cpu");
}

TEST(CommandLine, TelegramSplitsAtFirstComma) {
    struct Case {
        const char* value;
        const char* token;
        const char* chat;
    } cases[] = {
        {"tok", "tok", ""},
        {"  tok ,  -100,2 ", "tok", "-100,2"},
        {",chat", "", "chat"},
    };
    for (const auto& k : cases) {
        Config c;
        // Seeded so that the case without a comma shows the chat being emptied, not kept.
        c.alerts.telegram_chat = "old";
        apply(c, {"--telegram", k.value});
        EXPECT_EQ(c.alerts.telegram_token, k.token) << k.value;
        EXPECT_EQ(c.alerts.telegram_chat, k.chat) << k.value;
    }
}

TEST(CommandLine, SwitchesAndTexts) {
    Config c;
    auto out = apply(
        c, {"--no-bell", "--no-desktop", "--no-log-file", "--auto-update", "--daemon", "--webhook",
            " http://h/x ", "--sound", "beep", "--rune", "Runic", "--addr", "  bc1qabc \t"});
    EXPECT_FALSE(c.alerts.bell);
    EXPECT_FALSE(c.alerts.desktop);
    EXPECT_FALSE(c.log_file);
    EXPECT_TRUE(c.auto_update);
    EXPECT_TRUE(out.headless);
    EXPECT_EQ(c.alerts.webhook_url, " http://h/x ");
    EXPECT_EQ(c.alerts.sound, "beep");
    // The rune is lowercased and the address trimmed, but the webhook URL keeps its spaces.
    EXPECT_EQ(c.rune, "runic");
    EXPECT_EQ(out.addr, "bc1qabc");
    apply(c, {"--no-sound"});
    EXPECT_EQ(c.alerts.sound, "off");
}

TEST(CommandLine, GenaddrTakesANetworkOnlyWhenOneFollows) {
    // The word after --genaddr is consumed only if it names a network, so "--cpu" still acts as an
    // option. When the option is repeated, the last network wins.
    struct Case {
        std::vector<std::string> args;
        const char* network;
        bool cpu;
    } cases[] = {
        {{"--genaddr", "--cpu"}, "mainnet", true},
        {{"--genaddr", "t4"}, "testnet4", false},
        {{"--newaddr"}, "mainnet", false},
        {{"--genaddr", "regtest", "--genaddr", "testnet"}, "testnet4", false},
    };
    for (const auto& k : cases) {
        Config c;
        auto out = apply_command_line(k.args, c);
        EXPECT_EQ(out.genaddr, k.network) << k.args[1];
        EXPECT_EQ(c.cpu, k.cpu);
    }
}

TEST(CommandLine, UpdateToDropsLeadingVs) {
    struct Case {
        const char* value;
        const char* version;
    } cases[] = {{"vv0.2.9", "0.2.9"}, {"v", ""}, {"1.2", "1.2"}, {"V1.0.0", "V1.0.0"}};
    for (const auto& k : cases) {
        Config c;
        auto out = apply(c, {"--update-to", k.value});
        EXPECT_TRUE(out.update);
        EXPECT_EQ(out.update_to, k.version);
    }
    Config c;
    EXPECT_TRUE(apply(c, {"--update"}).update);
    // Without a value the option requests no update at all, unlike "v", which requests one with an
    // empty version.
    EXPECT_FALSE(apply(c, {"--update-to"}).update);
}

TEST(CommandLine, GpuPoolsItemByItem) {
    Config c = two_networks();
    c.gpu_pools = {{0, "Main"}, {1, "Test"}};
    // Items with an empty value or a key that is not a plain number are dropped without spoiling
    // the rest. Text after "=" stays whole, so "Reg:70+Main" is not split here.
    apply(c, {"--gpu-pools", "1=Reg:70+Main,0=,x=Main,-1=Main,=Main,5=Test"});
    EXPECT_EQ(c.gpu_pools, (std::map<std::size_t, std::string>{{1, "Reg:70+Main"}, {5, "Test"}}));
}

TEST(CommandLine, UnknownOptionsAndStrayArgumentsAreIgnored) {
    Config c = two_networks();
    // A full copy lets one comparison cover every field that takes part in Config's equality.
    const Config before = c;
    apply(c, {"mine", "--frobnicate", "-x"});
    EXPECT_EQ(c, before);
}

}  // namespace tandrel
