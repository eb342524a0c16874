// The miner's side of the stratum (SV1) dialogue over plain TCP: one Conn per
// live pool connection and one Session per pool of the engine's plan. All
// reading and writing is non-blocking and driven by the engine thread; every
// decision that depends on time takes the current instant from the caller.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/locked.h"
#include "core/pool_mode.h"
#include "core/state.h"
#include "engine/nonce_ledger.h"
#include "engine/outbox.h"
#include "platform/channel.h"
#include "platform/tcp.h"

namespace tandrel {

// Per address tried by Conn::connect.
inline constexpr std::chrono::seconds kConnectTimeout{8};
// A submit without an answer after this long is forgotten, uncounted.
inline constexpr std::chrono::seconds kPendingExpiry{120};
// A pool that sends more than this without a line feed is treated as dead:
// no stratum message comes near it, and the buffer must not grow without end.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
// Deeper JSON than this is no stratum message; refusing it keeps the
// recursive copies and writes of the JSON library off a hostile input.
inline constexpr int kMaxJsonDepth = 64;
// The largest extranonce2 size the miner sends. Real pools use 4 to 8 bytes,
// and the size is allocated for every job built; a pool that asks for more
// is not mined on (Conn::extranonce2_refused).
inline constexpr std::uint64_t kMaxExtranonce2Size = 32;

struct PendingSubmit {
    std::string nonce;
    bool is_block = false;
    std::uint64_t height = 0;  // chain height at send time; 0 = unknown
    Instant sent{};
};

// What one message from the pool meant. The parser gives these and changes
// only its connection; apply_events turns them into counters, log lines and
// alerts in one Stats lock.
struct StratumEvent {
    enum class Kind {
        Subscribed,    // text: the extranonce1, empty when unusable
        Difficulty,    // difficulty (normalised) and bits
        MalformedJob,  // the first one of the connection
        Accepted,      // submit: what was sent
        Rejected,      // submit, and text: the pool's error, clipped
        LineTooLong,   // the connection is dead
    };
    Kind kind = Kind::Subscribed;
    std::string text;
    double difficulty = 0;
    std::uint32_t bits = 0;
    PendingSubmit submit;
};

// One pump's reading: false `alive` means the connection must be dropped.
struct Pumped {
    bool alive = true;
    std::vector<StratumEvent> events;
};

struct Conn {
    platform::Socket stream;  // connected, non-blocking
    std::string buf;          // received bytes not yet cut into lines
    std::string login;        // mining.authorize user, first mining.submit parameter
    std::string label;        // stratum name in share lines when the plan has 2+ sessions
    std::optional<std::string> extranonce1;  // hex, either case
    std::uint64_t extranonce2_size = 8;
    std::uint64_t en2 = 0;  // extranonce2 counter, advanced by build_work
    std::optional<std::vector<nlohmann::json>> notify_params;  // latest accepted notify
    double difficulty = 1.0;                                   // raw, as the pool last sent it
    // Counts the notifies that void every earlier job (clean_jobs true):
    // a job made under an older count is stale even if its prevhash holds.
    std::uint64_t job_epoch = 0;
    // The pool's reason, once it refused mining.authorize; the session step
    // takes it to tell the user.
    std::optional<std::string> login_refused;
    // The extranonce2 size of the subscribe reply, as the pool wrote it, when
    // the miner cannot send extranonce2 of that size (more than
    // kMaxExtranonce2Size bytes, negative or fractional): every share would
    // go out with the wrong length, so ready() gives no job. The session step
    // tells the user once (extranonce2_told).
    std::optional<std::string> extranonce2_refused;
    bool extranonce2_told = false;
    std::uint64_t next_id = 100;
    std::map<std::uint64_t, PendingSubmit> pending;  // by submit id
    std::uint64_t accepted = 0;
    std::uint64_t rejected = 0;
    Instant last_data{};  // last received bytes
    Instant last_job{};   // last notify that changed notify_params
    bool donate = false;  // the donation connection
    bool bad_job_logged = false;
    NonceLedger ledger;  // what the current job's work roots have had searched and sent
    Outbox out;          // lines the socket has not taken yet

    // Resolves and connects `url` (host:port), sends subscribe, authorize and
    // suggest_difficulty through the outbox, and seeds `en2`. `now` becomes
    // last_data and last_job. Nothing when the name does not resolve or no
    // address accepts.
    static std::optional<Conn> connect(std::string_view url, std::string_view login, bool donate,
                                       Instant now);

    // Gives the socket what it takes of the outbox, then one non-blocking
    // receive, then every complete line handled in order (handle_line) and
    // the expired submits forgotten. Nothing here waits.
    Pumped read(Instant now);

    // read, then apply_events: false means the connection is dead and must be
    // dropped.
    bool pump(Locked<Stats>& stats, Instant now);

