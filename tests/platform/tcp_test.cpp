/*
 * Exercises the TCP helpers against real sockets, with connections on loopback and ports the
 * kernel picks, so that parallel runs do not collide. Listener is a plain blocking socket for the
 * connect tests, while loopback_pair() builds a connection with the platform's own listen, connect
 * and accept calls. The tests then move bytes and check the IoStatus that comes back. A Socket
 * owns its descriptor, so assigning an empty one is how a test hangs up. Where both sides must act
 * at once, one runs on a thread, which is joined before its results are read.
 */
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
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a port the kernel picked.
struct Listener {
    platform::Socket sock;
    std::uint16_t port = 0;

    explicit Listener(int backlog = 8) : sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The zeroed address leaves the port at 0, which makes bind pick a free one. The checks
        // below are EXPECT because ASSERT returns from the function, which a constructor does not
        // allow.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(sock.fd, backlog), 0);
        socklen_t len = sizeof addr;
        // Only after bind can the chosen port be read back. It comes in network byte order, hence
        // ntohs.
        EXPECT_EQ(::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
    }
    std::string url(const std::string& host = "127.0.0.1") const {
        return host + ":" + std::to_string(port);
    }
    // The listening socket is a blocking one, so this waits until a connection is there; callers
    // connect first. The socket it gives is blocking as well.
    platform::Socket accept() const {
        return platform::Socket(::accept(sock.fd, nullptr, nullptr));
    }
};

// Waits up to 5 seconds. The end of the stream or an error also makes poll return 1, so the caller
// learns which it was from the next receive.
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
        // Only the last colon divides, so ::1:3333 gives host ::1 and port 3333. Brackets around a
        // host are dropped, and [] leaves no host at all, which is refused.
        const auto got = platform::split_host_port(c.text);
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->host, c.host) << c.text;
        EXPECT_EQ(got->port, c.port) << c.text;
    }
}

void expect_non_blocking_close_on_exec_connection(const std::string& host) {
    Listener listener;
    // The kernel finishes the handshake and queues the connection by itself, so connecting before
    // accept works on a single thread.
    auto sock = platform::tcp_connect(listener.url(host), 2s);
    ASSERT_TRUE(sock.has_value()) << host;
    // O_NONBLOCK is a status flag and FD_CLOEXEC a descriptor flag, so they need two different
    // queries.
    EXPECT_TRUE(::fcntl(sock->fd, F_GETFL) & O_NONBLOCK) << host;
    EXPECT_TRUE(::fcntl(sock->fd, F_GETFD) & FD_CLOEXEC) << host;
    EXPECT_TRUE(listener.accept().valid()) << host;
}

// The listener is on 127.0.0.1 and the tests stay on loopback, so a name is
// usable only when it gives 127.0.0.1 and no address off this machine.
bool resolves_to_loopback_only(const char* name) {
    addrinfo hints{};
    // Both address families are asked for, so that an IPv6 address off this machine is noticed
    // too.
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
            // The family is tested first, so the bytes are read as an IPv6 address only when they
            // are one.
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
    // The name may also give ::1, where this listener is not bound, and then the connect has to
    // get as far as 127.0.0.1.
    expect_non_blocking_close_on_exec_connection("localhost");
}

TEST(TcpConnect, NothingWhenNoAddressAcceptsOrTheNameIsBad) {
    std::string refused;
    {
        // Borrowing a port from the kernel and closing the listener gives a port that very likely
        // nobody listens on.
        Listener gone;
        refused = gone.url();
    }  // closed: nothing listens on that port any more
    // Four ways to fail: a refused connection, a name under .invalid, which is reserved and never
    // resolves, a missing port, and a port that is not a number.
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
    // Linux lets in one connection more than the backlog, so with 0 the first connect can succeed.
    // The loop goes on until one fails, and four successes mean that the queue did not fill.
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

    // Nothing has been sent yet, and the client socket does not block, so the call returns at
    // once.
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
    // No events are asked for, yet poll reports errors and hang-ups anyway. Asking for POLLIN
    // would end the wait at once, as the end of the stream already counts as readable.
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
    // Kept open although nothing reads from it: if it closed, the sends would fail and never
    // report WouldBlock.
    platform::Socket server = listener.accept();
    const std::string block(65536, 'x');
    platform::IoResult last;
    // 10000 blocks of 64 KiB are 625 MiB, far beyond what the socket buffers take, so the loop has
    // an end even if WouldBlock never comes.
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
        // The source of a move must give up the descriptor, or both objects would close the same
        // number.
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.fd, fds[0]);
        platform::Socket c;
        c = std::move(b);
        EXPECT_EQ(c.fd, fds[0]);
        // F_GETFD fails on a closed descriptor, so this shows that two moves did not close it on
        // the way.
        EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    }
    // The descriptor is gone, and the peer sees the end of the stream.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
    std::array<char, 4> buf{};
    EXPECT_EQ(::read(peer.fd, buf.data(), buf.size()), 0);
}

