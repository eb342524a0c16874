// What code that decides has to tell the user, as a value: the caller hands
// it to the one place that writes the log and raises alerts
// (services/alerts.h, tell).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tandrel {

struct Note {
    std::string text;    // the log line, or the alert's body
    std::string alert;   // the alert's title; empty for a plain log line
    bool block = false;  // a found block: the louder bell and the chime

    bool operator==(const Note&) const = default;
};
using Notes = std::vector<Note>;

inline Note log_note(std::string text) {
    return {std::move(text), {}, false};
}

inline Note alert_note(std::string title, std::string body, bool block = false) {
    return {std::move(body), std::move(title), block};
}

}  // namespace tandrel
