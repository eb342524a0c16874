#include "services/alerts.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

namespace {

std::atomic<std::uint64_t> senders_started{0};

}  // namespace

void alert_sfx(Stats& stats, const std::string& title, const std::string& body, bool is_block) {
    stats.logline(fmt::format("🔔 {} — {}", title, body));
    ++stats.alerts_sent;
    if (stats.alerts.bell) {
        const unsigned add = is_block ? 3 : 1;
        stats.bell_pending = static_cast<std::uint8_t>(std::min(stats.bell_pending + add, 255u));
    }

    // The sender gets copies so later settings changes cannot reach it and it
    // never needs the Stats lock.
    try {
        std::thread(send_alert, stats.alerts, title, body, is_block).detach();
        senders_started.fetch_add(1, std::memory_order_relaxed);
    } catch (const std::system_error&) {
        // No thread to be had: the alert is already in the log and the bell
        // count, and the slow channels are best effort anyway.
    }
}

void send_alert(AlertCfg cfg, std::string title, std::string body, bool is_block) {
    // Sound, Telegram and webhook deliveries go here, in that order.
    (void)cfg;
    (void)title;
    (void)body;
    (void)is_block;
}

std::uint64_t alert_senders_started() {
    return senders_started.load(std::memory_order_relaxed);
}
