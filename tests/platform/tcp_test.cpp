#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a port the kernel picked.
struct Listener {
    platform::Socket sock;
    std::uint16_t port = 0;

    explicit Listener(int backlog = 8) : sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(sock.fd, backlog), 0);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
    }
    std::string url(const std::string& host = "127.0.0.1") const {
        return host + ":" + std::to_string(port);
    }
    platform::Socket accept() const {
        return platform::Socket(::accept(sock.fd, nullptr, nullptr));
    }
};

bool readable(const platform::Socket& s) {
    pollfd p{s.fd, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
}

TEST(SplitHostPort, CutsAtTheLastColon) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        const char* port;
    } cases[] = {
        {"pool.example:3333", true, "pool.example", "3333"},
        {"10.0.0.1:1", true, "10.0.0.1", "1"},
        {"[::1]:23140", true, "::1", "23140"},
        {"::1:3333", true, "::1", "3333"},
        {"pool.example", false, "", ""},
        {":3333", false, "", ""},
        {"pool.example:", false, "", ""},
        {"pool.example:33a", false, "", ""},
        {"[]:3333", false, "", ""},
    };
    for (const auto& c : cases) {
        const auto got = platform::split_host_port(c.text);
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->host, c.host) << c.text;
        EXPECT_EQ(got->port, c.port) << c.text;
    }
}

void expect_non_blocking_close_on_exec_connection(const std::string& host) {
    Listener listener;
    auto sock = platform::tcp_connect(listener.url(host), 2s);
    ASSERT_TRUE(sock.has_value()) << host;
    EXPECT_TRUE(::fcntl(sock->fd, F_GETFL) & O_NONBLOCK) << host;
    EXPECT_TRUE(::fcntl(sock->fd, F_GETFD) & FD_CLOEXEC) << host;
    EXPECT_TRUE(listener.accept().valid()) << host;
}

// The listener is on 127.0.0.1 and the tests stay on loopback, so a name is
// usable only when it gives 127.0.0.1 and no address off this machine.
bool resolves_to_loopback_only(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return false;
    bool listener = false;
    bool elsewhere = false;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            listener |= ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK;
            elsewhere |= (ntohl(in->sin_addr.s_addr) >> 24) != 127;
        } else {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            elsewhere |= a->ai_family != AF_INET6 || !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
        }
    }
    ::freeaddrinfo(found);
    return listener && !elsewhere;
}

TEST(TcpConnect, GivesANonBlockingCloseOnExecSocket) {
    expect_non_blocking_close_on_exec_connection("127.0.0.1");
}

TEST(TcpConnect, ResolvesAHostName) {
    // A bare container has no /etc/hosts, and then not even localhost
    // resolves; that says nothing about tcp_connect.
    if (!resolves_to_loopback_only("localhost")) {
        GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 on loopback only here "
                        "(no /etc/hosts?)";
    }
    expect_non_blocking_close_on_exec_connection("localhost");
}

TEST(TcpConnect, NothingWhenNoAddressAcceptsOrTheNameIsBad) {
    std::string refused;
    {
        Listener gone;
        refused = gone.url();
    }  // closed: nothing listens on that port any more
    for (const std::string& url : {refused, std::string("nonexistent.invalid:3333"),
                                   std::string("127.0.0.1"), std::string("127.0.0.1:port")}) {
        EXPECT_FALSE(platform::tcp_connect(url, 2s).has_value()) << url;
    }
}

TEST(TcpConnect, GivesUpAfterTheTimeOut) {
    // A listener whose accept queue is full drops further handshakes, so the
    // connect can only end by its time-out.
    Listener listener(0);
    std::vector<platform::Socket> queued;
    for (int i = 0; i < 4; ++i) {
        auto s = platform::tcp_connect(listener.url(), 200ms);
        if (!s) break;
        queued.push_back(std::move(*s));
    }
    ASSERT_LT(queued.size(), 4u) << "the accept queue never filled";
    EXPECT_FALSE(platform::tcp_connect(listener.url(), 200ms).has_value());
}

TEST(SendRecv, ReportWhyNothingMoved) {
    Listener listener;
    auto client = platform::tcp_connect(listener.url(), 2s);
    ASSERT_TRUE(client.has_value());
    platform::Socket server = listener.accept();
    std::array<char, 64> buf{};

    EXPECT_EQ(platform::recv_some(*client, buf).status, platform::IoStatus::WouldBlock);

    const auto put = platform::send_some(server, "hello\n");
    EXPECT_EQ(put.status, platform::IoStatus::Done);
    EXPECT_EQ(put.bytes, 6u);
    ASSERT_TRUE(readable(*client));
    const auto got = platform::recv_some(*client, buf);
    ASSERT_EQ(got.status, platform::IoStatus::Done);
    EXPECT_EQ(std::string(buf.data(), got.bytes), "hello\n");

    server = platform::Socket();  // the pool hangs up
    ASSERT_TRUE(readable(*client));
    EXPECT_EQ(platform::recv_some(*client, buf).status, platform::IoStatus::Closed);

    // Writing to a connection the peer has closed fails instead of raising
    // SIGPIPE (which would end this test program).
    EXPECT_EQ(platform::send_some(*client, "x").status, platform::IoStatus::Done);
    pollfd reset{client->fd, 0, 0};  // wait for the peer's reset to that byte
    ASSERT_EQ(::poll(&reset, 1, 5000), 1);
    const platform::IoResult last = platform::send_some(*client, "x");
    EXPECT_EQ(last.status, platform::IoStatus::Failed);
    EXPECT_TRUE(last.error == EPIPE || last.error == ECONNRESET) << last.error;
}

TEST(SendRecv, SendWouldBlockWhenThePeerDoesNotRead) {
    Listener listener;
    auto client = platform::tcp_connect(listener.url(), 2s);
    ASSERT_TRUE(client.has_value());
    platform::Socket server = listener.accept();
    const std::string block(65536, 'x');
    platform::IoResult last;
    for (int i = 0; i < 10000 && last.status != platform::IoStatus::WouldBlock; ++i) {
        last = platform::send_some(*client, block);
        ASSERT_NE(last.status, platform::IoStatus::Failed);
    }
    EXPECT_EQ(last.status, platform::IoStatus::WouldBlock);
}

TEST(Socket, ClosesOnDestructionAndMovesOwnership) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    platform::Socket peer(fds[1]);
    {
        platform::Socket a(fds[0]);
        platform::Socket b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.fd, fds[0]);
        platform::Socket c;
        c = std::move(b);
        EXPECT_EQ(c.fd, fds[0]);
        EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    }
    // The descriptor is gone, and the peer sees the end of the stream.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
    std::array<char, 4> buf{};
    EXPECT_EQ(::read(peer.fd, buf.data(), buf.size()), 0);
}

}  // namespace
