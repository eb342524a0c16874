/*
 * Speaks the miner's side of stratum, one JSON message per line. Conn::read() sends what is
 * waiting, receives a chunk, cuts it into lines and passes each to handle_line(), which updates
 * the connection and returns events; apply_events() then carries these into Stats under one lock,
 * so parsing never needs Stats. ready() hands the stored extranonce1 and job to the scheduler, and
 * submit() files each queued share under its request id in `pending`, where the pool's reply finds
 * it. Subscribe and authorize use the fixed ids 1 and 2, by which handle() knows their replies.
 * The remaining functions set up sessions, time retries, normalise difficulties and seed
 * extranonce2.
 */
#include "engine/stratum.h"
#include "core/json_fields.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iterator>
#include <thread>

#include "core/tell.h"
#include "core/version.h"
#include "crypto/b2b.h"
#include "crypto/hex.h"
#include "engine/work.h"
#include "platform/thread_start.h"

namespace tandrel {

namespace {

using nlohmann::json;

// The pool's "error" value can be anything; a few hundred bytes tell the
// user what went wrong without letting one reply flood the log.
constexpr std::size_t kMaxErrorText = 256;

json request(std::uint64_t id, std::string_view method, json params) {
    return json{{"id", id}, {"method", method}, {"params", std::move(params)}};
}

std::string user_agent(bool donate) {
    return donate ? fmt::format("TaNDREL-GPU/BLAKE2b-donate/{}", running_version())
                  : fmt::format("TaNDREL-GPU/BLAKE2b/{}", running_version());
}

// One line as a JSON value; nothing for a line that does not parse or nests
// deeper than any stratum message does.
std::optional<json> parse_line(std::string_view line) {
    // Returning false from the callback discards just the nested value, and the rest could still
    // parse as a valid message. The flag makes the whole line fail.
    bool too_deep = false;
    const json::parser_callback_t limit = [&too_deep](int depth, json::parse_event_t, json&) {
        if (depth > kMaxJsonDepth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    json value = json::parse(line, limit, /*allow_exceptions=*/false);
    if (too_deep || value.is_discarded()) return std::nullopt;
    return value;
}

// Only a non-negative integer counts as an id: a float or a number beyond
// 64 bits (which the parser reads as a float) is no id at all.
std::optional<std::uint64_t> message_id(const json& message) {
    return count_at(message, "id");
}

// Cut at a UTF-8 character boundary so the log stays valid text.
std::string clipped(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // The loop steps back over continuation bytes. If a three-byte character fills bytes 255 to
    // 257 and the limit is 256, the cut moves to 255 and the character goes as a whole. The
    // ellipsis is added on top of the limit.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "…";
}

StratumEvent event_of(StratumEvent::Kind kind, std::string text = {}) {
    StratumEvent event;
    event.kind = kind;
    event.text = std::move(text);
    return event;
}

// A size the miner can send: a whole number of bytes from 0 to
// kMaxExtranonce2Size, also when the pool writes it as 4.0.
std::optional<std::uint64_t> extranonce2_size_of(const json& value) {
    if (const auto count = json_count(value)) {
        if (*count <= kMaxExtranonce2Size) return *count;
        return std::nullopt;
    }
    if (!value.is_number_float()) return std::nullopt;
    const double size = value.get<double>();
    // Written as a negation so that NaN, which fails every comparison, is refused too. 4.0 passes
    // as 4, while 4.5 and -1.0 do not.
    if (!(size >= 0) || size > static_cast<double>(kMaxExtranonce2Size) ||
        size != std::floor(size)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
}

void on_subscribe(Conn& conn, const json& result, std::vector<StratumEvent>& events) {
    // Cleared first, so a reply without a usable extranonce1 leaves the connection not ready
    // instead of mining with an old one.
    conn.extranonce1.reset();
    if (result.is_array() && result.size() >= 2 && result[1].is_string()) {
        const auto& text = result[1].get_ref<const std::string&>();
        // Whole bytes, at most 16 of them.
        if (text.size() % 2 == 0 && text.size() <= 32 && is_hex(text)) conn.extranonce1 = text;
    }
    // 8 stands when the reply has no third entry or one that is not a number. A number that cannot
    // be used is different: its text is kept in extranonce2_refused, and ready() then gives no
    // work.
    conn.extranonce2_size = 8;
    conn.extranonce2_refused.reset();
    if (result.is_array() && result.size() >= 3 && result[2].is_number()) {
        if (const auto size = extranonce2_size_of(result[2])) {
            conn.extranonce2_size = *size;
        } else {
            conn.extranonce2_refused = result[2].dump();
        }
    }
    if (conn.donate) return;
    events.push_back(event_of(StratumEvent::Kind::Subscribed, conn.extranonce1.value_or("")));
}

bool well_formed_job(const json& params) {
    // Indexes 1 and 7 are read unchecked, so the caller must have made sure of at least 8 entries;
    // on_notify() does so by testing the size first.
    const json& prevhash = params[1];
    const json& ntime = params[7];
    if (!prevhash.is_string() || !ntime.is_string()) return false;
    const auto& p = prevhash.get_ref<const std::string&>();
    const auto& t = ntime.get_ref<const std::string&>();
    // The prevhash must be exactly 32 bytes of hex, the ntime 1 to 8 whole bytes.
    return p.size() == 64 && is_hex(p) && !t.empty() && t.size() % 2 == 0 && t.size() <= 16 &&
           is_hex(t);
}

void on_notify(Conn& conn, const json& message, Instant now, std::vector<StratumEvent>& events) {
    const auto it = message.find("params");
    if (it == message.end() || !it->is_array()) {
        // A notify without a params array takes the current job away, and ready() has nothing to
        // offer until the next one.
        conn.notify_params.reset();
        conn.last_job = now;
        return;
    }
    const json& params = *it;
    // Fewer than 8 entries is kept but never mined: ready() wants 8.
    if (params.size() < 8 || well_formed_job(params)) {
        // Only a job that can be mined can void the ones before it.
        if (params.size() >= 9 && params[8].is_boolean() && params[8].get<bool>()) ++conn.job_epoch;
        // The epoch was raised just before this, if at all, so make_job() stamps work from these
        // params with the new epoch while jobs built earlier fail job_current().
        conn.notify_params = std::vector<json>(params.begin(), params.end());
        conn.last_job = now;
        return;
    }
    // A malformed job changes neither the stored job nor last_job, so mining goes on with the one
    // before. The flag keeps a pool that repeats such jobs from filling the log.
    if (conn.donate || conn.bad_job_logged) return;
    conn.bad_job_logged = true;
    events.push_back(event_of(StratumEvent::Kind::MalformedJob));
}

void on_set_difficulty(Conn& conn, const json& message, std::vector<StratumEvent>& events) {
    // Missing params, an empty array or a first entry that is not a number all count as difficulty
    // 1.
    double d = 1.0;
    const auto it = message.find("params");
    if (it != message.end() && it->is_array() && !it->empty() && (*it)[0].is_number()) {
        d = (*it)[0].get<double>();
    }
    // The parser refuses numbers that overflow, but a difficulty that is not
    // finite would poison every share test downstream, so it is not taken.
    if (!std::isfinite(d)) d = 1.0;
    // The pool's raw figure is stored and make_job() normalises it for each job; the event below
    // carries the normalised one for display.
    conn.difficulty = d;
    if (conn.donate) return;
    StratumEvent event = event_of(StratumEvent::Kind::Difficulty);
    event.difficulty = normalize_difficulty(d);
    event.bits = share_bits(event.difficulty);
    events.push_back(std::move(event));
}

void on_submit_reply(Conn& conn, std::uint64_t id, const json& message,
                     std::vector<StratumEvent>& events) {
    const auto found = conn.pending.find(id);
    // Unknown ids end here: replies to requests that were not shares, and replies that come after
    // the entry has expired.
    if (found == conn.pending.end()) return;
    StratumEvent event;
    // Moved out before the erase, which destroys the entry.
    event.submit = std::move(found->second);
    conn.pending.erase(found);

    const auto result = message.find("result");
    const auto error = message.find("error");
    if (result != message.end() && result->is_boolean() && result->get<bool>()) {
        // Donation shares are neither counted nor told; only its blocks are.
        if (conn.donate && !event.submit.is_block) return;
        if (!conn.donate) ++conn.accepted;
        event.kind = StratumEvent::Kind::Accepted;
        events.push_back(std::move(event));
        return;
    }
    if (error == message.end() || error->is_null()) return;
    if (!conn.donate) ++conn.rejected;
    event.kind = StratumEvent::Kind::Rejected;
    event.text =
        clipped(error->dump(-1, ' ', false, json::error_handler_t::replace), kMaxErrorText);
    events.push_back(std::move(event));
}

// A refused login would otherwise look like a live link while the pool
// credits nothing; the reason is kept for the session to show.
void on_authorize(Conn& conn, const json& message) {
    const auto result = message.find("result");
    const auto error = message.find("error");
    // An error takes precedence because it carries the reason. {"result":false,"error":null} is a
    // refusal too, with the fixed text. A reply with neither sign leaves the login standing.
    const bool refused_by_error = error != message.end() && !error->is_null();
    const bool refused_by_result =
        result != message.end() && result->is_boolean() && !result->get<bool>();
    if (!refused_by_error && !refused_by_result) return;
    conn.login_refused =
        refused_by_error
            ? clipped(error->dump(-1, ' ', false, json::error_handler_t::replace), kMaxErrorText)
            : std::string("no reason given");
}

void handle(Conn& conn, const json& message, Instant now, std::vector<StratumEvent>& events) {
    if (!message.is_object()) return;
    const std::optional<std::uint64_t> id = message_id(message);
    const auto method_it = message.find("method");
    const std::string method =
        method_it != message.end() && method_it->is_string() ? method_it->get<std::string>() : "";

    // An empty id compares unequal, so messages without an id skip this. An id of 1 without a
    // result, such as an error reply, falls through to the tests below.
    if (id == 1u) {
        const auto result = message.find("result");
        if (result != message.end() && !result->is_null()) {
            on_subscribe(conn, *result, events);
            return;
        }
    }
    // The method must be empty because a pool may number its own messages: a notify that happens
    // to carry id 2 has to reach the branch below.
    if (id == 2u && method.empty()) {
        on_authorize(conn, message);
        return;
    }
    if (method == "mining.notify") {
        on_notify(conn, message, now, events);
    } else if (method == "mining.set_difficulty") {
        on_set_difficulty(conn, message, events);
    } else if (id) {
        // Replies to authorize and suggest_difficulty, and requests from the
        // pool, find nothing pending and fall through here harmlessly.
        on_submit_reply(conn, *id, message, events);
    }
}

std::atomic<std::uint64_t> seed_counter{0};

}  // namespace

std::optional<Conn> Conn::connect(std::string_view url, std::string_view login, bool donate,
                                  Instant now) {
    // This blocks for up to kConnectTimeout, which is why connect_in_background() runs it on a
    // thread of its own.
    auto stream = platform::tcp_connect(url, kConnectTimeout);
    if (!stream) return std::nullopt;

    Conn conn;
    conn.stream = std::move(*stream);
    conn.login = std::string(login);
    // Each connection starts extranonce2 from its own seed, so connections to the same pool are
    // very unlikely to walk the same values.
    conn.en2 = next_en2_seed();
    conn.last_data = now;
    conn.last_job = now;
    conn.donate = donate;
    // Sent together without waiting: the pool answers them in order.
    send(conn, request(1, "mining.subscribe", json::array({user_agent(donate)})), false, now);
    // Share ids come from ++next_id in submit(), so that counter must stay clear of the ids 1 to 3
    // used here; a share with id 1 or 2 would have its reply taken for a subscribe or a login.
    send(conn, request(2, "mining.authorize", json::array({conn.login, "x"})), false, now);
    send(conn, request(3, "mining.suggest_difficulty", json::array({1})), false, now);
    return conn;
}

PendingConnect connect_in_background(std::string_view url, std::string_view login, bool donate,
                                     Instant now) {
    // The url and login are copied into strings below, since the caller's views may be gone before
    // the thread reads them. `now` is the instant of the request, so last_data and last_job of the
    // new connection also count the time spent connecting.
    auto [tx, rx] = platform::make_channel<std::optional<Conn>>();
    // Without a thread the sender goes unrun: the channel is closed, which
    // the engine takes as a failed attempt.
    (void)platform::start_detached(
        [tx = std::move(tx), url = std::string(url), login = std::string(login), donate,
         now]() mutable { tx.send(Conn::connect(url, login, donate, now)); });
    // The explicit move is needed: rx is a structured binding, which a return statement does not
    // move by itself.
    return std::move(rx);
}

std::vector<StratumEvent> handle_line(Conn& conn, std::string_view line, Instant now) {
    std::vector<StratumEvent> events;
    if (const auto value = parse_line(line)) handle(conn, *value, now, events);
    return events;
}

Pumped Conn::read(Instant now) {
    // Flushed on each read, so lines the socket could not take earlier go out even when nothing
    // new is sent.
    flush(stream, out);
    Pumped pumped;
    std::array<char, 8192> chunk;
    // One receive of at most 8192 bytes per call; whatever is left in the socket waits for the
    // next one.
    const platform::IoResult got = platform::recv_some(stream, chunk);
    switch (got.status) {
        case platform::IoStatus::Done:
            buf.append(chunk.data(), got.bytes);
            last_data = now;
            break;
        case platform::IoStatus::WouldBlock:
        case platform::IoStatus::Interrupted:  // nothing read; the next pump tries again
            break;
        case platform::IoStatus::Closed:
        case platform::IoStatus::Failed:
            // Whole lines from earlier reads were handled then, so buf holds at most the start of
            // a line that will not be finished.
            pumped.alive = false;
            return pumped;
    }

    std::size_t start = 0;
    // For "a\nb\nc" the loop handles "a" and "b" and leaves start at 4, so the erase below keeps
    // "c" for the next chunk to complete. The lines are views into buf, so buf must not change
    // until the loop is done.
    for (std::size_t end; (end = buf.find('\n', start)) != std::string::npos; start = end + 1) {
        auto events = handle_line(*this, std::string_view(buf).substr(start, end - start), now);
        std::move(events.begin(), events.end(), std::back_inserter(pumped.events));
    }
    buf.erase(0, start);

    // Checked after the whole lines are gone, so many short lines in one chunk do not count, just
    // the unfinished rest. The event explains the drop in the log.
    if (buf.size() > kMaxLineBytes) {
        pumped.events.push_back(event_of(StratumEvent::Kind::LineTooLong));
        pumped.alive = false;
        return pumped;
    }

    // Shares the pool never answers would otherwise pile up for as long as the connection lives.
    std::erase_if(pending,
                  [now](const auto& entry) { return now - entry.second.sent >= kPendingExpiry; });
    return pumped;
}

void apply_events(const Conn& conn, Locked<Stats>& stats, const std::vector<StratumEvent>& events) {
    if (events.empty()) return;
    const std::string on = conn.label.empty() ? "" : fmt::format(" on {}", conn.label);
    // One lock for the whole batch keeps its counters and log lines together for other readers of
    // Stats.
    auto s = stats.lock();
    for (const StratumEvent& event : events) {
        const PendingSubmit& sent = event.submit;
        const std::string height = sent.height != 0 ? fmt::format("height {} ", sent.height) : "";
        switch (event.kind) {
            case StratumEvent::Kind::Subscribed:
                s->logline(fmt::format("subscribed · extranonce1={}", event.text));
                break;
            case StratumEvent::Kind::Difficulty:
                s->difficulty = event.difficulty;
                s->share_bits = event.bits;
                s->logline(fmt::format("difficulty set · bits={}", event.bits));
                break;
            case StratumEvent::Kind::MalformedJob:
                s->logline("✗ the pool sent a malformed job (prevhash / ntime not hex) — ignored");
                break;
            case StratumEvent::Kind::LineTooLong:
                s->logline("✗ the pool sent a line longer than 1 MiB — dropping the connection");
                break;
            case StratumEvent::Kind::Accepted:
                if (conn.donate) {
                    // Raised before use, so the first block is #1. A donation block leaves
                    // shares_accepted and blocks untouched, and the break skips the user's
                    // counters below.
                    const std::uint64_t n = ++s->donation_blocks;
                    s->logline(
                        fmt::format("💚 donation BLOCK {}(#{}) → developer · thank you! · nonce {}",
                                    height, n, sent.nonce));
                    break;
                }
                ++s->shares_accepted;
                // A block is an accepted share too and has been counted as one above; here it adds
                // to `blocks` and raises an alert instead of the plain log line.
                if (sent.is_block) {
                    const std::uint64_t n = ++s->blocks;
                    s->logline(
                        fmt::format("🎉 BLOCK FOUND {}(#{}){}  paid to your address · nonce {}",
                                    height, n, on, sent.nonce));
                    tell(*s, alert_note("🎉 BLOCK FOUND",
                                        fmt::format("{}block #{} this session{} · paid to {}",
                                                    height, n, on, s->address),
                                        true));
                } else {
                    s->logline(fmt::format("✓ share accepted (#{}){} · nonce {}",
                                           s->shares_accepted, on, sent.nonce));
                }
                break;
            case StratumEvent::Kind::Rejected:
                // A refused donation share is logged but left out of the user's count.
                if (!conn.donate) ++s->shares_rejected;
                s->logline(fmt::format("✗ {}rejected ({})  nonce {}",
                                       conn.donate ? "donation " : "", event.text, sent.nonce));
                break;
        }
    }
}

bool Conn::pump(Locked<Stats>& stats, Instant now) {
    Pumped pumped = read(now);
    // Applied even when the connection has just died, so events such as an overlong line still
    // reach the log.
    apply_events(*this, stats, pumped.events);
    return pumped.alive;
}

std::optional<std::pair<std::string, std::vector<nlohmann::json>>> Conn::ready() const {
    if (extranonce2_refused) return std::nullopt;
    // With 8 entries, on_notify() has already checked prevhash and ntime, so callers may rely on
    // both being hex text.
    if (!extranonce1 || !notify_params || notify_params->size() < 8) return std::nullopt;
    // Both are copies, so a later notify cannot alter work that is being built from them.
    return std::make_pair(*extranonce1, *notify_params);
}

void Session::drop_conn(bool failed, Instant now) {
    conn.reset();
    if (failed) {
        // The wait is taken from the count before this failure, so the first failure in a row
        // waits 3 s and not 6.
        const std::uint32_t n = fails;
        fails = n + 1;
        retry_at = now + std::chrono::seconds(backoff_secs(n));
    } else {
        fails = 0;
        retry_at = now;
    }
}

std::uint64_t backoff_secs(std::uint32_t fails) {
    // Gives 3, 6, 12, 24 and 48 s for 0 to 4 earlier failures and stays at 48 from then on; the
    // cap also keeps the shift in range however large the count grows.
    return std::uint64_t{3} << std::min<std::uint32_t>(fails, 4);
}

Session make_session(std::string url, std::string name, std::vector<std::size_t> workers,
                     std::vector<double> weights, Instant now) {
    Session session;
    // Must run before the two moves below, which leave url and name without their text.
    session.mode = pool_mode(url, name);
    session.url = std::move(url);
    session.name = std::move(name);
    session.workers = std::move(workers);
    session.weights = std::move(weights);
    // Due at once, so the first attempt does not wait. The other instants start from now as well,
    // so that ages and gaps are not measured from the clock's zero.
    session.retry_at = now;
    session.connected_at = now;
    session.prevhash_at = now;
    session.epoch_at = now;
    session.checked_at = now;
    return session;
}

bool send(Conn& conn, const nlohmann::json& value, bool share, Instant now) {
    // Texts that reach a request come from the pool's own JSON or from our
    // grinders; a stray invalid byte is replaced rather than thrown.
    std::string line = value.dump(-1, ' ', false, json::error_handler_t::replace);
    line.push_back('\n');
    // Queued behind whatever still waits and then flushed, which keeps the lines in order. True
    // means the line was queued, not that the socket has taken it.
    const bool queued = queue_line(conn.out, std::move(line), share, now);
    flush(conn.stream, conn.out);
    return queued;
}

std::uint64_t submit(Conn& conn, std::string_view job_id, std::string_view extranonce2,
                     std::string_view ntime, std::string_view nonce, std::string_view param5,
                     bool is_block, std::uint64_t height, Instant now) {
    const std::uint64_t id = ++conn.next_id;
    const bool sent =
        send(conn,
             request(id, "mining.submit",
                     json::array({conn.login, job_id, extranonce2, ntime, nonce, param5})),
             true, now);
    // A line that found no room is never answered, so it gets no entry; the outbox has counted it
    // as refused. The id is used up and returned either way.
    if (sent) conn.pending[id] = PendingSubmit{std::string(nonce), is_block, height, now};
    return id;
}

double normalize_difficulty(double difficulty) {
    if (!std::isfinite(difficulty)) return 1.0;
    // 16383.75 comes out as about 16384 and 0.9999999 as about 1.000015; both lie within 0.01 of a
    // whole number and give 16384 and 1.
    const double x = difficulty * 65536.0 / 65535.0;
    const double r = std::round(x);  // halves away from zero
    // The snap is for pools that mean a whole number and send 0.9999999 or
    // 16383.75; below 1 a pool means the number it sends, however small. A
    // difficulty of 0 or less is none at all and counts as 1, as it always has.
    if (std::fabs(x - r) < 0.01 && (r >= 1.0 || difficulty <= 0)) return std::max(r, 1.0);
    // Without a snap the pool's own figure is returned, not the scaled one: 2.5 stays 2.5 and
    // 0.001 stays 0.001. The floor keeps the result above zero.
    return std::max(difficulty, 1e-9);
}

std::uint64_t en2_seed(unsigned __int128 unix_nanos, std::uint32_t pid, std::uint64_t counter) {
    // Time, process id and counter fill 16 + 4 + 8 = 28 bytes, lowest byte first. Shifting the
    // bytes out one by one makes the seed independent of the machine's byte order.
    std::array<std::uint8_t, 28> input{};
    for (std::size_t i = 0; i < 16; ++i)
        input[i] = static_cast<std::uint8_t>(unix_nanos >> (8 * i));
    for (std::size_t i = 0; i < 4; ++i) input[16 + i] = static_cast<std::uint8_t>(pid >> (8 * i));
    for (std::size_t i = 0; i < 8; ++i)
        input[20 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    const Digest32 digest = b2b(input);
    std::uint64_t seed = 0;
    // The first 8 bytes of the digest become the seed, again lowest byte first.
    for (std::size_t i = 0; i < 8; ++i) seed |= std::uint64_t{digest[i]} << (8 * i);
    return seed;
}

std::uint64_t next_en2_seed() {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // A clock set before 1970 gives a negative count, which would turn into a huge number when
    // made unsigned; it counts as 0 instead.
    const unsigned __int128 nanos =
        since_epoch > 0 ? static_cast<unsigned __int128>(since_epoch) : 0;
    // The atomic step gives connects on different threads different counters, so their hash inputs
    // differ even when the clock reads the same.
    const std::uint64_t counter = seed_counter.fetch_add(1);
    return en2_seed(nanos, static_cast<std::uint32_t>(::getpid()), counter);
}

}  // namespace tandrel
