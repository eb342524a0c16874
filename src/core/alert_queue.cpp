/*
 * Drains queued alerts on one detached thread. queue_alert only touches the queue it is given, so
 * its caller must hold the lock; start_alert_sender takes that lock itself and must run after it
 * is released.
 */
#include "core/alert_queue.h"

#include <atomic>
#include <utility>

#include "platform/thread_start.h"

namespace tandrel {

namespace {

std::atomic<std::uint64_t> senders_started{0};

void deliver_waiting(const std::shared_ptr<Locked<AlertQueue>>& queue) {
    for (;;) {
        AlertDelivery next;
        {
            auto q = queue->lock();
            if (q->waiting.empty()) {
                // Cleared under the same lock that saw the queue empty, so an alert queued
                // afterwards can start a new sender.
                q->sender_running = false;
                q->full = false;
                return;
            }
            next = std::move(q->waiting.front());
            q->waiting.pop_front();
        }
        if (next.send) {
            next.send(std::move(next.cfg), std::move(next.title), std::move(next.body),
                      next.is_block);
        }
    }
}

}  // namespace

Queued queue_alert(AlertQueue& queue, AlertDelivery delivery) {
    if (queue.waiting.size() >= kAlertQueueCap) {
        // exchange returns the old flag, so only the first refusal since the queue drained gives
        // FirstTurnedAway.
        return std::exchange(queue.full, true) ? Queued::TurnedAway : Queued::FirstTurnedAway;
    }
    queue.waiting.push_back(std::move(delivery));
    return Queued::Yes;
}

void start_alert_sender(const std::shared_ptr<Locked<AlertQueue>>& queue) {
    {
        auto q = queue->lock();
        if (q->sender_running || q->waiting.empty()) return;
        // Set before the thread exists, so a concurrent call returns early.
        q->sender_running = true;
    }
    if (platform::start_detached(deliver_waiting, queue).ok()) {
        senders_started.fetch_add(1, std::memory_order_relaxed);
    } else {
        // No thread to be had: the alerts are already in the log and the
        // bell count; they wait, and the next alert tries again.
        queue->lock()->sender_running = false;
    }
}

std::uint64_t alert_senders_started() {
    return senders_started.load(std::memory_order_relaxed);
}

}  // namespace tandrel
