// The HTTPS client against the fake server (tests/tools/fake_http.py) on
// 127.0.0.1: real sockets, real TLS with a certificate made for the test.
#include "platform/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>

#include "support/fake_http.h"
#include "support/temp_dir.h"

namespace platform {

namespace {

using nlohmann::json;
using support::FakeHttp;

// Gives names without values, since a value such as the host varies with the port. As a set it
// ignores order and can be compared whole.
std::set<std::string> header_names(const json& request) {
    std::set<std::string> names;
    for (const auto& [name, value] : request["headers"].items()) names.insert(name);
    return names;
}

// A loopback port that nothing listens on: bound, then let go.
int refused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind lets the system pick a free one and getsockname writes it back
    // into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port is stored in network byte order and must be converted before it goes into a URL.
    return ntohs(addr.sin_port);
}

// Gives each test a fresh folder for its server's files. The servers are locals of the test
// bodies, so they are destroyed before dir_ is.
class HttpTest : public ::testing::Test {
  protected:
    TempDir dir_;
};

TEST_F(HttpTest, GetReadsTheJsonReplyAndSendsOnlyLibcurlsHeaders) {
    // The non-ASCII name shows that UTF-8 text survives the trip through the server, the client
    // and the parser.
    const json reply = {{"ok", true}, {"miners", 12}, {"name", "Ünïcode ⛏"}};
    FakeHttp server(dir_.path(),
                    {{{"path", "/api/blake_balance.php?addr=bc1qx"}, {"json", reply}}});
    // Without a port every request would fail, and the tests that expect no reply would pass for
    // the wrong reason. The server's output is shown to explain a failed start.
    ASSERT_GT(server.port(), 0) << server.output();

    const auto doc = get_json(server.base() + "/api/blake_balance.php?addr=bc1qx", 5, "");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(*doc, reply);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/api/blake_balance.php?addr=bc1qx");
    // The whole set is compared, so a header added to the client, such as a user agent, fails
    // here.
    EXPECT_EQ(header_names(requests[0]), (std::set<std::string>{"host", "accept"}));
}

TEST_F(HttpTest, GetGivesNothingForAnyReplyThatIsNotOneJsonDocumentWithinTheCap) {
    // The limit is tried at its exact edge: a reply of cap bytes is accepted and one of cap + 1 is
    // refused, both with and without the unsized flag.
    const std::size_t cap = kMaxReplyBytes;
    const json routes = {
        {{"path", "/error"}, {"mode", "error"}},
        {{"path", "/teapot"}, {"status", 418}, {"json", {{"ok", true}}}},
        {{"path", "/not-json"}, {"mode", "not_json"}},
        {{"path", "/invalid-utf8"}, {"mode", "invalid_utf8"}},
        {{"path", "/trailing"}, {"body", "{\"ok\":true} x"}},
        {{"path", "/two-values"}, {"body", "{} {}"}},
        {{"path", "/empty"}, {"body", ""}},
        {{"path", "/blanks-after"}, {"body", "{\"ok\":true} \r\n\t"}},
        {{"path", "/scalar"}, {"body", "42"}},
        {{"path", "/oversized"}, {"mode", "oversized"}},
        {{"path", "/oversized-unsized"}, {"mode", "oversized_unsized"}},
        {{"path", "/at-cap"}, {"pad_to", cap}},
        {{"path", "/over-cap"}, {"pad_to", cap + 1}},
        {{"path", "/at-cap-unsized"}, {"pad_to", cap}, {"unsized", true}},
        {{"path", "/over-cap-unsized"}, {"pad_to", cap + 1}, {"unsized", true}},
    };
    FakeHttp server(dir_.path(), routes);
    ASSERT_GT(server.port(), 0) << server.output();

    // The status counts as well as the body: /teapot sends valid JSON with 418 and gives nothing.
    // Blanks after the document are allowed, while other text or a second value is not. A bare 42
    // is a complete JSON document, and /no-route is left out of the routes on purpose.
    const struct {
        const char* path;
        bool present;
    } cases[] = {
        {"/error", false},         {"/teapot", false},
        {"/not-json", false},      {"/invalid-utf8", false},
        {"/trailing", false},      {"/two-values", false},
        {"/empty", false},         {"/no-route", false},
        {"/blanks-after", true},   {"/scalar", true},
        {"/oversized", false},     {"/oversized-unsized", false},
        {"/at-cap", true},         {"/over-cap", false},
        {"/at-cap-unsized", true}, {"/over-cap-unsized", false},
    };
    for (const auto& c : cases) {
        // Only presence is compared, so a refused reply must come back as an empty result and not
        // as an exception.
        EXPECT_EQ(get_json(server.base() + c.path, 10, "").has_value(), c.present) << c.path;
    }
}

TEST_F(HttpTest, GetGivesUpOnASilentServerAtTheTimeOut) {
    FakeHttp server(dir_.path(), json::array(), {"--mode", "silent"});
    ASSERT_GT(server.port(), 0) << server.output();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(get_json(server.base() + "/api/blake_stats.php", 1, "").has_value());
    // One second asked for; the bound only tells a time-out from a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    // An empty result could also come from a failed connection, which would pass both checks
    // above; the recorded request rules that out.
    EXPECT_EQ(server.requests().size(), 1u) << "the request did reach the server";
}

TEST_F(HttpTest, GetGivesNothingWhenNobodyListens) {
    // Three ways to fail before any reply: a refused connection, text that is no URL, and an empty
    // URL. Each gives an empty result.
    const std::string url = "http://127.0.0.1:" + std::to_string(refused_port()) + "/x";
    EXPECT_FALSE(get_json(url, 5, "").has_value());
    EXPECT_FALSE(get_json("not a url", 5, "").has_value());
    EXPECT_FALSE(get_json("", 5, "").has_value());
}

TEST_F(HttpTest, PlainHttpGoesToTheLoopbackAddressOnlyRedirectsIncluded) {
    // Starts without routes because the Location headers below need the port, which is known only
    // once the server runs.
    FakeHttp server(dir_.path(), json::array());
    ASSERT_GT(server.port(), 0) << server.output();
    const std::string port = std::to_string(server.port());
    server.set_routes({
        {{"path", "/target"}, {"json", {{"ok", true}}}},
        {{"path", "/to-loopback"},
         {"status", 302},
         {"headers", {{"Location", "http://127.0.0.1:" + port + "/target"}}}},
        {{"path", "/to-localhost"},
         {"status", 302},
         {"headers", {{"Location", "http://localhost:" + port + "/target"}}}},
        {{"path", "/loop"}, {"status", 302}, {"headers", {{"Location", "/loop"}}}},
    });

    // localhost is this machine too, but only the address itself may go
    // unencrypted: no request leaves for it.
    EXPECT_FALSE(get_json("http://localhost:" + port + "/target", 5, "").has_value());
    EXPECT_TRUE(server.requests().empty());

    EXPECT_FALSE(get_json(server.base() + "/to-localhost", 5, "").has_value());
    auto requests = server.requests();
    // Only the redirecting request arrived, so the loopback rule is applied to the target of a
    // redirect as well as to the first URL.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/to-localhost");

    EXPECT_EQ(get_json(server.base() + "/to-loopback", 5, ""), json({{"ok", true}}));
    requests = server.requests();
    // The record keeps growing across calls: one request from the refused redirect, then
    // /to-loopback and /target, which makes index 2 the followed hop.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2]["path"], "/target");

    // A redirect loop ends after a few hops.
    EXPECT_FALSE(get_json(server.base() + "/loop", 5, "").has_value());
    // Three requests were recorded before the loop. It may add four at most, the first request and
    // three redirects, so the total stays within 7.
    EXPECT_LE(server.requests().size(), 3u + 4u);
}

TEST_F(HttpTest, PostSendsTheBodyAsJsonAndTellsWhetherItWasTaken) {
    FakeHttp server(dir_.path(), {
                                     {{"path", "/hook"}, {"json", {{"ok", true}}}},
                                     {{"path", "/broken"}, {"mode", "error"}},
                                 });
    ASSERT_GT(server.port(), 0) << server.output();
    // In a raw string the \n stays a backslash and an n, which is the JSON escape. The body must
    // arrive byte for byte, so the client may not re-encode it.
    const std::string body = R"({"text":"⛏ tandrelMiner · a\nb"})";

    EXPECT_TRUE(post_json(server.base() + "/hook", body, 5, ""));
    EXPECT_FALSE(post_json(server.base() + "/broken", body, 5, ""));
    auto requests = server.requests();
    // Both posts reached the server, so the false for /broken comes from its reply and not from a
    // failed connection.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/hook");
    EXPECT_EQ(requests[0]["body"], body);
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    // With an Expect header the client could hold the body back while it waits for an interim
    // reply.
    EXPECT_FALSE(requests[0]["headers"].contains("expect"));

    // Plain http to another host: only a receiver the user named may be.
    const std::string localhost = "http://localhost:" + std::to_string(server.port()) + "/hook";
    EXPECT_FALSE(post_json(localhost, body, 5, ""));
    // Still two: the post to localhost was refused before anything was sent.
    EXPECT_EQ(server.requests().size(), 2u);
    // The same URL and body now pass, so the last argument alone lifts the loopback-only rule.
    EXPECT_TRUE(post_json(localhost, body, 5, "", PlainHttp::AsUrlSays));
    requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2]["body"], body);

    // AsUrlSays widens the hosts allowed for plain http, not the schemes: ftp stays refused.
    EXPECT_FALSE(post_json("ftp://127.0.0.1:" + std::to_string(server.port()) + "/hook", body, 5,
                           "", PlainHttp::AsUrlSays));
    EXPECT_FALSE(post_json("http://127.0.0.1:" + std::to_string(refused_port()), body, 5, ""));
}

