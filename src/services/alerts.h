// Raising an alert: what the user sees at once (log line, counter, terminal
// bell) happens under the caller's Stats lock; the slow deliveries wait in
// the bounded alert queue for its one sender thread, started once that lock
// is let go.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <span>

#include "core/config.h"
#include "core/note.h"
#include "core/state.h"

namespace tandrel {

// The one place notes reach the user: a plain note becomes a log line, an
// alert note goes through alert_sfx. Call with the Stats lock held.
void tell(Stats& stats, const Note& note);
void tell(Stats& stats, std::span<const Note> notes);

// Call with the Stats lock held. Logs "🔔 {title} — {body}", counts the
// alert, queues one terminal bell (three for a block) when the bell is on,
// and queues the slow deliveries with copies of the alert settings; the
// sender starts when the lock is let go (Stats::take_deferred). With the
// queue full the alert is not delivered, and the first one turned away
// since the queue was last empty logs one line saying so.
void alert_sfx(Stats& stats, const std::string& title, const std::string& body, bool is_block);

// A bot token as the Bot API hands it out: the bot's number, ":" and a secret
// of ASCII letters, digits, "_" and "-". Anything else could change the path
// of the request it goes into, so it is never sent.
bool is_telegram_token(std::string_view token);

// Whether alerts go to Telegram: a chat and a token of the right shape.
bool telegram_on(const AlertCfg& cfg);

// What the user is told of a token that is not shaped like one, which is
// never used: Telegram alerts are off, or `still_on` with the token and chat
// already saved.
std::string not_a_bot_token_text(bool still_on);

// What the sender thread runs for each queued alert: delivers it on the slow
// channels. Works only on its own copies and touches no shared state.
void send_alert(AlertCfg cfg, std::string title, std::string body, bool is_block);

}  // namespace tandrel
