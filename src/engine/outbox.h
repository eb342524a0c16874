// The lines a connection has for its pool, waiting for the socket to take
// them. The engine never waits on a send: the socket takes what it can each
// time it is flushed, and the rest waits here, whole lines in order. A pool
// that stops reading fills it; the engine then gives the connection up
// rather than hold up every other pool and every worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/instant.h"
#include "platform/tcp.h"

namespace tandrel {

// Room for a few hundred shares: far more than a pool that reads ever lets
// pile up behind the socket's own buffer.
inline constexpr std::size_t kMaxOutboxBytes = std::size_t{64} << 10;
// Lines that have waited longer than this without the socket ever emptying
// the outbox mean that the pool has stopped reading.
inline constexpr std::chrono::seconds kOutboxStuckLimit{5};

struct Outbox {
    // Whole lines, each with its line feed; the socket may have taken the
    // front of the first one already, and the rest of it goes next, so the
    // pool never reads part of a line followed by another.
    std::string bytes;
    // Where the line of each share still here ends in `bytes`, in order.
    std::deque<std::size_t> share_ends;
    // Shares that found no room and were never queued.
    std::uint64_t refused_shares = 0;
    // Since when bytes have waited without the outbox emptying.
    std::optional<Instant> waiting_since;
};

// Queues one whole line (its line feed included) when it fits within
// kMaxOutboxBytes; otherwise nothing of it is queued and false comes back.
// `share` marks a mining.submit, counted while it waits or when refused.
bool queue_line(Outbox& out, std::string line, bool share, Instant now);

// The socket took the first `n` bytes.
void took(Outbox& out, std::size_t n);

// Whether the pool has stopped reading: bytes have waited longer than
// kOutboxStuckLimit without the outbox emptying.
bool outbox_stuck(const Outbox& out, Instant now);

// The shares this outbox never got onto the wire: those whose lines still
// wait here, a line begun included, and those refused for want of room.
std::uint64_t unsent_shares(const Outbox& out);

// Gives the socket as much as it takes now, without waiting. Errors are left
// to the next receive, which finds a dead connection.
void flush(const platform::Socket& socket, Outbox& out);

}  // namespace tandrel
