#include "core/alert_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// A delivery that waits for the test to open the gate, and what it saw. The
// sender takes plain function pointers, so these are globals.
std::atomic<bool> gate_open{false};
std::atomic<int> in_flight{0};
std::atomic<int> most_in_flight{0};
std::mutex delivered_mu;
std::vector<std::string> delivered;

void gated_delivery(AlertCfg, std::string title, std::string, bool) {
    const int now = ++in_flight;
    int most = most_in_flight.load();
    while (now > most && !most_in_flight.compare_exchange_weak(most, now)) {
    }
    while (!gate_open) std::this_thread::sleep_for(1ms);
    {
        std::lock_guard lock(delivered_mu);
        delivered.push_back(std::move(title));
    }
    --in_flight;
}

class AlertSender : public ::testing::Test {
  protected:
    void SetUp() override {
        gate_open = false;
        in_flight = 0;
        most_in_flight = 0;
        delivered.clear();
    }

    // One alert raised the way alert_sfx and the lock's guard do it: queued,
    // then the sender asked to start.
    Queued raise(const std::string& title) {
        AlertDelivery delivery;
        delivery.title = title;
        delivery.send = &gated_delivery;
        const Queued queued = queue_alert(*queue_->lock(), std::move(delivery));
        start_alert_sender(queue_);
        return queued;
    }

    // One delivery at the closed gate and kAlertQueueCap waiting behind it.
    void fill_behind_a_waiting_delivery() {
        ASSERT_EQ(raise("kept"), Queued::Yes);
        for (int i = 0; i < 5000 && in_flight == 0; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(in_flight, 1);
        for (std::size_t i = 0; i < kAlertQueueCap; ++i) ASSERT_EQ(raise("kept"), Queued::Yes);
    }

    bool wait_idle() {
        for (int i = 0; i < 5000; ++i) {
            if (!queue_->lock()->sender_running) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    std::shared_ptr<Locked<AlertQueue>> queue_ = std::make_shared<Locked<AlertQueue>>();
};

TEST_F(AlertSender, OneSenderDeliversEveryAlertInTurnAndEndsWhenTheQueueIsEmpty) {
    const auto started = alert_senders_started();
    std::vector<std::string> titles;
    for (int i = 0; i < 20; ++i) {
        titles.push_back("alert " + std::to_string(i));
        EXPECT_EQ(raise(titles.back()), Queued::Yes);
    }
    EXPECT_EQ(alert_senders_started(), started + 1) << "one sender, however many alerts";
    gate_open = true;
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(delivered, titles) << "in the order raised";
    EXPECT_EQ(most_in_flight, 1) << "one delivery at a time";
    EXPECT_TRUE(queue_->lock()->waiting.empty());

    // The sender has ended; the next alert starts another.
    raise("later");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(alert_senders_started(), started + 2);
    EXPECT_EQ(delivered.back(), "later");
}

TEST_F(AlertSender, PastTheCapAlertsAreTurnedAwayAndTheFirstOfThemIsTold) {
    // The first is taken by the sender, which waits at the gate; the queue
    // then fills up behind it.
    fill_behind_a_waiting_delivery();
    ASSERT_EQ(queue_->lock()->waiting.size(), kAlertQueueCap);
    EXPECT_EQ(raise("too many"), Queued::FirstTurnedAway);
    EXPECT_EQ(raise("too many"), Queued::TurnedAway);
    EXPECT_EQ(queue_->lock()->waiting.size(), kAlertQueueCap);

    gate_open = true;
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(delivered.size(), kAlertQueueCap + 1);
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), "too many"), 0);

    // Once emptied, a queue that fills again says so again.
    gate_open = false;
    in_flight = 0;
    fill_behind_a_waiting_delivery();
    EXPECT_EQ(raise("too many"), Queued::FirstTurnedAway);
    gate_open = true;
    ASSERT_TRUE(wait_idle());
}

}  // namespace

}  // namespace tandrel
