// The slow deliveries of alerts (Telegram, webhook; a block's sound is only
// started by the sender and plays beside it) wait here for the one sender
// thread, oldest first. Raising an alert only queues it, under the
// Stats lock; the sender starts once that lock is let go and ends when the
// queue is empty. However many alerts come, and from wherever, one delivery
// runs at a time and at most kAlertQueueCap wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/config.h"
#include "core/locked.h"

namespace tandrel {

inline constexpr std::size_t kAlertQueueCap = 64;

// Delivers one alert on its slow channels, working on its own copies.
using AlertSend = void (*)(AlertCfg cfg, std::string title, std::string body, bool is_block);

// The slow channels of one alert: the sender runs `send` on these copies.
struct AlertDelivery {
    AlertCfg cfg;
    std::string title;
    std::string body;
    bool is_block = false;
    AlertSend send = nullptr;
};

struct AlertQueue {
    // What each alert raised from here on is delivered with: start-up sets
    // the senders of services; without it alerts are only logged.
    AlertSend send = nullptr;
    std::deque<AlertDelivery> waiting;
    bool sender_running = false;  // a sender thread is emptying `waiting`
    bool full = false;            // an alert was turned away since the queue was last empty
};

enum class Queued : std::uint8_t {
    Yes,
    TurnedAway,       // the queue is full: this alert is not delivered
    FirstTurnedAway,  // the same, and the first since the queue was last empty
};

// Puts `delivery` at the back of the queue unless kAlertQueueCap already wait.
Queued queue_alert(AlertQueue& queue, AlertDelivery delivery);

// Starts the sender thread unless one runs or nothing waits. It delivers the
// waiting alerts one after the other and ends once the queue is empty. Call
// with no lock held.
void start_alert_sender(const std::shared_ptr<Locked<AlertQueue>>& queue);

// Alert sender threads started so far in this process (a thread that could
// not be started is not counted).
std::uint64_t alert_senders_started();

}  // namespace tandrel
