// Telling the user: a note becomes a log line, or an alert. What the user
// sees at once (log line, counter, terminal bell) happens under the caller's
// Stats lock; the slow deliveries wait in the bounded alert queue for its one
// sender thread, started once that lock is let go, and go out on the
// channels the queue was given at start-up (AlertQueue::send).
#pragma once

#include <span>
#include <string>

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

}  // namespace tandrel
