/*
 * Checks the start-up steps around payout addresses: which network the selected stratum implies,
 * whether an --addr value fits it, and how a new key is generated, saved and reported. The steps
 * share a return convention: an empty optional means there is nothing to stop for, while a number
 * is the exit code, 2 for a refused address and 0 after generating a key. Output goes to streams
 * passed in by the caller, which lets the tests compare it word for word.
 */
#include "shell/flows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/capture.h"
#include "support/temp_config_home.h"

#include "maintenance/keys.h"

namespace tandrel {

using support::TempConfigHome;

namespace {

// Valid indexes are 0 and 1; some tests pass a larger one on purpose to reach the mainnet
// fallback.
Config two_networks(std::size_t selected) {
    Config config;
    config.stratums = {{"main pool", "main.example:3333", "mainnet", false},
                       {"test pool", "test.example:3333", "testnet4", false}};
    config.selected = selected;
    return config;
}

// Both encode the same witness program. The bech32 checksum in the last six characters covers the
// prefix too, so swapping "tb" for "bc" alone would not give a valid address.
constexpr const char* kTestAddress = "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx";
constexpr const char* kMainAddress = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

TEST(Flows, SelectedNetworkFallsBackToMainnetPastTheEnd) {
    EXPECT_EQ(selected_network(two_networks(1)), "testnet4");
    // With two entries, index 2 is the first one past the end.
    EXPECT_EQ(selected_network(two_networks(2)), "mainnet");
    EXPECT_EQ(selected_network(Config{}), "mainnet");
}

TEST(Flows, AddrCheckWithoutAddressDoesNothing) {
    Config config = two_networks(0);
    Capture err;
    EXPECT_EQ(check_addr_arg(config, std::nullopt, err.file.get()), std::nullopt);
    EXPECT_TRUE(config.addrs.empty());
    EXPECT_EQ(err.text(), "");
}

TEST(Flows, AddrCheckRefusesAnAddressOfAnotherNetwork) {
    Config config = two_networks(0);
    Capture err;
    // The address is well formed, but stratum 0 is on mainnet, so it is refused with exit code 2.
    EXPECT_EQ(check_addr_arg(config, std::string(kTestAddress), err.file.get()), 2);
    EXPECT_EQ(err.text(),
              "tandrelMiner: --addr tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx is not a valid "
              "mainnet address (check for a typo — a block mined to a wrong address is lost)\n");
    // A refused address must not reach the settings.
    EXPECT_TRUE(config.addrs.empty());
}

TEST(Flows, AddrCheckStoresAnAcceptedAddressUnderTheNetwork) {
    Config config = two_networks(1);
    // Both networks start with an address, so the test shows that one entry is replaced and the
    // other left alone.
    config.addrs["testnet4"] = "older";
    config.addrs["mainnet"] = kMainAddress;
    Capture err;
    EXPECT_EQ(check_addr_arg(config, std::string(kTestAddress), err.file.get()), std::nullopt);
    EXPECT_EQ(config.addrs.at("testnet4"), kTestAddress);
    EXPECT_EQ(config.addrs.at("mainnet"), kMainAddress);
    EXPECT_EQ(err.text(), "");
}

TEST(Flows, AddrCheckPastTheEndUsesMainnet) {
    Config config = two_networks(5);
    Capture err;
    EXPECT_EQ(check_addr_arg(config, std::string(kMainAddress), err.file.get()), std::nullopt);
    EXPECT_EQ(config.addrs.at("mainnet"), kMainAddress);
}

TEST(Flows, GenaddrTexts) {
    NewKey key{"bcrt1qexample", "cWIF"};
    // genaddr_text only formats: it accepts this placeholder key, and a regtest address under the
    // mainnet heading below. The network is uppercased in the heading but kept as given in the
    // command.
    EXPECT_EQ(genaddr_text("regtest", key, std::string("/cfg/tandrelminer/keys.txt")),
              "── Tandrel · BLAKE2b mining address · REGTEST ──\n"
              "  address : bcrt1qexample\n"
              "  WIF     : cWIF\n"
              "  saved   : /cfg/tandrelminer/keys.txt (0600) — BACK IT UP\n"
              "  mine    : tandrelMiner --network regtest --addr bcrt1qexample --pool "
              "<host:port>\n");
    // No path means the key was not saved, so the warning takes the place of the "saved" line.
    EXPECT_EQ(genaddr_text("mainnet", key, std::nullopt),
              "── Tandrel · BLAKE2b mining address · MAINNET ──\n"
              "  address : bcrt1qexample\n"
              "  WIF     : cWIF\n"
              "  ⚠ could not write keys.txt — SAVE THE WIF ABOVE\n"
              "  mine    : tandrelMiner --network mainnet --addr bcrt1qexample --pool "
              "<host:port>\n");
}

TEST(Flows, GenaddrNotAskedForDoesNothing) {
    Capture out, err;
    EXPECT_EQ(run_genaddr(std::nullopt, out.file.get(), err.file.get()), std::nullopt);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

// The address and WIF lines of a report, in order.
std::pair<std::string, std::string> address_and_wif(const std::string& report) {
    // Returns what follows the label up to the end of its line, so "  address : bcrt1qexample"
    // gives "bcrt1qexample". A missing label gives an empty string, which then fails the address
    // check.
    auto value_of = [&](const std::string& label) {
        std::size_t at = report.find(label);
        if (at == std::string::npos) return std::string();
        at += label.size();
        // Without a newline, find returns npos and the count becomes huge; substr cuts it at the
        // end of the text.
        return report.substr(at, report.find('\n', at) - at);
    };
    return {value_of("  address : "), value_of("  WIF     : ")};
}

TEST(Flows, GenaddrSavesTheKeyAndReportsIt) {
    // Must exist before run_genaddr, so that the key lands in the temporary folder.
    TempConfigHome home;
    Capture out, err;
    EXPECT_EQ(run_genaddr(std::string("regtest"), out.file.get(), err.file.get()), 0);
    EXPECT_EQ(err.text(), "");

    std::string report = out.text();
    // The key is new on each run, so its values are read back from the report and used to rebuild
    // the whole expected text.
    auto [address, wif] = address_and_wif(report);
    EXPECT_TRUE(addr_ok("regtest", address)) << report;
    std::filesystem::path file = home.folder() / "keys.txt";
    EXPECT_EQ(report, genaddr_text("regtest", NewKey{address, wif}, file.string()));

    std::ifstream in(file, std::ios::binary);
    std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // One line per key: network, address and WIF, separated by tabs. Comparing the whole file also
    // shows that nothing else was written.
    EXPECT_EQ(saved, "regtest\t" + address + "\t" + wif + "\n");
}

TEST(Flows, GenaddrStillSucceedsWhenTheKeyFileCannotBeWritten) {
    TempConfigHome home;
    // A regular file where the configuration folder should be makes the write fail whatever the
    // user's permissions, even for root.
    std::filesystem::path blocker = home.root() / "blocker";
    { std::ofstream(blocker) << "x"; }
    home.point_at(blocker);

    Capture out, err;
    // Still 0, because the report itself carries the WIF and tells the user to save it.
    EXPECT_EQ(run_genaddr(std::string("mainnet"), out.file.get(), err.file.get()), 0);
    std::string report = out.text();
    auto [address, wif] = address_and_wif(report);
    EXPECT_TRUE(addr_ok("mainnet", address)) << report;
    EXPECT_EQ(report, genaddr_text("mainnet", NewKey{address, wif}, std::nullopt));
}

}  // namespace

}  // namespace tandrel
