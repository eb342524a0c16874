// The three records of a running miner: App (main thread only), Stats (live,
// shared by every long-lived thread) and Target (what the engine mines).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/alert_queue.h"
#include "core/config.h"
#include "core/instant.h"
#include "core/locked.h"
#include "core/pool_types.h"

namespace tandrel {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using LogFile = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::size_t kLogRingLines = 300;

// One row of Stats.groups: what the UI and the API show of one stratum
// session of the engine's current plan. Rows are found by `pool`.
struct SessionView {
    std::string name;
    std::string pool;  // host:port
    std::vector<std::size_t> workers;
    std::vector<double> weights;  // percent, parallel to workers
    std::string error;            // one-line trouble note; empty when fine
    double hashrate_ghs = 0;
    std::uint64_t shares_accepted = 0;
    std::uint64_t shares_rejected = 0;
    double difficulty = 0;  // normalised share difficulty of the live connection
    bool connected = false;
    bool wrong_algo = false;
    PoolMode mode = PoolMode::Quivel;

    bool operator==(const SessionView&) const = default;
};

// The log file, behind a lock of its own. Stats::logline queues each row
// under the Stats lock, so rows queue in the order of the logline calls; they
// reach the file once that lock is let go.
struct LogSink {
    LogFile file;                  // "miner.log" open for appending
    std::deque<std::string> rows;  // queued, not yet written
};

// Writes and flushes every queued row, oldest first. A failed write loses
// the row from the file only; the ring keeps it.
void write_log_rows(Locked<LogSink>& sink);

// What a holder of the Stats lock left to do once it is let go: the log rows
// to write and the alert sender to start.
struct StatsDeferred {
    std::shared_ptr<Locked<LogSink>> log;
    std::shared_ptr<Locked<AlertQueue>> alerts;

    void run();
};

struct Stats {
    std::shared_ptr<Locked<LogSink>> log_sink;  // null = no log file
    bool log_rows_queued = false;               // since the lock was last let go
    // Alerts waiting for their slow deliveries; copies of the record share it.
    std::shared_ptr<Locked<AlertQueue>> alert_queue = std::make_shared<Locked<AlertQueue>>();
    bool alerts_queued = false;  // since the lock was last let go
    std::string pool;
    std::string address;
    std::vector<double> worker_ghs;
    std::vector<std::string> worker_names;
    std::deque<std::uint64_t> hashrate_history;  // units of 0.01 GH/s
    std::deque<std::string> log_ring;
    std::string network;
    std::string latest_version;
    std::vector<bool> worker_offline;
    std::vector<std::string> flapping_gpus;
    std::string pool_name;
    std::vector<SessionView> groups;  // one per session of the engine's plan
    std::vector<PoolMode> pool_modes;
    std::string worker;
    AlertCfg alerts;
    std::optional<PellixInfo> pellix;
    std::optional<RotavenInfo> rotaven;
    std::optional<OrvantsInfo> orvants;
    std::optional<Instant> first_connect;
    std::optional<Instant> engine_tick;
    double donate_pct = 0;
    std::uint64_t donation_blocks = 0;
    double difficulty = 0;
    double best_share_diff = 0;
    std::uint64_t blocks = 0;
    std::uint64_t shares_accepted = 0;
    std::uint64_t shares_rejected = 0;
    double hashrate_ghs = 0;
    std::uint64_t log_seq = 0;
    std::uint64_t net_miners = 0;
    double net_hashrate_ghs = 0;
    std::uint64_t net_height = 0;
    double net_difficulty = 0;
    double balance_btc = 0;
    double balance_spendable_btc = 0;
    double balance_immature_btc = 0;
    std::uint64_t maturity_depth = 0;
    std::uint64_t activation_height = 0;
    std::uint64_t blocks_until_activation = 0;
    std::size_t stuck_gpus = 0;
    std::size_t view_group = 0;
    std::uint64_t alerts_sent = 0;
    std::uint32_t share_bits = 0;
    std::uint32_t job_nbits = 0;
    bool connected = false;
    bool net_ok = false;
    bool balance_known = false;
    bool paused = false;
    bool update_available = false;
    bool wrong_algo = false;
    bool overview = false;
    std::optional<bool> blake2b_active;
    PoolMode mode = PoolMode::Quivel;
    std::uint8_t bell_pending = 0;

    // The one logging call of the program. Call with the Stats lock held:
    // the file gets the line once the lock is let go.
    void logline(const std::string& line);
    // Lines logged since `cursor` (at most the ring's 300), oldest first.
    std::vector<std::string> log_since(std::uint64_t& cursor) const;
    // Hands over what must wait for the lock to be let go (see Locked).
    StatsDeferred take_deferred();
};

// A copy of the whole record taken in one short lock, for readers that then
// format or write with no lock held.
Stats snapshot(Locked<Stats>& stats);

// The group in view: Stats.view_group and Stats.overview say which row of
// `groups` the header and MINE show, and pool, pool_name, connected,
// wrong_algo and mode carry that group's own, so that no reader looks it up.
// The engine's turn (the session in view) and the g key (the group it moves
// to) both write them here.
void show_group(Stats& stats, const SessionView& group);
// No session to show (no plan yet, or no address to mine for): not
// connected; the pool and its name stay as they were.
void show_no_group(Stats& stats);

struct AssignItem {
    std::string url;
    std::string name;
    double weight = 0;  // percent

    bool operator==(const AssignItem&) const = default;
};

struct Target {
    std::string url;
    std::string name;
    std::string address;
    std::string worker;
    std::string network;  // as stored in the stratum, not normalised
    std::map<std::size_t, std::vector<AssignItem>> assign;
    double donate_pct = 0;
};

// The tab shown; this is the tab bar's order and the order of the Tab key.
enum class Tab : std::uint8_t { Mine, Data, Stratums, Learn, Network, Setup, Help, Rig };
constexpr std::size_t kTabCount = 8;

// Which footer prompt is open (App.input_mode; no prompt = nullopt).
enum class InputMode : std::uint8_t { NewStratum, Address, Worker, Telegram, Gateway };

struct App {
    Config config;
    std::string input;
    std::string status;
    std::optional<Instant> apply_pending;
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    std::size_t cursor = 0;
    std::size_t learn_page = 0;
    std::size_t scroll = 0;
    std::size_t rig_row = 0;
    std::size_t rig_col = 0;
    bool update_confirm = false;
    bool connect_after_edit = false;
    bool update_requested = false;
    std::optional<InputMode> input_mode;
    std::size_t input_cursor = 0;  // byte offset in `input`, on a character boundary
    Tab tab = Tab::Mine;

    // Network of the selected stratum; "mainnet" when the selection is past the end.
    std::string network() const;
    // Payout address stored under exactly that network text, or "".
    std::string addr() const;
};

using SharedStats = Shared<Stats>;
using SharedTarget = Shared<Target>;

// Whole seconds since 1970 by the system clock; 0 when it reads earlier.
std::int64_t unix_now();

// "YYYY-MM-DD HH:MM:SS" in UTC for whole seconds since 1970 (negative = 0).
std::string log_timestamp(std::int64_t unix_seconds);

// Opens "miner.log" beside config.json, moving a file of more than
// 5,000,000 bytes aside to "miner.log.1" first. Null when it cannot be opened.
LogFile open_log(const std::filesystem::path& config_file);

// A log sink for Stats::log_sink writing to `file`; null when `file` is null.
std::shared_ptr<Locked<LogSink>> make_log_sink(LogFile file);

}  // namespace tandrel
