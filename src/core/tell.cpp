#include "core/tell.h"

#include <fmt/format.h>

#include <algorithm>

namespace tandrel {

void alert_sfx(Stats& stats, const std::string& title, const std::string& body, bool is_block) {
    stats.logline(fmt::format("🔔 {} — {}", title, body));
    ++stats.alerts_sent;
    if (stats.alerts.bell) {
        const unsigned add = is_block ? 3 : 1;
        stats.bell_pending = static_cast<std::uint8_t>(std::min(stats.bell_pending + add, 255u));
    }

    // The sender gets copies so later settings changes cannot reach it and it
    // never needs the Stats lock; it starts once the lock is let go. Past the
    // queue's cap an alert is only logged, and the first one turned away says
    // so.
    Queued queued;
    {
        auto queue = stats.alert_queue->lock();
        queued = queue_alert(*queue, {stats.alerts, title, body, is_block, queue->send});
    }
    if (queued == Queued::Yes) stats.alerts_queued = true;
    if (queued == Queued::FirstTurnedAway) {
        stats.logline(fmt::format(
            "⚠ alert queue full — {} alerts wait to be sent; new ones are only logged until it "
            "empties",
            kAlertQueueCap));
    }
}

void tell(Stats& stats, const Note& note) {
    if (note.alert.empty()) {
        stats.logline(note.text);
    } else {
        alert_sfx(stats, note.alert, note.text, note.block);
    }
}

void tell(Stats& stats, std::span<const Note> notes) {
    for (const Note& note : notes) tell(stats, note);
}

}  // namespace tandrel
