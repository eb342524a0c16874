/*
 * Raises alerts on a Stats record and checks what changes in it: the pending bells, the log ring
 * and the counters. Each test builds its record with quiet_stats, passes it to alert_sfx and reads
 * the fields back. The count of started senders lies outside the record, so it is compared with a
 * reading taken just before.
 */
#include "services/alerts.h"

#include <gtest/gtest.h>

namespace {

// Alerts raised here must never reach a real channel once deliveries exist:
// no sound, no Telegram, no webhook.
Stats quiet_stats(bool bell, std::uint8_t pending) {
    Stats stats;
    stats.alerts = AlertCfg{};
    stats.alerts.bell = bell;
    stats.alerts.sound = "off";
    stats.bell_pending = pending;
    return stats;
}

}  // namespace

TEST(AlertSfx, RaisesPendingBellsSaturating) {
    // An ordinary alert adds one bell and a block three, stopping at 255: 254 + 3 gives 255, where
    // a plain byte would wrap to 1. With the bell off the count stays as it was, even when it is
    // not zero.
    const struct {
        bool bell;
        std::uint8_t before;
        bool is_block;
        std::uint8_t after;
    } cases[] = {
        {true, 0, false, 1},     {true, 0, true, 3},      {true, 10, true, 13},
        {true, 254, true, 255},  {true, 254, false, 255}, {true, 253, true, 255},
        {true, 255, false, 255}, {true, 255, true, 255},  {false, 0, true, 0},
        {false, 7, false, 7},
    };
    for (const auto& c : cases) {
        Stats stats = quiet_stats(c.bell, c.before);
        alert_sfx(stats, "title", "body", c.is_block);
        EXPECT_EQ(stats.bell_pending, c.after)
            << "bell=" << c.bell << " before=" << int(c.before) << " block=" << c.is_block;
    }
}

TEST(AlertSfx, LogsCountsAndStartsASenderEvenWithTheBellOff) {
    for (bool bell : {true, false}) {
        Stats stats = quiet_stats(bell, 0);
        stats.alerts_sent = 4;
        const auto started = alert_senders_started();
        alert_sfx(stats, "GPU 1 down", "grinder exited", false);
        EXPECT_EQ(stats.alerts_sent, 5u);
        EXPECT_EQ(stats.log_ring, (std::deque<std::string>{"🔔 GPU 1 down — grinder exited"}));
        EXPECT_EQ(alert_senders_started(), started + 1);
    }
}

// The separator between title and body is written even with nothing on either side of it.
TEST(AlertSfx, EmptyTitleAndBodyStillLog) {
    Stats stats = quiet_stats(true, 0);
    alert_sfx(stats, "", "", false);
    EXPECT_EQ(stats.log_ring, (std::deque<std::string>{"🔔  — "}));
    EXPECT_EQ(stats.alerts_sent, 1u);
}

TEST(AlertSfx, StartsOneSenderPerAlert) {
    Stats stats = quiet_stats(true, 0);
    const auto started = alert_senders_started();
    // The same alert three times over is not merged into one.
    for (int i = 0; i < 3; ++i) alert_sfx(stats, "test alert", "", true);
    EXPECT_EQ(alert_senders_started(), started + 3);
    EXPECT_EQ(stats.alerts_sent, 3u);
    EXPECT_EQ(stats.log_seq, 3u);
}
