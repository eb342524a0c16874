#include "platform/http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace platform {

namespace {

constexpr long kMaxRedirects = 3;
constexpr const char* kLoopback = "127.0.0.1";
// Debian's bundle, for a libcurl that does not name its own.
constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
    void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;
using CurlText = std::unique_ptr<char, TextFree>;

struct UrlParts {
    std::string scheme;  // lower case, as libcurl's parser gives it
    std::string host;
};

std::optional<UrlParts> url_parts(const char* url) {
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
    CurlText scheme_text(scheme);
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    CurlText host_text(host);
    return UrlParts{scheme_text.get(), host_text.get()};
}

// Plain http is for a server on this machine's loopback address, named by
// that address (tests), or for the user's own webhook. Anything else is
// https, so nothing the miner fetches or sends can be read or changed on
// the way.
bool plain_http_allowed(const UrlParts& parts, PlainHttp plain) {
    return plain == PlainHttp::AsUrlSays || parts.host == kLoopback;
}

// What one transfer keeps between libcurl's callbacks.
struct Exchange {
    CURL* easy = nullptr;
    PlainHttp plain = PlainHttp::LoopbackOnly;
    bool keep_body = false;
    std::size_t cap = kMaxReplyBytes;
    bool cut = false;  // more came than `cap`; the body holds the first `cap` bytes
    std::string body;
    std::string ca_file;  // the extra certificate to trust; empty for none
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t len = size * count;
    if (!exchange->keep_body) return len;
    // The cap counts what arrives, so a reply without a length, or one that
    // lies about it, is cut off all the same. A short count ends the transfer.
    const std::size_t room = exchange->cap - exchange->body.size();
    try {
        exchange->body.append(data, std::min(len, room));
    } catch (...) {
        return 0;
    }
    if (len > room) {
        exchange->cut = true;
        return 0;
    }
    return len;
}

// Runs before each request of the transfer, redirects included, once
// connected but before anything is sent: a redirect may not take a request
// that started on the loopback address to plain http anywhere else.
int before_request(void* user, char*, char*, int, int) {
    auto* exchange = static_cast<Exchange*>(user);
    char* url = nullptr;
    if (curl_easy_getinfo(exchange->easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) {
        return CURL_PREREQFUNC_ABORT;
    }
    const auto parts = url_parts(url);
    if (!parts) return CURL_PREREQFUNC_ABORT;
    if (parts->scheme == "https" || plain_http_allowed(*parts, exchange->plain)) {
        return CURL_PREREQFUNC_OK;
    }
    return CURL_PREREQFUNC_ABORT;
}

// Opens each socket of a transfer close-on-exec: a child started while a
// request is open would otherwise hold the connection for its whole life.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

std::optional<std::string> read_whole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

// The system's certificates followed by the extra one (TANDREL_CA_FILE), so
// the extra adds trust and takes none away. Nothing when there is no extra
// or it cannot be read: then libcurl's own store applies alone.
std::optional<std::string> ca_bundle(CURL* easy, const std::string& extra_file) {
    if (extra_file.empty()) return std::nullopt;
    auto extra = read_whole(extra_file.c_str());
    if (!extra) return std::nullopt;
    char* system_file = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &system_file) != CURLE_OK || !system_file) {
        system_file = const_cast<char*>(kSystemCaFile);
    }
    std::string bundle = read_whole(system_file).value_or("");
    bundle += '\n';
    bundle += *extra;
    return bundle;
}

// A handle for one request to `url`, or nothing when the URL is not one the
// miner may use (bad form, plain http where only https goes).
std::optional<Easy> new_request(const std::string& url, long timeout_secs, Exchange& exchange) {
    const auto parts = url_parts(url.c_str());
    if (!parts) return std::nullopt;
    const bool http_too = plain_http_allowed(*parts, exchange.plain);
    if (parts->scheme != "https" && !(parts->scheme == "http" && http_too)) return std::nullopt;

    Easy easy(curl_easy_init());
    if (!easy) return std::nullopt;
    CURL* h = easy.get();
    exchange.easy = h;
    // The caller's limit bounds the whole exchange; 0 would mean no limit.
    const long limit = std::max(timeout_secs, 1L);
    const char* protocols = http_too ? "http,https" : "https";

    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT, limit) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limit) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &before_request) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PREREQDATA, &exchange) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
    // Refuses a reply whose stated length is over the cap before its body.
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                                static_cast<curl_off_t>(kMaxReplyBytes)) == CURLE_OK;
    if (auto bundle = ca_bundle(h, exchange.ca_file)) {
        curl_blob blob{bundle->data(), bundle->size(), CURL_BLOB_COPY};
        ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    }
    if (!ok) return std::nullopt;
    return easy;
}

