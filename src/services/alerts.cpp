#include "services/alerts.h"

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
    // never needs the Stats lock; it starts once the lock is let go.
    stats.alert_outbox.push_back({stats.alerts, title, body, is_block, &send_alert});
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

void send_alert(AlertCfg cfg, std::string title, std::string body, bool is_block) {
    // Sound, Telegram and webhook deliveries go here, in that order.
    (void)cfg;
    (void)title;
    (void)body;
    (void)is_block;
}

}  // namespace tandrel
