// Whatever a pool sends reaches handle_line one line at a time, and what one
// line leaves in the connection shapes how the next is read. Each input is
// taken once as a single line and then cut at its line feeds, as Conn::read
// cuts the stream, on connections with submits still waiting for answers.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.h"
#include "core/locked.h"
#include "core/state.h"
#include "core/text.h"
#include "engine/stratum.h"

using namespace tandrel;

namespace {

constexpr std::uint64_t kShareId = 101;
constexpr std::uint64_t kBlockId = 102;

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_stratum_line: %s\n", what);
    std::abort();
}

bool is_hex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// As Conn::connect leaves it, plus two submits sent: without them every
// submit reply would find nothing to settle. A block accepted on the miner's
// own connection starts an alert thread that outlives the input, and libFuzzer
// then scans the whole heap for a leak after it; nothing of the pool's reaches
// that alert's text, so only the donation connection has a block waiting.
Conn make_conn(bool donate, Instant now) {
    Conn conn;
    conn.login = "bc1qminer.rig1";
    conn.label = donate ? "" : "pool-a";
    conn.donate = donate;
    conn.last_data = now;
    conn.last_job = now;
    conn.next_id = kBlockId;
    conn.pending[kShareId] = PendingSubmit{"00c0ffee", false, 0, now};
    conn.pending[kBlockId] = PendingSubmit{"0badf00d", donate, 840000, now};
    return conn;
}

// What the rest of the miner takes on trust from a connection, whatever
// the pool sent.
void check_conn(const Conn& conn) {
    if (conn.extranonce1) {
        const std::string& en1 = *conn.extranonce1;
        require(en1.size() % 2 == 0 && en1.size() <= 32 && is_hex(en1), "unusable extranonce1");
    }
    require(conn.extranonce2_size <= kMaxExtranonce2Size, "extranonce2 size out of range");
    require(std::isfinite(conn.difficulty), "difficulty not finite");
    require(conn.pending.size() + conn.accepted + conn.rejected <= 2, "a submit was settled twice");
    if (const auto ready = conn.ready()) require(ready->second.size() >= 8, "short job ready");
}

void check_events(const std::vector<StratumEvent>& events) {
    for (const StratumEvent& event : events) {
        if (event.kind == StratumEvent::Kind::Difficulty) {
            require(std::isfinite(event.difficulty) && event.difficulty >= 1e-9,
                    "difficulty event out of range");
            require(event.bits < 64, "share bits beyond 64");
        }
    }
}

void feed(Conn& conn, Locked<Stats>& stats, std::string_view line, Instant now) {
    const std::vector<StratumEvent> events = handle_line(conn, line, now);
    check_events(events);
    apply_events(conn, stats, events);
    check_conn(conn);
}

void feed_lines(bool donate, std::string_view input, Instant start) {
    Conn conn = make_conn(donate, start);
    Locked<Stats> stats;
    Instant now = start;
    for (std::size_t at = 0; at <= input.size();) {
        std::size_t end = input.find('\n', at);
        if (end == std::string_view::npos) end = input.size();
        now += std::chrono::seconds(1);
        feed(conn, stats, input.substr(at, end - at), now);
        at = end + 1;
    }
    // Every line the log got is shown and written as it is.
    for (const std::string& line : stats.lock()->log_ring) {
        require(is_valid_utf8(line), "log line not valid UTF-8");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Instant start{};

    Conn whole = make_conn(false, start);
    Locked<Stats> stats;
    feed(whole, stats, input, start);

    if (input.find('\n') != std::string_view::npos) feed_lines(false, input, start);
    feed_lines(true, input, start);
    return 0;
}