// Performs the request; its status when a whole reply came back.
std::optional<long> perform(CURL* easy) {
    if (curl_easy_perform(easy) != CURLE_OK) return std::nullopt;
    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return std::nullopt;
    return status;
}

std::optional<nlohmann::json> get_json_or_throw(const std::string& url, long timeout_secs,
                                                const std::string& ca_file) {
    Exchange exchange;
    exchange.keep_body = true;
    exchange.ca_file = ca_file;
    auto easy = new_request(url, timeout_secs, exchange);
    if (!easy) return std::nullopt;
    const auto status = perform(easy->get());
    if (!status || *status >= 400) return std::nullopt;
    // The parser refuses text that is not UTF-8 (stray, overlong or
    // surrogate sequences) as it refuses any other malformed document.
    auto doc = nlohmann::json::parse(exchange.body, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

bool post_json_or_throw(const std::string& url, const std::string& body, long timeout_secs,
                        const std::string& ca_file, PlainHttp plain) {
    Exchange exchange;
    exchange.plain = plain;
    exchange.ca_file = ca_file;
    auto easy = new_request(url, timeout_secs, exchange);
    if (!easy) return false;
    CURL* h = easy->get();
    HeaderList header_list(curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!header_list) return false;
    // libcurl would otherwise ask a large body's receiver to agree first and
    // wait a second for a receiver that does not know the question.
    if (!curl_slist_append(header_list.get(), "Expect:")) return false;
    bool ok = curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(body.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
    if (!ok) return false;
    const auto status = perform(h);
    return status && *status < 400;
}

Result<FetchedBody> fetch_body_or_throw(const std::string& url, long timeout_secs,
                                        std::size_t max_bytes, const std::string& ca_file) {
    Exchange exchange;
    exchange.keep_body = true;
    exchange.cap = max_bytes;
    exchange.ca_file = ca_file;
    auto easy = new_request(url, timeout_secs, exchange);
    if (!easy) return Result<FetchedBody>::failed("not an https URL the miner may use");
    CURL* h = easy->get();
    // The cap above governs, whatever length the reply states; and the body
    // is wanted as stored, so libcurl sends no Accept-Encoding.
    bool ok = curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{0}) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
    if (!ok) return Result<FetchedBody>::failed("the HTTP client could not be set up");
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.cut)) {
        long status = 0;
        if (code == CURLE_HTTP_RETURNED_ERROR &&
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
            return Result<FetchedBody>::failed("HTTP status " + std::to_string(status));
        }
        return Result<FetchedBody>::failed(curl_easy_strerror(code));
    }
    return Result<FetchedBody>::done(FetchedBody{std::move(exchange.body), exchange.cut});
}

}  // namespace

Result<FetchedBody> fetch_body(const std::string& url, long timeout_secs, std::size_t max_bytes,
                               const std::string& ca_file) {
    try {
        return fetch_body_or_throw(url, timeout_secs, max_bytes, ca_file);
    } catch (...) {
        return Result<FetchedBody>::failed("out of memory");
    }
}

std::optional<nlohmann::json> get_json(const std::string& url, long timeout_secs,
                                       const std::string& ca_file) {
    try {
        return get_json_or_throw(url, timeout_secs, ca_file);
    } catch (...) {
        return std::nullopt;
    }
}

bool post_json(const std::string& url, const std::string& body, long timeout_secs,
               const std::string& ca_file, PlainHttp plain) {
    try {
        return post_json_or_throw(url, body, timeout_secs, ca_file, plain);
    } catch (...) {
        return false;
    }
}

}  // namespace platform
