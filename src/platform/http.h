// The HTTPS client of the pollers, the alert sender and the self-update
// (libcurl): one request per call, a fresh handle each time, nothing shared
// between calls. Each call names the extra certificate it trusts (`ca_file`:
// a PEM file read beside the system's certificates; empty for none).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform {

// Replies larger than this are refused, whatever their headers say.
constexpr std::size_t kMaxReplyBytes = 10 * 1024 * 1024;

// Where plain http may be used. The maker's hosts and the Bot API are reached
// over https only, except on 127.0.0.1 (a local test server); a webhook is
// the user's own receiver and goes where its URL says.
enum class PlainHttp {
    LoopbackOnly,
    AsUrlSays,
};

// One GET of `url` with `timeout_secs` for the whole exchange, its body parsed
// as one JSON document. Absent on any failure: no connection, TLS, time-out,
// a status of 400 or more, a body over kMaxReplyBytes or not UTF-8, text that
// is not one JSON value. Plain http only to 127.0.0.1; a few redirects are
// followed under the same rule.
std::optional<nlohmann::json> get_json(const std::string& url, long timeout_secs,
                                       const std::string& ca_file);

// One POST of `body` as application/json; the reply is not read. True when a
// reply with a status below 400 came back.
bool post_json(const std::string& url, const std::string& body, long timeout_secs,
               const std::string& ca_file, PlainHttp plain = PlainHttp::LoopbackOnly);

// A body fetched as bytes, at most the cap asked for.
struct FetchedBody {
    std::string bytes;
    bool cut = false;  // the reply went on past the cap and was cut there
};

// One GET of `url` with `timeout_secs` for the whole exchange, the body kept
// as bytes up to `max_bytes` (the transfer ends there, `cut` set). Asks for
// the body as it is stored: no compressed transfer encoding. Plain http only
// to 127.0.0.1, redirects likewise. The failure is the client's description
// ("HTTP status 404", "Timeout was reached", ...).
Result<FetchedBody> fetch_body(const std::string& url, long timeout_secs, std::size_t max_bytes,
                               const std::string& ca_file);

}  // namespace platform