// Adds a certificate, made in the test's own folder before the body runs, which the test then
// hands to its server. If making it fails, the assertion in SetUp keeps the body from running and
// shows what openssl printed.
class HttpsTest : public HttpTest {
  protected:
    void SetUp() override {
        cert_ = support::make_test_cert(dir_.path());
        ASSERT_TRUE(cert_.has_value()) << support::read_text(dir_.path() / "openssl.out");
    }
    std::optional<support::TestCert> cert_;
    const json reply_ = {{"ok", true}, {"block_height", 812345}};
};

TEST_F(HttpsTest, AServerTrustedThroughTheExtraCertificateAnswers) {
    FakeHttp server(dir_.path(), {{{"prefix", "/api/"}, {"json", reply_}}}, {}, cert_);
    ASSERT_GT(server.port(), 0) << server.output();
    // The server's own certificate file is also the extra certificate the client is told to trust,
    // so no separate authority is needed.
    const std::string ca = cert_->cert.string();

    EXPECT_EQ(get_json(server.base() + "/api/blake_stats.php", 10, ca), reply_);
    // Another host name over https is fine; the certificate names it too.
    const std::string localhost = "https://localhost:" + std::to_string(server.port());
    EXPECT_EQ(get_json(localhost + "/api/blake_stats.php", 10, ca), reply_);
    EXPECT_TRUE(post_json(localhost + "/api/hook", "{}", 10, ca));
    // Two gets and one post, all answered by the single /api/ prefix route.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HttpsTest, AnUntrustedServerGivesNothing) {
    // Set up exactly as in the test above; only the certificate argument of the calls differs, so
    // a refusal comes down to trust.
    FakeHttp server(dir_.path(), {{{"prefix", "/api/"}, {"json", reply_}}}, {}, cert_);
    ASSERT_GT(server.port(), 0) << server.output();
    const std::string url = server.base() + "/api/blake_stats.php";

    EXPECT_FALSE(get_json(url, 10, "").has_value());
    EXPECT_FALSE(post_json(url, "{}", 10, ""));
    {
        // An extra certificate that cannot be read adds nothing.
        const std::string missing = (dir_.path() / "missing.pem").string();
        EXPECT_FALSE(get_json(url, 10, missing).has_value());
    }
    // The handshake fails before any request is sent.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace

}  // namespace platform
