#include "services/alerts.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

#include "core/settings.h"
#include "core/state.h"
#include "core/version.h"
#include "platform/http.h"
#include "services/chime.h"

namespace tandrel {

namespace {

constexpr long kDeliveryTimeoutSecs = 10;
constexpr std::string_view kNotABotToken = "token not a bot token";

// Alert texts carry whatever a pool sent; bytes that are not UTF-8 go out as
// U+FFFD rather than stopping the message.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool is_telegram_token(std::string_view token) {
    const auto colon = token.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == token.size()) return false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto secret = [&](char c) {
        return digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
    };
    return std::all_of(token.begin(), token.begin() + colon, digit) &&
           std::all_of(token.begin() + colon + 1, token.end(), secret);
}

std::string_view telegram_fault(const AlertCfg& cfg) {
    if (cfg.telegram_token.empty()) return {};
    if (!is_telegram_token(cfg.telegram_token)) return kNotABotToken;
    if (cfg.telegram_chat.empty()) return "no chat";
    return {};
}

bool telegram_on(const AlertCfg& cfg) {
    return !cfg.telegram_token.empty() && telegram_fault(cfg).empty();
}

std::string not_a_bot_token_text(bool still_on) {
    return fmt::format("✗ that does not look like a bot token — telegram alerts {}",
                       still_on ? "stay on with the saved one" : "off");
}

std::string telegram_fault_notice(const AlertCfg& cfg) {
    const std::string_view fault = telegram_fault(cfg);
    if (fault.empty()) return {};
    if (fault == kNotABotToken) return not_a_bot_token_text(false);
    return "✗ no chat for the telegram token — telegram alerts off (--telegram token,chat or "
           "SETUP t)";
}

void send_alert(AlertCfg cfg, std::string title, std::string body, bool is_block) {
    // The sound plays beside the messages: a player stuck on its sound
    // device must hold up neither them nor the alerts queued behind. The
    // messages go one after the other. Failures are dropped: the alert
    // itself is already in the log, and a channel that fails must not stop
    // the next.
    if (is_block) start_block_sound(cfg.sound);

    if (telegram_on(cfg)) {
        const nlohmann::json message = {
            {"chat_id", cfg.telegram_chat},
            {"text", fmt::format("⛏ tandrelMiner · {}\n{}", title, body)},
        };
        platform::post_json(
            fmt::format("{}/bot{}/sendMessage", settings().telegram_base, cfg.telegram_token),
            compact(message), kDeliveryTimeoutSecs, settings().ca_file);
    }

    if (!cfg.webhook_url.empty()) {
        const nlohmann::json event = {
            {"body", body},
            {"source", "tandrelMiner"},
            {"title", title},
            {"ts", unix_now()},
            {"version", std::string(running_version())},
        };
        platform::post_json(cfg.webhook_url, compact(event), kDeliveryTimeoutSecs,
                            settings().ca_file, platform::PlainHttp::AsUrlSays);
    }
}

}  // namespace tandrel
