// The persisted settings and their file, config.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tandrel {

struct Stratum {
    std::string name;
    std::string url;  // "host:port", no scheme
    std::string network;
    bool custom = false;

    bool operator==(const Stratum&) const = default;
};

struct AlertCfg {
    bool bell = true;
    bool desktop = true;
    std::string telegram_token;
    std::string telegram_chat;
    std::string webhook_url;
    std::string sound;  // "" or "auto" = chime, "off" or "-" = none, else a command

    bool operator==(const AlertCfg&) const = default;
};

// Field order is the key order of config.json.
struct Config {
    std::vector<Stratum> stratums;  // default_stratums() unless the file says otherwise
    std::size_t selected = 0;
    std::map<std::string, std::string> addrs;  // network text -> payout address
    double donate = 2.0;
    std::optional<std::uint32_t> gpus;
    bool cpu = false;
    std::string worker;
    bool log_file = true;
    std::uint16_t api_port = 0;
    AlertCfg alerts;
    bool auto_update = false;
    std::map<std::size_t, std::string> gpu_pools;  // worker index -> split text
    std::uint32_t sweep_ms = 0;
    std::uint32_t gpu_iter = 0;
    std::uint32_t exit_if_no_share = 0;
    std::string rune;

    bool operator==(const Config&) const = default;
};

// What load_config found; `kept_aside` names the copy of a file that could not
// be read, so start-up can say so in the log once it is open.
struct LoadedConfig {
    Config config;
    std::optional<std::filesystem::path> kept_aside;
};

// The selected stratum's network as stored; "mainnet" when `selected` is past
// the end of the list. An --addr value must belong to it.
std::string selected_network(const Config& config);

std::filesystem::path config_path();
Config default_config();
LoadedConfig load_config();
// Writes config.json through config.json.tmp and a rename; in place only
// where the folder refuses the temporary file while the file itself may be
// written. Either way the file ends readable and writable by its owner only,
// in a folder of mode 0700 when the save had to make it. A failed save leaves
// config.json as it was (but for a write in place that fails half way) and
// says why: the file and the system's reason ("disk full" for no room), a
// file written in place that could not be made owner-only, or text of the
// record that is not valid UTF-8 (such a file would not read back).
Result<> save_config(const Config& config);

// The real rune glyph "ᛞ" when true, the look-alike "⋈" otherwise. Written
// once by start-up (from Config::rune) before any thread exists, read without
// a lock afterwards.
extern bool REAL_RUNE;

}  // namespace tandrel
