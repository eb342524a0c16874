/*
 * Keeps a connection's unsent bytes in one string and feeds the socket from its front. Queueing
 * appends a line and notes where a share ends; flush() sends and tells took() how much went, and
 * took() shifts those ends so they stay offsets into what is left.
 */
#include "engine/outbox.h"

#include <algorithm>

namespace tandrel {

bool queue_line(Outbox& out, std::string line, bool share, Instant now) {
    // The inner min keeps the subtraction from wrapping below zero. With 65,000 of the 65,536
    // bytes in use, a line of 536 bytes fits and one of 537 is refused.
    if (line.size() > kMaxOutboxBytes - std::min(out.bytes.size(), kMaxOutboxBytes)) {
        if (share) ++out.refused_shares;
        return false;
    }
    if (out.bytes.empty()) out.waiting_since = now;
    out.bytes += line;
    if (share) out.share_ends.push_back(out.bytes.size());
    return true;
}

void took(Outbox& out, std::size_t n) {
    n = std::min(n, out.bytes.size());
    out.bytes.erase(0, n);
    while (!out.share_ends.empty() && out.share_ends.front() <= n) out.share_ends.pop_front();
    for (std::size_t& end : out.share_ends) end -= n;
    if (out.bytes.empty()) out.waiting_since.reset();
}

bool outbox_stuck(const Outbox& out, Instant now) {
    return out.waiting_since && now - *out.waiting_since > kOutboxStuckLimit;
}

std::uint64_t unsent_shares(const Outbox& out) {
    return out.share_ends.size() + out.refused_shares;
}

void flush(const platform::Socket& socket, Outbox& out) {
    while (!out.bytes.empty()) {
        const platform::IoResult put = platform::send_some(socket, out.bytes);
        switch (put.status) {
            case platform::IoStatus::Done:
                took(out, put.bytes);
                break;
            case platform::IoStatus::Interrupted:
                break;
            case platform::IoStatus::WouldBlock:
            case platform::IoStatus::Closed:
            case platform::IoStatus::Failed:
                return;
        }
    }
}

}  // namespace tandrel
