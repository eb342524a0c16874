/*
 * Checks that a receiver can tell an item, a passed deadline and a closed channel apart, and that
 * each end notices when the other is gone. Apart from the default receiver, the tests take a
 * connected pair from make_channel, send at tx and read a status with an optional value at rx.
 * Queued items come first: TimedOut or Closed is expected only when the queue is empty. Tests that
 * need a receiver already waiting let a second thread act after 20ms.
 */
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::RecvStatus;

namespace {

// One second behind the clock leaves recv_until no time to wait, so its answer depends only on the
// queue and the sender.
std::chrono::steady_clock::time_point past() {
    return std::chrono::steady_clock::now() - 1s;
}

}  // namespace

TEST(Channel, DeliversItemsInOrderThenClosedOnceTheSenderIsGone) {
    auto [tx, rx] = platform::make_channel<std::string>();
    EXPECT_TRUE(tx.send("a"));
    EXPECT_TRUE(tx.send("b"));
    tx.close();
    EXPECT_FALSE(tx.send("after close"));

    std::vector<std::string> got;
    for (;;) {
        // The bounded wait keeps the loop from hanging if the close goes unreported: the status
        // would then be TimedOut, which the check below rejects.
        auto r = rx.recv_for(1s);
        if (r.status != RecvStatus::Got) {
            EXPECT_EQ(r.status, RecvStatus::Closed);
            EXPECT_FALSE(r.value.has_value());
            break;
        }
        got.push_back(*r.value);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    // Closed stays closed.
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
}

TEST(Channel, TellsLineTimedOutAndClosedApart) {
    struct Case {
        const char* what;
        bool queue_item;
        bool drop_sender;
        RecvStatus expected;
    } cases[] = {
        {"item queued, sender open", true, false, RecvStatus::Got},
        {"item queued, sender gone", true, true, RecvStatus::Got},
        {"nothing, sender open", false, false, RecvStatus::TimedOut},
        {"nothing, sender gone", false, true, RecvStatus::Closed},
    };
    // Each case runs on two separate channels, because the first receive takes the queued item and
    // the second would find nothing.
    for (const auto& c : cases) {
        auto [tx, rx] = platform::make_channel<std::string>();
        if (c.queue_item) tx.send("line");
        // Moving tx into a local destroys the sending end at the closing brace, so this half
        // covers destruction while tx2 below covers an explicit close().
        if (c.drop_sender) {
            auto gone = std::move(tx);
        }
        // A deadline already past still hands over what is queued.
        EXPECT_EQ(rx.recv_until(past()).status, c.expected) << c.what << " (deadline)";
        auto [tx2, rx2] = platform::make_channel<std::string>();
        if (c.queue_item) tx2.send("line");
        if (c.drop_sender) tx2.close();
        EXPECT_EQ(rx2.try_recv().status, c.expected) << c.what << " (try_recv)";
    }
}

TEST(Channel, ADefaultReceiverIsClosedFromTheStart) {
    platform::LineReceiver rx;
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
    EXPECT_EQ(rx.recv_for(10s).status, RecvStatus::Closed);  // without waiting
    // recv() has no deadline, so it can return here only because a receiver without a channel
    // counts as closed.
    EXPECT_EQ(rx.recv().status, RecvStatus::Closed);
}

TEST(Channel, KeepsOnlyTheNewestItemsOnceAskedTo) {
    auto [tx, rx] = platform::make_channel<std::string>();
    for (const char* item : {"1", "2", "3", "4"}) tx.send(item);
    // With 1, 2, 3, 4 queued this leaves 3, 4. Sending 5 then pushes out 3, and 4, 5 remain to be
    // read.
    rx.keep_newest(2);          // drops what is queued beyond the newest two
    EXPECT_TRUE(tx.send("5"));  // a full channel takes it in place of the oldest
    tx.close();
    std::vector<std::string> got;
    for (auto r = rx.try_recv(); r.status == RecvStatus::Got; r = rx.try_recv()) {
        got.push_back(*r.value);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"4", "5"}));
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = platform::make_channel<int>();
    // Item 1 is never received, so the failing send below shows that the receiver's absence
    // decides, not an empty queue.
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(2));
}

TEST(Channel, AWaitingReceiverWakesForAnItemFromAnotherThread) {
    auto [tx, rx] = platform::make_channel<std::string>();
    std::thread sender([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        tx.send("late");
    });  // tx goes away with the thread body: the channel closes
    auto first = rx.recv_for(10s);
    ASSERT_EQ(first.status, RecvStatus::Got);
    EXPECT_EQ(*first.value, "late");
    // Waits without a limit until the thread has dropped its sender, so this works before the
    // join.
    EXPECT_EQ(rx.recv().status, RecvStatus::Closed);
    sender.join();
}

TEST(Channel, AWaitingReceiverWakesWhenTheSenderCloses) {
    auto [tx, rx] = platform::make_channel<std::string>();
    std::thread closer([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        tx.close();
    });
    EXPECT_EQ(rx.recv_for(10s).status, RecvStatus::Closed);
    closer.join();
}

TEST(Channel, RecvForGivesUpAfterItsTimeOut) {
    auto [tx, rx] = platform::make_channel<std::string>();
    // Taken before the call so that the whole wait is measured. Only a lower bound is checked, as
    // a busy machine may stretch the wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(30ms).status, RecvStatus::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Channel, MovingAReceiverKeepsItsChannel) {
    auto [tx, rx] = platform::make_channel<std::string>();
    tx.send("kept");
    // Starts without a channel and gains one by move assignment. The send at the end shows that
    // the move did not count as the receiver going away.
    platform::LineReceiver moved;
    moved = std::move(rx);
    auto r = moved.try_recv();
    ASSERT_EQ(r.status, RecvStatus::Got);
    EXPECT_EQ(*r.value, "kept");
    EXPECT_TRUE(tx.send("still connected"));
}

TEST(Channel, AStopRequestEndsAWaitButAQueuedItemStillComes) {
    auto [tx, rx] = platform::make_channel<std::string>();
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    // Far past any test's patience: only the stop request can end it.
    const auto r = rx.recv_until(std::chrono::steady_clock::now() + 1h, stop.get_token());
    stopper.join();
    // A stop gives the same status as a passed deadline, so a caller that must tell them apart has
    // to ask the token.
    EXPECT_EQ(r.status, RecvStatus::TimedOut);
    EXPECT_TRUE(tx.send("queued"));
    // A stop request cannot be withdrawn, so this wait begins already stopped and the queued item
    // must still win.
    const auto queued = rx.recv_until(std::chrono::steady_clock::now() + 1h, stop.get_token());
    ASSERT_EQ(queued.status, RecvStatus::Got);
    EXPECT_EQ(*queued.value, "queued");
}