// The loopback listener: its port, and a connected pair of sockets through it.
struct LoopbackPair {
    platform::Socket listener;
    platform::Socket client;
    platform::Socket server;
};

// A failed step is recorded and leaves its socket empty. Without a listener or a client there is
// nothing to accept, so checking that server is valid tells a test whether the whole pair is
// usable.
LoopbackPair loopback_pair() {
    LoopbackPair pair;
    auto made = platform::tcp_listen_loopback(0);
    EXPECT_TRUE(made.ok());
    if (!made.ok()) return pair;
    pair.listener = std::move(*made.value);
    const std::uint16_t port = platform::local_port(pair.listener);
    auto client = platform::tcp_connect("127.0.0.1:" + std::to_string(port), 2s);
    EXPECT_TRUE(client.has_value());
    if (client) pair.client = std::move(*client);
    // The connection already waits in the listener's queue, so this normally returns at once.
    auto accepted = platform::accept_within(pair.listener, 2000ms);
    EXPECT_EQ(accepted.status, platform::IoStatus::Done);
    pair.server = std::move(accepted.socket);
    return pair;
}

// Turns a duration into a fixed moment, counted from this call. One deadline covers a whole
// operation, so partial progress does not extend it.
platform::Deadline in(std::chrono::milliseconds d) {
    return std::chrono::steady_clock::now() + d;
}

TEST(LoopbackListener, BindsLoopbackOnlyOnThePortAsked) {
    auto first = platform::tcp_listen_loopback(0);
    ASSERT_TRUE(first.ok());
    const auto& listener = *first.value;
    EXPECT_TRUE(::fcntl(listener.fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(listener.fd, F_GETFD) & FD_CLOEXEC);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
    // Port 0 was only the request; this must be the real port in host byte order, the same that
    // getsockname gives.
    const std::uint16_t port = platform::local_port(listener);
    ASSERT_NE(port, 0);
    EXPECT_EQ(ntohs(addr.sin_port), port);

    // The same port again while the first listener holds it: the system's text.
    auto second = platform::tcp_listen_loopback(port);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error, "Address already in use");
}

TEST(LoopbackListener, AcceptWaitsAtMostItsTimeAndGivesANonBlockingSocket) {
    auto made = platform::tcp_listen_loopback(0);
    ASSERT_TRUE(made.ok());
    const auto& listener = *made.value;

    const auto before = std::chrono::steady_clock::now();
    auto none = platform::accept_within(listener, 50ms);
    EXPECT_EQ(none.status, platform::IoStatus::WouldBlock);
    EXPECT_FALSE(none.socket.valid());
    // Only the lower limit is checked here: the wait must not end early, while a busy machine may
    // well end it late.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);

    auto client =
        platform::tcp_connect("127.0.0.1:" + std::to_string(platform::local_port(listener)), 2s);
    ASSERT_TRUE(client.has_value());
    auto got = platform::accept_within(listener, 2000ms);
    ASSERT_EQ(got.status, platform::IoStatus::Done);
    EXPECT_TRUE(::fcntl(got.socket.fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(got.socket.fd, F_GETFD) & FD_CLOEXEC);
}

TEST(RecvWithin, GivesBytesTheEndOrWouldBlockAtTheDeadline) {
    LoopbackPair pair = loopback_pair();
    ASSERT_TRUE(pair.server.valid());
    std::array<char, 64> buf{};

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::recv_within(pair.server, buf, in(60ms)).status,
              platform::IoStatus::WouldBlock);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 60ms);

    // The bytes come about 30 ms after the receive begins, so it has to sleep and wake for them,
    // well before its 5 second deadline.
    std::thread late([&] {
        std::this_thread::sleep_for(30ms);
        platform::send_some(pair.client, "GET /");
    });
    const auto got = platform::recv_within(pair.server, buf, in(5000ms));
    // The thread uses pair.client, so it must have finished before that socket is replaced below.
    late.join();
    ASSERT_EQ(got.status, platform::IoStatus::Done);
    EXPECT_EQ(std::string(buf.data(), got.bytes), "GET /");

    pair.client = platform::Socket();
    EXPECT_EQ(platform::recv_within(pair.server, buf, in(5000ms)).status,
              platform::IoStatus::Closed);
}

