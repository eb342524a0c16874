// The channels an alert goes out on besides the log (sound, Telegram,
// webhook): the sender thread of the alert queue runs send_alert for each,
// once start-up has given it to the queue (core/tell.h raises the alerts).
#pragma once

#include <string>
#include <string_view>

#include "core/config.h"

namespace tandrel {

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
