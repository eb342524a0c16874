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

// Why Telegram alerts set up with a token cannot go out, in a few words:
// "token not a bot token" or "no chat". Empty when they go out, and when no
// token is set (Telegram is simply off).
std::string_view telegram_fault(const AlertCfg& cfg);

// Whether alerts go to Telegram: a token of the right shape and a chat.
bool telegram_on(const AlertCfg& cfg);

// What the user is told of a token that is not shaped like one, which is
// never used: Telegram alerts are off, or `still_on` with the token and chat
// already saved.
std::string not_a_bot_token_text(bool still_on);

// What start-up tells of Telegram alerts set up, from the file or
// --telegram, so that nothing can be sent; empty when they go out or are off.
std::string telegram_fault_notice(const AlertCfg& cfg);

// What the sender thread runs for each queued alert: delivers it on the slow
// channels. Works only on its own copies and touches no shared state.
void send_alert(AlertCfg cfg, std::string title, std::string body, bool is_block);

}  // namespace tandrel