TEST(SendAllWithin, SendsEverythingToAReaderAndStopsAtTheDeadlineOtherwise) {
    LoopbackPair pair = loopback_pair();
    ASSERT_TRUE(pair.server.valid());
    // Far more than the socket buffers hold, so the sender must wait for room.
    const std::string reply(8 << 20, 'r');

    // Written by the reader thread alone and looked at only after the join, so it needs no lock.
    std::size_t read = 0;
    std::thread reader([&] {
        std::array<char, 65536> buf{};
        for (;;) {
            // The deadline is made anew for each read, so it limits a pause in the stream and not
            // the whole transfer.
            const auto got = platform::recv_within(pair.client, buf, in(10000ms));
            if (got.status != platform::IoStatus::Done) return;
            read += got.bytes;
        }
    });
    const auto sent = platform::send_all_within(pair.server, reply, in(10000ms));
    EXPECT_EQ(sent.status, platform::IoStatus::Done);
    EXPECT_EQ(sent.bytes, reply.size());
    // Closing the sender ends the reader's loop with Closed; without it the join would wait for
    // the reader's deadline.
    pair.server = platform::Socket();
    reader.join();
    EXPECT_EQ(read, reply.size());

    // No one reads now: the buffers fill and the deadline ends the send.
    LoopbackPair idle = loopback_pair();
    ASSERT_TRUE(idle.server.valid());
    // A send cut off by its deadline still reports the bytes that went out, here more than none
    // and fewer than 8 MiB.
    const auto stuck = platform::send_all_within(idle.server, reply, in(100ms));
    EXPECT_EQ(stuck.status, platform::IoStatus::WouldBlock);
    EXPECT_GT(stuck.bytes, 0u);
    EXPECT_LT(stuck.bytes, reply.size());
}

TEST(CloseAfterDrain, APeerWhoseBytesWereNotReadStillGetsTheWholeReply) {
    // The server reads a little of a long request, answers with more than the
    // socket buffers hold and closes. A plain close with unread bytes would
    // reset the connection and throw away what is still queued to send.
    LoopbackPair pair = loopback_pair();
    ASSERT_TRUE(pair.server.valid());
    // The server takes at most 1024 of these 262144 bytes before it answers, so at least 261120
    // are unread at that point.
    const std::string request(256 * 1024, 'q');
    const std::string reply(4 << 20, 'r');

    std::size_t received = 0;
    // Starts at a value the final check refuses, so only the thread's own loop can make it pass.
    platform::IoStatus last = platform::IoStatus::Failed;
    std::thread client([&] {
        // The client reads nothing until its whole request is sent, and the server stops reading
        // after the first piece. The request must therefore fit in the socket buffers, or both
        // sides would wait for each other until their deadlines.
        const auto put = platform::send_all_within(pair.client, request, in(10000ms));
        EXPECT_EQ(put.status, platform::IoStatus::Done);
        std::array<char, 65536> buf{};
        for (;;) {
            const auto got = platform::recv_within(pair.client, buf, in(10000ms));
            last = got.status;
            if (got.status != platform::IoStatus::Done) break;
            received += got.bytes;
        }
        pair.client = platform::Socket();
    });
    std::array<char, 1024> head{};
    ASSERT_EQ(platform::recv_within(pair.server, head, in(5000ms)).status,
              platform::IoStatus::Done);
    EXPECT_EQ(platform::send_all_within(pair.server, reply, in(10000ms)).status,
              platform::IoStatus::Done);
    // Ownership passes to the call. The client closes only after it has seen the end of the
    // stream, so the sending side must be ended before the rest of the request is drained, or this
    // would last until the deadline.
    platform::close_after_drain(std::move(pair.server), in(5000ms));
    client.join();
    EXPECT_EQ(received, reply.size());
    // Closed means an orderly end after the last byte; a reset would not show as this.
    EXPECT_EQ(last, platform::IoStatus::Closed);
}

TEST(CloseAfterDrain, EndsAtTheDeadlineWhenThePeerNeverCloses) {
    LoopbackPair pair = loopback_pair();
    ASSERT_TRUE(pair.server.valid());
    const auto before = std::chrono::steady_clock::now();
    platform::close_after_drain(std::move(pair.server), in(80ms));
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, 80ms);
    // The upper limit is generous, to allow for a slow machine while still catching a wait that
    // ignores its deadline.
    EXPECT_LT(took, 3000ms);
    // The peer sees the end of the stream.
    std::array<char, 8> buf{};
    EXPECT_EQ(platform::recv_within(pair.client, buf, in(5000ms)).status,
              platform::IoStatus::Closed);
}

}  // namespace
