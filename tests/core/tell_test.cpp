/*
 * Checks how events turn into log lines, bells and queued deliveries. tell() writes a plain note
 * to log_ring only; an alert note also raises alerts_sent and bell_pending and puts a delivery in
 * alert_queue, as alert_sfx() does. The sender thread is started when the lock on a Locked<Stats>
 * is let go, so tests on a bare Stats find their deliveries still waiting. alert_senders_started()
 * is a running count shared by the tests, so they compare it with a value read beforehand.
 */
#include "core/tell.h"

#include <gtest/gtest.h>

namespace tandrel {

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
    // An ordinary alert adds 1 and a block adds 3, held at 255: 253 + 3 would be 256, which wraps
    // to 0 in a std::uint8_t. With the bell off, pending bells are neither added nor cleared.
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

TEST(AlertSfx, LogsCountsAndStartsASenderOnceTheLockIsLetGo) {
    for (bool bell : {true, false}) {
        Locked<Stats> stats(quiet_stats(bell, 0));
        // Starting from 4 shows that the count is added to, not set. The temporary lock ends with
        // this statement.
        stats.lock()->alerts_sent = 4;
        const auto started = alert_senders_started();
        {
            // The inner block decides when the lock is let go; the count is read once before its
            // end and once after.
            auto s = stats.lock();
            alert_sfx(*s, "GPU 1 down", "grinder exited", false);
            EXPECT_EQ(alert_senders_started(), started) << "no thread starts under the lock";
        }
        EXPECT_EQ(alert_senders_started(), started + 1);
        auto s = stats.lock();
        EXPECT_EQ(s->alerts_sent, 5u);
        EXPECT_EQ(s->log_ring, (std::deque<std::string>{"🔔 GPU 1 down — grinder exited"}));
        // The flag is down again once the sender has been started.
        EXPECT_FALSE(s->alerts_queued);
    }
}

TEST(Tell, APlainNoteOnlyLogsAnAlertNoteRaisesTheAlert) {
    const struct {
        Note note;
        const char* line;
        std::uint64_t alerts;
        std::uint8_t bells;
        std::size_t senders;
    } cases[] = {
        {log_note("connected to pool:3333"), "connected to pool:3333", 0, 0, 0},
        {alert_note("pool unreachable", "pool:3333"), "🔔 pool unreachable — pool:3333", 1, 1, 1},
        {alert_note("🎉 BLOCK FOUND", "block #1", true), "🔔 🎉 BLOCK FOUND — block #1", 1, 3, 1},
    };
    for (const auto& c : cases) {
        Stats stats = quiet_stats(true, 0);
        tell(stats, c.note);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(stats.log_ring, std::deque<std::string>{c.line});
        EXPECT_EQ(stats.alerts_sent, c.alerts);
        EXPECT_EQ(stats.bell_pending, c.bells);
        // A bare Stats has no lock whose release could start a sender, so each delivery can still
        // be counted in the queue.
        EXPECT_EQ(stats.alert_queue->lock()->waiting.size(), c.senders);
    }
}

TEST(Tell, NotesReachTheLogInTheirOrder) {
    Stats stats = quiet_stats(false, 0);
    // Plain and alert notes mixed in one call must share one order; logging the alerts separately
    // would move "two".
    tell(stats, Notes{log_note("one"), alert_note("two", "body"), log_note("three")});
    EXPECT_EQ(stats.log_ring, (std::deque<std::string>{"one", "🔔 two — body", "three"}));
}

TEST(AlertSfx, EmptyTitleAndBodyStillLog) {
    Stats stats = quiet_stats(true, 0);
    alert_sfx(stats, "", "", false);
    // The separators are written whatever the parts hold, hence the two blanks after the bell.
    EXPECT_EQ(stats.log_ring, (std::deque<std::string>{"🔔  — "}));
    EXPECT_EQ(stats.alerts_sent, 1u);
}

TEST(AlertSfx, AlertsRaisedTogetherShareOneSender) {
    Locked<Stats> stats(quiet_stats(true, 0));
    const auto started = alert_senders_started();
    {
        auto s = stats.lock();
        // Three alerts under one hold of the lock mean a single release, so one sender is started
        // for all three.
        for (int i = 0; i < 3; ++i) alert_sfx(*s, "test alert", "", true);
        // Taken while the Stats lock is held. Declared after s, it is destroyed first, so the
        // queue is already free when the release of s starts the sender.
        auto queue = s->alert_queue->lock();
        ASSERT_EQ(queue->waiting.size(), 3u);
        EXPECT_EQ(queue->waiting[0].title, "test alert");
        EXPECT_TRUE(queue->waiting[0].is_block);
        EXPECT_EQ(queue->waiting[0].cfg.sound, "off") << "the sender works on a copy";
    }
    EXPECT_EQ(alert_senders_started(), started + 1);
    EXPECT_EQ(stats.lock()->alerts_sent, 3u);
    EXPECT_EQ(stats.lock()->log_seq, 3u);
}

// Past the queue's cap an alert is still logged, counted and rung, but not
// delivered; one line says so until the queue has emptied.
TEST(AlertSfx, AFullQueueTurnsAlertsAwayWithOneLogLine) {
    Stats stats = quiet_stats(true, 0);
    // Filled directly, past alert_sfx(), so that the log, the count and the bells start from
    // nothing.
    for (std::size_t i = 0; i < kAlertQueueCap; ++i) {
        ASSERT_EQ(queue_alert(*stats.alert_queue->lock(), AlertDelivery{}), Queued::Yes);
    }
    for (int i = 0; i < 3; ++i) alert_sfx(stats, "🎉 PELLIX found a block", std::to_string(i), true);

    EXPECT_EQ(stats.log_ring,
              (std::deque<std::string>{
                  "🔔 🎉 PELLIX found a block — 0",
                  "⚠ alert queue full — 64 alerts wait to be sent; new ones are only logged "
                  "until it empties",
                  "🔔 🎉 PELLIX found a block — 1", "🔔 🎉 PELLIX found a block — 2"}));
    EXPECT_EQ(stats.alerts_sent, 3u);
    // Three blocks at three bells each: alerts that were turned away still ring.
    EXPECT_EQ(stats.bell_pending, 9u);
    EXPECT_EQ(stats.alert_queue->lock()->waiting.size(), kAlertQueueCap);
    EXPECT_FALSE(stats.alerts_queued) << "nothing new for a sender";
}

}  // namespace tandrel