    // (extranonce1, notify params) copies, present once both a usable
    // extranonce1 and a notify of at least 8 entries have arrived, unless
    // the pool asked for an extranonce2 size the miner cannot send.
    std::optional<std::pair<std::string, std::vector<nlohmann::json>>> ready() const;
};

// A connect attempt under way on a thread of its own: its one result, the
// connection or nothing, comes through this channel. Dropping it abandons
// the attempt, and a connection that still comes is closed.
using PendingConnect = platform::Receiver<std::optional<Conn>>;

// Starts Conn::connect on a thread of its own and returns at once, so that
// neither the name resolution nor the connect holds up the caller. When no
// thread can be had, the attempt ends at once without a connection.
PendingConnect connect_in_background(std::string_view url, std::string_view login, bool donate,
                                     Instant now);

// A connect attempt under way, with what the connection it may bring was
// opened with: only a session that would log in the same way can take it
// over.
struct ConnectAttempt {
    std::string url;
    std::string login;
    bool donate = false;
    PendingConnect result;
};

struct Session {
    std::string url;   // host:port
    std::string name;  // stratum display name
    std::vector<std::size_t> workers;
    std::vector<double> weights;  // percent, parallel to workers
    std::string last_prevhash;
    std::optional<Conn> conn;
    std::optional<ConnectAttempt> connecting;  // while an attempt is under way
    Instant retry_at{};
    Instant connected_at{};
    Instant prevhash_at{};
    Instant checked_at{};
    double job_interval = 30.0;  // seconds
    // The job epoch (Conn::job_epoch) of the last job mined on the current
    // connection, nothing before its first, and when it last changed; and
    // the running average of the seconds between jobs that void the work
    // before them (clean_jobs), whatever their prevhash.
    std::optional<std::uint64_t> last_epoch;
    Instant epoch_at{};
    double clean_interval = 30.0;
    double hashrate_ghs = 0;
    double grind_secs = 0;
    std::uint32_t fails = 0;
    bool work_warned = false;
    bool sha256_seen = false;
    bool placeholder_warned = false;
    bool retired_warned = false;
    PoolMode mode = PoolMode::Custom;

    // Drops the connection (the pool sees it close). After a failure the next
    // connect waits 3, 6, 12, 24, then 48 s; otherwise it may happen at once
    // and the failure count starts over.
    void drop_conn(bool failed, Instant now);
};

// Wait before the next connect after `fails` failures in a row: 3, 6, 12, 24,
// then 48 s.
std::uint64_t backoff_secs(std::uint32_t fails);

// One line from the pool (without its line feed): the connection's state
// moves on and the events say what the user must be told or counted. A line
// that is not JSON, nests too deep or is no message gives nothing.
std::vector<StratumEvent> handle_line(Conn& conn, std::string_view line, Instant now);

// The events of one connection into Stats, in order, under one lock: the
// share counters, the difficulty, the log lines and the block alert.
void apply_events(const Conn& conn, Locked<Stats>& stats, const std::vector<StratumEvent>& events);

// A session with every instant at `now` and its mode from pool_mode.
Session make_session(std::string url, std::string name, std::vector<std::size_t> workers,
                     std::vector<double> weights, Instant now);

// Queues one JSON value as one compact line (keys sorted) in the outbox and
// gives the socket what it takes now; never waits. False when the outbox had
// no room: nothing of the line was queued. `share` marks a mining.submit.
bool send(Conn& conn, const nlohmann::json& value, bool share, Instant now);

// Sends one mining.submit with the id next_id + 1 and remembers it as
// pending until its answer (or kPendingExpiry). Returns the id used. A share
// that finds the outbox full is not sent and not pending: the pool has
// stopped reading, and the connection is about to be given up.
std::uint64_t submit(Conn& conn, std::string_view job_id, std::string_view extranonce2,
                     std::string_view ntime, std::string_view nonce, std::string_view param5,
                     bool is_block, std::uint64_t height, Instant now);

// The share difficulty as the miner uses it: a pool difficulty that is a
// whole number of 1 or more on the 0xffff-based scale (within 0.01) becomes
// that whole number; any other stays as sent, at least 1e-9, so 0.002 is
// mined as 0.002. A value that is not finite, and 0 or a negative whole
// number, counts as 1. Its bits are share_bits (engine/work.h).
double normalize_difficulty(double difficulty);

// The first 8 bytes (little-endian) of BLAKE2b-256 over the wall-clock
// nanoseconds (u128 LE), the process id (u32 LE) and a counter (u64 LE).
std::uint64_t en2_seed(unsigned __int128 unix_nanos, std::uint32_t pid, std::uint64_t counter);
// en2_seed of this instant, this process and the next value of a process-wide
// counter, so two connections opened in the same nanosecond still differ.
std::uint64_t next_en2_seed();

}  // namespace tandrel
