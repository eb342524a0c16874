/*
 * Tests the miner's Stratum client against a pool played by the test itself over loopback TCP. The
 * fixture opens a Conn, lets Pool write text, pumps the connection and then compares the Conn's
 * fields, the shared Stats counters and the log ring. Instants are passed in by the tests, so
 * expiry and back-off need no waiting. The three opening lines must be taken off the pool's side
 * before a test reads submits there. The last tests call handle_line on a bare Conn and look at
 * the events it returns, without a socket.
 */
#include "engine/stratum.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/version.h"
#include "engine/work.h"
#include "support/dead_endpoint.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const Instant kT0 = Instant{} + 1h;
// 64 hex digits, the one prevhash length that the notify tests expect to be accepted.
const std::string kPrev = std::string(64, 'a');
const std::string kLogin = "bc1qminer.rig1";

// Waits up to 5 s. A closed peer also makes poll return 1, so true means that a read will not
// block, not that there is data.
bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
}

// The pool's end of one connection: a loopback listener that accepts the
// miner, reads its lines and writes whatever the test wants it to say.
struct Pool {
    platform::Socket listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    platform::Socket peer;
    std::uint16_t port = 0;
    // Bytes read from the miner but not yet handed out by lines(); one read may bring more lines
    // than were asked for.
    std::string unread;

    Pool() {
        // The port stays 0, so the kernel picks a free one and getsockname reads it back. Tests
        // running side by side therefore do not collide on a fixed port.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // The backlog lets the kernel finish the miner's connect before accept() is called.
        // Connect first and accept afterwards on the same thread depends on this.
        EXPECT_EQ(::listen(listener.fd, 8), 0);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
    }
    std::string url() const { return fmt::format("127.0.0.1:{}", port); }
    void accept() {
        // A pool may serve several connections in turn. Only the latest is kept, and clearing
        // unread stops lines of the previous one from being taken for lines of the new one.
        peer = platform::Socket(::accept(listener.fd, nullptr, nullptr));
        unread.clear();
        ASSERT_TRUE(peer.valid());
    }
    // The next `n` lines the miner wrote, each with its line feed.
    std::string lines(std::size_t n) {
        // Reads until n line feeds are there. A timeout or a closed peer gives a marker text
        // holding what did arrive, so the caller's comparison fails with something readable in
        // place of a hang.
        while (std::count(unread.begin(), unread.end(), '\n') < static_cast<long>(n)) {
            if (!wait_readable(peer.fd)) return "<timed out: " + unread + ">";
            char chunk[4096];
            const ssize_t got = ::read(peer.fd, chunk, sizeof chunk);
            if (got <= 0) return "<closed: " + unread + ">";
            unread.append(chunk, static_cast<std::size_t>(got));
        }
        // Moves end just past the n-th line feed. With "a\nb\nc" and n = 2 it goes to 2 and then
        // to 4: "a\nb\n" is returned and "c" stays in unread for the next call.
        std::size_t end = 0;
        for (std::size_t i = 0; i < n; ++i) end = unread.find('\n', end) + 1;
        std::string out = unread.substr(0, end);
        unread.erase(0, end);
        return out;
    }
    void say(std::string_view text) {
        while (!text.empty()) {
            // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a write to a
            // closed connection into an error return, where SIGPIPE would end the whole test
            // program. The call blocks once the socket buffers are full, so texts of many KiB are
            // sent from a second thread while the test pumps.
            const ssize_t put = ::send(peer.fd, text.data(), text.size(), MSG_NOSIGNAL);
            ASSERT_GT(put, 0);
            text.remove_prefix(static_cast<std::size_t>(put));
        }
    }
};

// Gives each test its own pool and its own Stats. Both are built before the constructor body runs,
// so reset_stats() works on finished members. The lock on stats has to be released before pump is
// called, because pump is handed the same Locked object to write its counters and log.
class StratumTest : public ::testing::Test {
  protected:
    Pool pool;
    Locked<Stats> stats;

    StratumTest() { reset_stats(); }

    // Fresh counters and log; alerts reach neither the terminal nor a sound.
    void reset_stats() {
        auto s = stats.lock();
        *s = Stats{};
        s->address = "bc1qminer";
        s->alerts.bell = false;
        s->alerts.desktop = false;
        s->alerts.sound = "off";
    }

    // A connection as the engine opens it, with the three opening lines
    // already taken off the pool's side.
    Conn open(bool donate = false) {
        auto conn = Conn::connect(pool.url(), kLogin, donate, kT0);
        // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
        // so cannot stand in a function that returns one.
        EXPECT_TRUE(conn.has_value());
        pool.accept();
        // Takes off the subscribe, authorize and suggest_difficulty lines. Left in place, they
        // would be what the next pool.lines() returns where a test expects its submit.
        pool.lines(3);
        return std::move(*conn);
    }
    // The pool says `text`; the miner pumps once it can read.
    bool deliver(Conn& conn, std::string_view text, Instant now = kT0) {
        pool.say(text);
        // One pump follows, so this suits short texts that arrive in one piece. Tests with large
        // texts loop over wait_readable and pump until the effect they wait for is visible.
        EXPECT_TRUE(wait_readable(conn.stream.fd));
        return conn.pump(stats, now);
    }
    std::vector<std::string> logs() {
        // Copies the ring while the lock is held, so the comparison afterwards works on a list
        // that no longer depends on it.
        auto s = stats.lock();
        return {s->log_ring.begin(), s->log_ring.end()};
    }
    void clear_logs() { stats.lock()->log_ring.clear(); }
};

std::string notify_line(const json& params) {
    // The line feed belongs to the message: on the socket a line without one stays in conn.buf and
    // is not handled.
    return json{{"id", nullptr}, {"method", "mining.notify"}, {"params", params}}.dump() + "\n";
}

// Builds a job that passes the checks, so that a test spoils just one entry. Index 1 is the
// prevhash, 7 the ntime and 8 the clean flag, here true. The ntime is a json value, not a string,
// so that a test can also pass a number.
json job(std::string job_id, std::string prevhash = kPrev, json ntime = "6650a1b2") {
    return json::array(
        {job_id, prevhash, "00", json::array(), json::array(), "p5", "1d00ffff", ntime, true});
}

// ---- connect and the wire form -------------------------------------------------

TEST_F(StratumTest, ConnectSendsTheThreeOpeningLinesExactly) {
    struct Case {
        bool donate;
        std::string agent;
    } cases[] = {
        {false, "TaNDREL-GPU/BLAKE2b/"},
        {true, "TaNDREL-GPU/BLAKE2b-donate/"},
    };
    for (const auto& c : cases) {
        auto conn = Conn::connect(pool.url(), kLogin, c.donate, kT0);
        ASSERT_TRUE(conn.has_value());
        pool.accept();
        // The whole text is compared, ids and order included. The ids matter later: a reply with
        // id 1 is read as the subscribe answer and one with id 2 as the login answer.
        EXPECT_EQ(
            pool.lines(3),
            fmt::format(R"({{"id":1,"method":"mining.subscribe","params":["{}{}"]}})"
                        "\n"
                        R"({{"id":2,"method":"mining.authorize","params":["bc1qminer.rig1","x"]}})"
                        "\n"
                        R"({{"id":3,"method":"mining.suggest_difficulty","params":[1]}})"
                        "\n",
                        c.agent, running_version()));
        EXPECT_EQ(conn->donate, c.donate);
        EXPECT_EQ(conn->login, kLogin);
        // The state before the pool has said anything. The size of 8 is also what a subscribe
        // reply without a usable size falls back to. next_id is raised before it is used, so the
        // first submit goes out as 101 and cannot clash with the ids 1 to 3.
        EXPECT_EQ(conn->extranonce2_size, 8u);
        EXPECT_EQ(conn->difficulty, 1.0);
        EXPECT_EQ(conn->next_id, 100u);
        EXPECT_EQ(conn->last_data, kT0);
        EXPECT_EQ(conn->last_job, kT0);
        EXPECT_FALSE(conn->extranonce1.has_value());
        EXPECT_FALSE(conn->ready().has_value());
        EXPECT_TRUE(conn->buf.empty() && conn->pending.empty() && conn->label.empty());
    }
}

TEST_F(StratumTest, ConnectGivesNothingWhenNoAddressAccepts) {
    std::string refused;
    {
        Pool gone;
        // The listener closes at the end of this block, which leaves an address whose port was
        // valid a moment ago and now refuses connections.
        refused = gone.url();
    }
    // Three different failures must look the same to the caller: a refused connect, a host name
    // that does not resolve (.invalid is reserved for that) and a text without a port.
    for (const std::string& url :
         {refused, std::string("nonexistent.invalid:3333"), std::string("no-port-here")}) {
        EXPECT_FALSE(Conn::connect(url, kLogin, false, kT0).has_value()) << url;
    }
}

TEST_F(StratumTest, AConnectInBackgroundReturnsAtOnceAndHandsTheConnectionOver) {
    PendingConnect attempt = connect_in_background(pool.url(), kLogin, false, kT0);
    // The result can arrive before pool.accept() because the listener's backlog completes the
    // connect.
    auto got = attempt.recv_for(10s);
    ASSERT_EQ(got.status, platform::RecvStatus::Got);
    // There are two levels to test: whether a message was received, and whether the attempt it
    // reports produced a connection.
    ASSERT_TRUE(got.value && *got.value);
    pool.accept();
    EXPECT_NE(pool.lines(1).find("mining.subscribe"), std::string::npos);

    // An address that never answers: the call does not wait for the connect.
    const support::DeadEndpoint dead;
    // Not every machine can offer an address that stays silent. The test is then skipped, since an
    // address that answers or refuses quickly would prove nothing about waiting.
    if (!dead.ok()) GTEST_SKIP() << dead.why();
    PendingConnect stuck = connect_in_background(dead.url(), kLogin, false, kT0);
    EXPECT_EQ(stuck.try_recv().status, platform::RecvStatus::TimedOut)
        << "the attempt is still under way when the call returns";
}

TEST_F(StratumTest, ConnectionsStartFromDifferentExtranonce2Seeds) {
    Conn a = open();
    Conn b = open();
    // Two connections that began at the same extranonce2 could hash the same work twice if the
    // pool gave them the same extranonce1 and job.
    EXPECT_NE(a.en2, b.en2);
    EXPECT_NE(next_en2_seed(), next_en2_seed());
}

TEST(En2Seed, IsTheFirstEightDigestBytesOfClockPidAndCounter) {
    // libsodium has to be initialised before crypto_generichash. It returns 1 when that has
    // already happened in this process, so only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    // Nearly all bytes of the three inputs differ, so swapped halves, a wrong byte order or a
    // changed field order would each alter the digest.
    const unsigned __int128 nanos =
        (static_cast<unsigned __int128>(0x0102030405060708u) << 64) | 0x1112131415161718u;
    // 16 bytes of nanoseconds, 4 of pid and 8 of counter make 28, with no padding between them.
    // Building the input from a struct could insert some and change the seed.
    std::uint8_t input[28] = {
        0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // nanoseconds, u128 LE
        0xd4, 0xc3, 0xb2, 0xa1,                          // pid, u32 LE
        0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,  // counter, u64 LE
    };
    std::uint8_t digest[32];
    // A full 32-byte digest is made and then cut. Asking for 8 bytes directly would give a
    // different value, because BLAKE2b mixes the output length into its starting state.
    crypto_generichash(digest, sizeof digest, input, sizeof input, nullptr, 0);
    std::uint64_t want = 0;
    // Going from byte 7 down to byte 0 reads the digest as little-endian: digest[0] ends up as the
    // lowest byte of the seed.
    for (int i = 7; i >= 0; --i) want = want << 8 | digest[i];
    EXPECT_EQ(en2_seed(nanos, 0xa1b2c3d4u, 0x800000000000002aULL), want);
}

TEST_F(StratumTest, SubmitWritesItsLineAndRemembersItAsPending) {
    Conn conn = open();
    EXPECT_EQ(
        submit(conn, "job7", "0800000000000000", "6650a1b2", "00c0ffee", "p5", true, 812345, kT0),
        101u);
    EXPECT_EQ(submit(conn, "job7", "0900000000000000", "6650a1b2", "+1", "", false, 0, kT0 + 1s),
              102u);
    EXPECT_EQ(
        pool.lines(2),
        R"({"id":101,"method":"mining.submit","params":["bc1qminer.rig1","job7","0800000000000000","6650a1b2","00c0ffee","p5"]})"
        "\n"
        R"({"id":102,"method":"mining.submit","params":["bc1qminer.rig1","job7","0900000000000000","6650a1b2","+1",""]})"
        "\n");
    // next_id holds the last id given out, not the coming one: it went from 100 to 101 and then to
    // 102.
    EXPECT_EQ(conn.next_id, 102u);
    ASSERT_EQ(conn.pending.size(), 2u);
    // What a later reply needs is kept under the id, since the reply itself brings only the id and
    // the verdict. The nonce, block flag and height go into the log line, and sent decides when
    // the entry expires.
    const PendingSubmit& first = conn.pending.at(101);
    EXPECT_EQ(first.nonce, "00c0ffee");
    EXPECT_TRUE(first.is_block);
    EXPECT_EQ(first.height, 812345u);
    EXPECT_EQ(first.sent, kT0);
    EXPECT_EQ(conn.pending.at(102).sent, kT0 + 1s);
}

TEST_F(StratumTest, SendReplacesInvalidUtf8InsteadOfThrowing) {
    Conn conn = open();
    // A nonce text from a misbehaving grinder must not take the engine down.
    EXPECT_NO_THROW(submit(conn, "j", "00", "00", "\xff\xfe", "", false, 0, kT0));
    // nlohmann's dump throws on invalid UTF-8 by default, so the writer has to ask for
    // replacement. Each of the two bad bytes becomes its own U+FFFD and the line remains valid
    // JSON that the pool can answer.
    EXPECT_EQ(pool.lines(1),
              R"({"id":101,"method":"mining.submit","params":["bc1qminer.rig1","j","00","00",")"
              "\xEF\xBF\xBD\xEF\xBF\xBD"  // two U+FFFD
              R"(",""]})"
              "\n");
}

// ---- cutting lines -----------------------------------------------------------

TEST_F(StratumTest, ALineSplitOverTwoReceivesIsHandledOnceItsLineFeedArrives) {
    Conn conn = open();
    // The text is cut in the middle of the extranonce1. Nothing may be parsed yet, but last_data
    // already moves, because a partial line also shows that the pool is alive.
    EXPECT_TRUE(deliver(conn, R"({"id":1,"result":[[],"ab)", kT0 + 5s));
    EXPECT_FALSE(conn.extranonce1.has_value());
    EXPECT_TRUE(logs().empty());
    EXPECT_EQ(conn.last_data, kT0 + 5s);

    EXPECT_TRUE(deliver(conn, "cd01\",4]}\n", kT0 + 6s));
    EXPECT_EQ(conn.extranonce1, "abcd01");
    EXPECT_EQ(conn.extranonce2_size, 4u);
    EXPECT_EQ(logs(), std::vector<std::string>{"subscribed · extranonce1=abcd01"});
    EXPECT_EQ(conn.last_data, kT0 + 6s);
    EXPECT_TRUE(conn.buf.empty());
}

TEST_F(StratumTest, TwoLinesInOneReceiveAreHandledInOrder) {
    Conn conn = open();
    EXPECT_TRUE(deliver(conn,
                        "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[2]}\n"
                        "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[1024]}\n"
                        "{\"id\":null,\"meth"));
    // Both complete lines are applied in turn, so the second value stands while the log shows each
    // of them: 2 gives 1 bit and 1024 gives 10. The unfinished third line waits in buf for the
    // rest.
    EXPECT_EQ(conn.difficulty, 1024.0);
    EXPECT_EQ(logs(),
              (std::vector<std::string>{"difficulty set · bits=1", "difficulty set · bits=10"}));
    EXPECT_EQ(conn.buf, "{\"id\":null,\"meth");
}

TEST_F(StratumTest, UnreadableAndNonObjectLinesAreSkippedSilently) {
    Conn conn = open();
    const std::string junk[] = {
        "not json\n",
        "[1,2,3]\n",
        "42\n",
        "\"mining.notify\"\n",
        "{\"id\":1,\"result\":\n",
        "\n",
        // Deeper than any stratum message: refused before it is built.
        std::string(200, '[') + std::string(200, ']') + "\n",
        "{\"id\":1,\"result\":" + std::string(100, '[') + std::string(100, ']') + "}\n",
    };
    // deliver has to return true: a line that cannot be read costs only that line, not the
    // connection.
    for (const auto& line : junk) EXPECT_TRUE(deliver(conn, line)) << line;
    EXPECT_TRUE(logs().empty());
    EXPECT_FALSE(conn.extranonce1.has_value());

    // Trailing blanks and a carriage return are fine.
    EXPECT_TRUE(deliver(conn, "{\"id\":1,\"result\":[[],\"ab\",4]} \t\r\n"));
    EXPECT_EQ(conn.extranonce1, "ab");
}

TEST_F(StratumTest, AClosedOrBrokenConnectionIsDead) {
    Conn conn = open();
    pool.say("{\"id\":1,\"result\":[[],\"ab\",4]}\n");
    // Assigning an empty Socket closes the pool's end right after its last line, so the data and
    // the end of the stream may both be waiting when the miner first looks.
    pool.peer = platform::Socket();
    ASSERT_TRUE(wait_readable(conn.stream.fd));
    // The last line arrives first; then the end of the stream.
    bool alive = true;
    // The number of pumps needed depends on how the bytes arrive, so the loop runs until pump
    // reports the end. The bound of 10 keeps a connection that never dies from hanging the test.
    // The reply sent before the close must still have been handled.
    for (int i = 0; i < 10 && alive; ++i) alive = conn.pump(stats, kT0);
    EXPECT_FALSE(alive);
    EXPECT_EQ(conn.extranonce1, "ab");
}

// ---- the 1 MiB bound ----------------------------------------------------------

TEST_F(StratumTest, MoreThanOneMebibyteWithoutALineFeedDropsTheConnection) {
    for (const bool donate : {false, true}) {
        clear_logs();
        Conn conn = open(donate);
        // Written from a second thread: 1 MiB can exceed what the socket buffers take, and send
        // would then wait for a reader that this same thread is supposed to be.
        std::thread writer([&] { pool.say(std::string(kMaxLineBytes, 'x')); });
        bool alive = true;
        // Stops as soon as the buffer holds exactly kMaxLineBytes; one more round would wait for
        // data that is not coming.
        while (alive && conn.buf.size() < kMaxLineBytes && wait_readable(conn.stream.fd)) {
            alive = conn.pump(stats, kT0);
        }
        writer.join();
        EXPECT_TRUE(alive) << donate;  // exactly 1 MiB is still allowed
        EXPECT_EQ(conn.buf.size(), kMaxLineBytes) << donate;
        EXPECT_TRUE(logs().empty()) << donate;

        // One byte over the bound is enough to drop the connection. The donation connection logs
        // this too, although it keeps quiet about its subscription.
        EXPECT_FALSE(deliver(conn, "x")) << donate;
        EXPECT_EQ(logs(),
                  std::vector<std::string>{
                      "✗ the pool sent a line longer than 1 MiB — dropping the connection"})
            << donate;
    }
}

TEST_F(StratumTest, ALongLineUnderTheBoundIsStillHandled) {
    Conn conn = open();
    // 900 KiB needs many reads but stays below 1 MiB with the rest of the job around it, so the
    // bound must not trip while the line is still incomplete.
    const std::string big_id(900 * 1024, 'j');
    std::thread writer([&] { pool.say(notify_line(job(big_id))); });
    bool alive = true;
    // notify_params is set only when the whole line has been handled, which makes it the sign that
    // the line feed has arrived.
    while (alive && !conn.notify_params && wait_readable(conn.stream.fd)) {
        alive = conn.pump(stats, kT0 + 1s);
    }
    writer.join();
    EXPECT_TRUE(alive);
    ASSERT_TRUE(conn.notify_params.has_value());
    EXPECT_EQ((*conn.notify_params)[0], big_id);
    EXPECT_TRUE(conn.buf.empty());
}

// ---- subscribe reply ----------------------------------------------------------

TEST_F(StratumTest, SubscribeReplyVariants) {
    struct Case {
        std::string result;
        std::optional<std::string> extranonce1;
        std::uint64_t size;
        // The size as the pool wrote it, when no share could carry it.
        std::optional<std::string> refused = std::nullopt;
    } cases[] = {
        {R"([[["mining.notify","s1"]],"abcd",4])", "abcd", 4},
        {R"([[],"ABCDEF0123456789abcdef0123456789",8])", "ABCDEF0123456789abcdef0123456789", 8},
        {R"([[],"",4])", "", 4},
        {R"([[],"abc",4])", std::nullopt, 4},                                 // odd length
        {R"([[],"ABCDEF0123456789abcdef0123456789ab",4])", std::nullopt, 4},  // 34 characters
        {R"([[],"abxz",4])", std::nullopt, 4},                                // not hex
        {R"([[],1234,4])", std::nullopt, 4},
        {R"([[],"abcd"])", "abcd", 8},
        {R"([[],"abcd",0])", "abcd", 0},
        {R"([[],"abcd",1])", "abcd", 1},
        {R"([[],"abcd",32])", "abcd", 32},
        {R"([[],"abcd",4.0])", "abcd", 4},  // a whole number, however written
        // Sizes no share can be sent with: the connection is refused.
        {R"([[],"abcd",33])", "abcd", 8, "33"},
        {R"([[],"abcd",18446744073709551615])", "abcd", 8, "18446744073709551615"},
        {R"([[],"abcd",1e30])", "abcd", 8, "1e+30"},
        {R"([[],"abcd",-1])", "abcd", 8, "-1"},
        {R"([[],"abcd",4.5])", "abcd", 8, "4.5"},
        {R"([[],"abcd",32.0])", "abcd", 32},
        // Not a size at all: as if the pool had said nothing.
        {R"([[],"abcd","4"])", "abcd", 8},
        {R"([[],"abcd",null])", "abcd", 8},
        {R"(["abcd"])", std::nullopt, 8},
        {R"(true)", std::nullopt, 8},
        {R"({"extranonce1":"abcd"})", std::nullopt, 8},
    };
    // One connection serves all the cases, so each reply must replace what the last one left.
    // After a size of 4, a reply with 33 leaves 8, not 4, and a bad extranonce1 clears the good
    // one before it. A refused size must also be gone after the next acceptable reply.
    Conn conn = open();
    for (const auto& c : cases) {
        clear_logs();
        ASSERT_TRUE(deliver(conn, "{\"id\":1,\"result\":" + c.result + ",\"error\":null}\n"));
        EXPECT_EQ(conn.extranonce1, c.extranonce1) << c.result;
        EXPECT_EQ(conn.extranonce2_size, c.size) << c.result;
        EXPECT_EQ(conn.extranonce2_refused, c.refused) << c.result;
        // The line is logged even when the extranonce1 was unusable; it then ends after the equals
        // sign.
        EXPECT_EQ(logs(), std::vector<std::string>{"subscribed · extranonce1=" +
                                                   c.extranonce1.value_or("")})
            << c.result;
    }
}

TEST_F(StratumTest, ASubscribeReplyWithoutResultChangesNothing) {
    Conn conn = open();
    ASSERT_TRUE(deliver(conn, "{\"id\":1,\"result\":[[],\"abcd\",4]}\n"));
    clear_logs();
    // A null or absent result is not treated like a malformed one. A result of true would clear
    // the extranonce1, while these two replies leave the earlier subscription in force.
    for (const char* line :
         {"{\"id\":1,\"result\":null,\"error\":[20,\"busy\"]}\n", "{\"id\":1,\"error\":null}\n"}) {
        ASSERT_TRUE(deliver(conn, line));
        EXPECT_EQ(conn.extranonce1, "abcd") << line;
        EXPECT_EQ(conn.extranonce2_size, 4u) << line;
    }
    EXPECT_TRUE(logs().empty());
}

// No job of a connection whose extranonce2 size cannot be honoured is mined,
// on the donation connection too; a later reply with a size that can be
// lifts the refusal.
TEST_F(StratumTest, ARefusedExtranonce2SizeGivesNoJob) {
    for (const bool donate : {false, true}) {
        Conn conn = open(donate);
        ASSERT_TRUE(deliver(conn, "{\"id\":1,\"result\":[[],\"abcd\",33]}\n"));
        // The job is well formed and the extranonce1 is valid, so the refused size is the only
        // thing that keeps ready() empty.
        ASSERT_TRUE(deliver(conn, notify_line(job("j1"))));
        EXPECT_EQ(conn.extranonce2_refused, "33") << donate;
        EXPECT_FALSE(conn.ready().has_value()) << donate;
        ASSERT_TRUE(deliver(conn, "{\"id\":1,\"result\":[[],\"abcd\",4]}\n"));
        EXPECT_FALSE(conn.extranonce2_refused.has_value()) << donate;
        // The job was not sent again. It had been stored during the refusal and becomes available
        // once the size is acceptable.
        EXPECT_TRUE(conn.ready().has_value()) << donate;
    }
}

TEST_F(StratumTest, TheDonationConnectionSubscribesSilently) {
    Conn conn = open(true);
    ASSERT_TRUE(deliver(conn, "{\"id\":1,\"result\":[[],\"abcd\",4]}\n"));
    EXPECT_EQ(conn.extranonce1, "abcd");
    EXPECT_TRUE(logs().empty());
}

// ---- job notification ---------------------------------------------------------

TEST_F(StratumTest, NotifyVariants) {
    const std::string bad_line =
        "✗ the pool sent a malformed job (prevhash / ntime not hex) — ignored";
    struct Case {
        const char* what;
        json params;  // nullptr: no "params" at all
        bool stored;  // replaces notify_params (absent when cleared)
        bool cleared;
    } cases[] = {
        {"well formed", job("a"), true, false},
        {"ntime of 10 hex digits", job("b", kPrev, "0123456789"), true, false},
        {"ntime of 16 hex digits", job("c", kPrev, "0123456789abcdef"), true, false},
        {"upper-case hex", job("d", std::string(64, 'F'), "ABCDEF12"), true, false},
        {"prevhash of 62", job("e", std::string(62, 'a')), false, false},
        {"prevhash of 66", job("e", std::string(66, 'a')), false, false},
        {"prevhash not hex", job("e", std::string(63, 'a') + "g"), false, false},
        {"prevhash not text",
         json::array({"e", 7, "00", json::array(), json::array(), "p5", "1d00ffff", "6650a1b2"}),
         false, false},
        {"ntime empty", job("e", kPrev, ""), false, false},
        {"ntime odd", job("e", kPrev, "6650a1b"), false, false},
        {"ntime of 18", job("e", kPrev, "0123456789abcdef01"), false, false},
        {"ntime not hex", job("e", kPrev, "6650a1bz"), false, false},
        {"ntime a number", job("e", kPrev, 1715511730), false, false},
        {"three entries", json::array({"f", kPrev, "00"}), true, false},
        {"no params", nullptr, false, true},
        {"params an object", json::object({{"job", "g"}}), false, true},
    };
    for (const bool donate : {false, true}) {
        clear_logs();
        Conn conn = open(donate);
        std::optional<std::vector<json>> before;
        // Tracks the expected last_job: it moves when a notify is stored or clears the job, and
        // stays when a malformed one is ignored. A pool that sends only bad jobs therefore does
        // not look as if it were supplying work.
        Instant last_job = conn.last_job;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[i];
            // Each case gets its own second, so a last_job that was wrongly updated or wrongly
            // left alone cannot match by chance.
            const Instant now = kT0 + std::chrono::seconds(i + 1);
            json message{{"id", nullptr}, {"method", "mining.notify"}};
            if (!c.params.is_null()) message["params"] = c.params;
            ASSERT_TRUE(deliver(conn, message.dump() + "\n", now));
            if (c.stored) {
                ASSERT_TRUE(conn.notify_params.has_value()) << c.what;
                // The job with three entries is stored as well, since only the prevhash and ntime
                // that are present get checked. ready() is what later refuses it as too short.
                EXPECT_EQ(json(*conn.notify_params), c.params) << c.what;
                last_job = now;
            } else if (c.cleared) {
                EXPECT_FALSE(conn.notify_params.has_value()) << c.what;
                last_job = now;
            } else {
                // A malformed job leaves the previous one in place, whatever that was, so the
                // cases depend on running in this order on one connection.
                EXPECT_EQ(conn.notify_params, before) << c.what;
            }
            EXPECT_EQ(conn.last_job, last_job) << c.what;
            before = conn.notify_params;
        }
        // One malformed-job line per user connection, none for the donation one.
        EXPECT_EQ(logs(), donate ? std::vector<std::string>{} : std::vector<std::string>{bad_line});
        // This flag holds the log to one line per connection. On the donation connection it stays
        // false, because nothing is logged there.
        EXPECT_EQ(conn.bad_job_logged, !donate);
    }
}

TEST_F(StratumTest, OnlyACleanJobsNotifyVoidsTheEarlierJobs) {
    auto with_clean = [](json clean) {
        json params = job("j");
        // Index 8 is the ninth entry, the clean flag. Only the JSON value true counts, so neither
        // 1 nor "true" raises the epoch.
        params[8] = std::move(clean);
        return params;
    };
    struct Case {
        const char* what;
        json params;
        std::uint64_t epochs;  // added to the job epoch
    } cases[] = {
        {"clean_jobs true", with_clean(true), 1},
        {"clean_jobs false", with_clean(false), 0},
        {"no ninth entry",
         json::array(
             {"j", kPrev, "00", json::array(), json::array(), "p5", "1d00ffff", "6650a1b2"}),
         0},
        {"a text is not true", with_clean("true"), 0},
        {"a number is not true", with_clean(1), 0},
        {"a malformed job voids nothing",
         json::array(
             {"j", "zz", "00", json::array(), json::array(), "p5", "1d00ffff", "6650a1b2", true}),
         0},
        {"a job too short to mine voids nothing", json::array({"j", kPrev, "00"}), 0},
    };
    Conn conn = open();
    for (const auto& c : cases) {
        // The epoch is compared as a difference because the connection is shared and the first
        // case has already raised it.
        const std::uint64_t before = conn.job_epoch;
        ASSERT_TRUE(deliver(conn, notify_line(c.params)));
        EXPECT_EQ(conn.job_epoch - before, c.epochs) << c.what;
    }
}

TEST_F(StratumTest, ARefusedLoginIsKeptWithThePoolsReason) {
    struct Case {
        const char* reply;
        std::optional<std::string> refused;
    } cases[] = {
        {R"({"id":2,"result":false,"error":[24,"unauthorized worker",null]})",
         R"([24,"unauthorized worker",null])"},
        {R"({"id":2,"result":false,"error":null})", "no reason given"},
        {R"({"id":2,"result":false})", "no reason given"},
        {R"({"id":2,"result":null,"error":"bad address"})", R"("bad address")"},
        {R"({"id":2,"result":true,"error":null})", std::nullopt},
        {R"({"id":2,"result":true})", std::nullopt},
        {R"({"id":2})", std::nullopt},
        {R"({"id":2,"method":"client.get_version","params":[]})", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new connection for each reply: the refusal is kept on the connection, so one left over
        // from an earlier case would hide a reply that sets nothing.
        Conn conn = open();
        ASSERT_TRUE(deliver(conn, std::string(c.reply) + "\n")) << c.reply;
        // The reason is the error as compact JSON, so a text keeps its quotes. A result of false
        // counts as a refusal even without an error, while a reply that has neither result nor
        // error does not.
        EXPECT_EQ(conn.login_refused, c.refused) << c.reply;
    }
    EXPECT_TRUE(logs().empty()) << "the session tells the user, with the pool's address";
}

TEST_F(StratumTest, ReadyNeedsAnExtranonce1AndAFullJob) {
    Conn conn = open();
    // The job comes before the subscribe reply here. It is kept and becomes usable once a valid
    // extranonce1 follows, so the order of the two messages does not matter.
    ASSERT_TRUE(deliver(conn, notify_line(job("j1"))));
    EXPECT_FALSE(conn.ready().has_value());  // no subscribe reply yet

    ASSERT_TRUE(deliver(conn, "{\"id\":1,\"result\":[[],\"abc\",4]}\n"));
    EXPECT_FALSE(conn.ready().has_value());  // unusable extranonce1

    ASSERT_TRUE(deliver(conn, "{\"id\":1,\"result\":[[],\"abcd\",4]}\n"));
    auto ready = conn.ready();
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(ready->first, "abcd");
    EXPECT_EQ(json(ready->second), job("j1"));

    // Copies: a later notify does not reach what was handed out.
    ASSERT_TRUE(deliver(conn, notify_line(job("j2"))));
    EXPECT_EQ(ready->second[0], "j1");
    EXPECT_EQ(conn.ready()->second[0], "j2");

    // This job has a good prevhash and replaces j2, but with three entries it is too short to
    // mine. ready() turns empty instead of handing out j2 again.
    ASSERT_TRUE(deliver(conn, notify_line(json::array({"j3", kPrev, "00"}))));
    EXPECT_FALSE(conn.ready().has_value());
    ASSERT_TRUE(deliver(conn, "{\"id\":null,\"method\":\"mining.notify\"}\n"));
    EXPECT_FALSE(conn.ready().has_value());
}

// ---- share difficulty ---------------------------------------------------------

TEST(NormalizeDifficulty, SnapsWholeNumbersOnThe0xffffScale) {
    // The raw value is scaled by 65536/65535 and snapped when the result lies within 0.01 of a
    // whole number. 16383.75 becomes 16384.000002 and snaps to 16384, which is 14 bits. 0.98
    // becomes 0.980015, which is 0.02 away from 1, and stays as it was sent.
    struct Case {
        double raw;
        double normalised;
        std::uint32_t bits;
    } cases[] = {
        {16383.75, 16384, 14},
        {0.5, 0.5, 0},
        {1, 1, 0},
        {65535, 65536, 16},
        {1024, 1024, 10},  // x = 1024.0156, off by more than 0.01
        {3.9, 3.9, 1},
        {0.99998, 1, 0},  // x rounds to 1
        {0.995, 1, 0},    // within 0.01 of 1: still snapped
        {0.98, 0.98, 0},
        // Below 1 a pool means what it sends, also near 0.
        {0.004, 0.004, 0},
        {0.002, 0.002, 0},
        {1e-7, 1e-7, 0},
        {1e-12, 1e-9, 0},  // at least 1e-9
        {0.3, 0.3, 0},
        {-5, 1, 0},       // whole after scaling: at least 1
        {-0.3, 1e-9, 0},  // not whole: at least 1e-9
        {-0.003, 1, 0},   // none at all: 1
        {0, 1, 0},
        {1e308, 1e308, 63},  // bits saturate
        {std::numeric_limits<double>::infinity(), 1, 0},
        {-std::numeric_limits<double>::infinity(), 1, 0},
        {std::numeric_limits<double>::quiet_NaN(), 1, 0},
    };
    for (const auto& c : cases) {
        const double n = normalize_difficulty(c.raw);
        EXPECT_EQ(n, c.normalised) << c.raw;
        // The bits come from the normalised value, not the raw one: log2 rounded down, at least 0
        // and at most 63. So 3.9 gives 1, and 65535 gives 16 only because it was first snapped to
        // 65536.
        EXPECT_EQ(share_bits(n), c.bits) << c.raw;
    }
}

TEST_F(StratumTest, SetDifficultyCases) {
    struct Case {
        std::string params;  // "" = no params at all
        double raw;
        double normalised;
        std::uint32_t bits;
    } cases[] = {
        {"[16383.75]", 16383.75, 16384, 14},
        {"[0.5]", 0.5, 0.5, 0},
        {"[1]", 1, 1, 0},
        {"[512, 2]", 512, 512, 9},
        {"[]", 1, 1, 0},
        {"[\"512\"]", 1, 1, 0},
        {"[null]", 1, 1, 0},
        {"512", 1, 1, 0},
        {"", 1, 1, 0},
        {"[1e308]", 1e308, 1e308, 63},
        {"[-5]", -5, 1, 0},
        {"[18446744073709551615]", 18446744073709551615.0, 18446744073709551615.0 * 65536 / 65535,
         63},
    };
    for (const bool donate : {false, true}) {
        // All cases share one connection, so a missing or non-numeric value has to set the
        // difficulty back to 1 and not leave the value of the case before.
        Conn conn = open(donate);
        for (const auto& c : cases) {
            clear_logs();
            {
                auto s = stats.lock();
                // A value that no case produces. It shows that the donation connection leaves the
                // user's figures alone and that the user's connection really wrote its own.
                s->difficulty = 7;
                s->share_bits = 7;
            }
            std::string line = R"({"id":null,"method":"mining.set_difficulty")";
            if (!c.params.empty()) line += ",\"params\":" + c.params;
            ASSERT_TRUE(deliver(conn, line + "}\n")) << c.params;
            // The connection keeps the number as the pool sent it, on both kinds of connection;
            // only the figure in Stats is normalised. 16383.75 stays 16383.75 here and shows as
            // 16384 there.
            EXPECT_EQ(conn.difficulty, c.raw) << c.params;
            auto s = stats.lock();
            if (donate) {
                EXPECT_EQ(s->difficulty, 7) << c.params;
                EXPECT_EQ(s->share_bits, 7u) << c.params;
                EXPECT_TRUE(s->log_ring.empty()) << c.params;
            } else {
                EXPECT_EQ(s->difficulty, c.normalised) << c.params;
                EXPECT_EQ(s->share_bits, c.bits) << c.params;
                EXPECT_EQ(std::vector<std::string>(s->log_ring.begin(), s->log_ring.end()),
                          std::vector<std::string>{fmt::format("difficulty set · bits={}", c.bits)})
                    << c.params;
            }
        }
    }
}

TEST_F(StratumTest, AnOverflowingDifficultyIsNotAMessageAtAll) {
    Conn conn = open();
    ASSERT_TRUE(
        deliver(conn, "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[64]}\n"));
    // 1e400 does not fit a double, so the parser rejects the entire line. That differs from a
    // readable line with an unusable value, which would set the difficulty to 1; here the earlier
    // 64 stays.
    ASSERT_TRUE(
        deliver(conn, "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[1e400]}\n"));
    EXPECT_EQ(conn.difficulty, 64);
    EXPECT_EQ(stats.lock()->difficulty, 64);
}

// ---- submit replies ------------------------------------------------------------

TEST_F(StratumTest, SubmitReplies) {
    struct Case {
        const char* what;
        bool donate;
        bool is_block;
        std::uint64_t height;
        std::string label;
        std::string reply;  // after "{\"id\":101,"
        std::uint64_t accepted, rejected, blocks, donation_blocks, alerts;
        std::vector<std::string> log;
    } cases[] = {
        {"accepted",
         false,
         false,
         0,
         "",
         R"("result":true,"error":null})",
         1,
         0,
         0,
         0,
         0,
         {"✓ share accepted (#1) · nonce 00c0ffee"}},
        {"accepted with a label",
         false,
         false,
         5,
         "QUIVEL EU",
         R"("result":true})",
         1,
         0,
         0,
         0,
         0,
         {"✓ share accepted (#1) on QUIVEL EU · nonce 00c0ffee"}},
        {"block with height and label",
         false,
         true,
         812345,
         "QUIVEL EU",
         R"("result":true,"error":null})",
         1,
         0,
         1,
         0,
         1,
         {"🎉 BLOCK FOUND height 812345 (#1) on QUIVEL EU  paid to your address · nonce 00c0ffee",
          "🔔 🎉 BLOCK FOUND — height 812345 block #1 this session on QUIVEL EU · paid to "
          "bc1qminer"}},
        {"block without height",
         false,
         true,
         0,
         "",
         R"("result":true})",
         1,
         0,
         1,
         0,
         1,
         {"🎉 BLOCK FOUND (#1)  paid to your address · nonce 00c0ffee",
          "🔔 🎉 BLOCK FOUND — block #1 this session · paid to bc1qminer"}},
        {"rejected",
         false,
         true,
         9,
         "L",
         R"("result":false,"error":[23,"Low difficulty share",null]})",
         0,
         1,
         0,
         0,
         0,
         {R"(✗ rejected ([23,"Low difficulty share",null])  nonce 00c0ffee)"}},
        {"rejected with null result",
         false,
         false,
         0,
         "",
         R"("result":null,"error":"stale"})",
         0,
         1,
         0,
         0,
         0,
         {R"(✗ rejected ("stale")  nonce 00c0ffee)"}},
        {"false with null error",
         false,
         false,
         0,
         "",
         R"("result":false,"error":null})",
         0,
         0,
         0,
         0,
         0,
         {}},
        {"false without error", false, false, 0, "", R"("result":false})", 0, 0, 0, 0, 0, {}},
        {"true as text", false, false, 0, "", R"("result":"true"})", 0, 0, 0, 0, 0, {}},
        {"donation share", true, false, 0, "", R"("result":true})", 0, 0, 0, 0, 0, {}},
        {"donation block",
         true,
         true,
         5,
         "",
         R"("result":true})",
         0,
         0,
         0,
         1,
         0,
         {"💚 donation BLOCK height 5 (#1) → developer · thank you! · nonce 00c0ffee"}},
        {"donation block without height",
         true,
         true,
         0,
         "",
         R"("result":true})",
         0,
         0,
         0,
         1,
         0,
         {"💚 donation BLOCK (#1) → developer · thank you! · nonce 00c0ffee"}},
        {"donation rejected",
         true,
         false,
         0,
         "",
         R"("result":false,"error":[21,"Job not found"]})",
         0,
         0,
         0,
         0,
         0,
         {R"(✗ donation rejected ([21,"Job not found"])  nonce 00c0ffee)"}},
    };
    for (const auto& c : cases) {
        reset_stats();
        // A new connection for each case starts its ids afresh, so the submit below is given 101,
        // the id written into the replies.
        Conn conn = open(c.donate);
        conn.label = c.label;
        submit(conn, "j", "00", "6650a1b2", "00c0ffee", "p5", c.is_block, c.height, kT0);
        pool.lines(1);
        // The reply texts bring their own closing brace, which is why only the line feed is added.
        ASSERT_TRUE(deliver(conn, "{\"id\":101," + c.reply + "\n", kT0 + 1s)) << c.what;
        // The entry goes whatever the verdict was. A false without an error, or a true written as
        // text, counts neither as accepted nor as rejected, but it still ends the wait for that
        // submit.
        EXPECT_TRUE(conn.pending.empty()) << c.what;
        auto s = stats.lock();
        EXPECT_EQ(s->shares_accepted, c.accepted) << c.what;
        // The connection's own counters follow the user's totals. For the donation connection both
        // stay 0, accepted or rejected; a donation block shows only in donation_blocks.
        EXPECT_EQ(conn.accepted, c.accepted) << c.what;
        EXPECT_EQ(s->shares_rejected, c.rejected) << c.what;
        EXPECT_EQ(conn.rejected, c.rejected) << c.what;
        // A block is an accepted share too, so it raises both counters. In the log it appears as
        // the block line, not as a share line with a block line after it.
        EXPECT_EQ(s->blocks, c.blocks) << c.what;
        EXPECT_EQ(s->donation_blocks, c.donation_blocks) << c.what;
        EXPECT_EQ(s->alerts_sent, c.alerts) << c.what;
        EXPECT_EQ(std::vector<std::string>(s->log_ring.begin(), s->log_ring.end()), c.log)
            << c.what;
    }
}

TEST_F(StratumTest, CountersNumberTheSharesAndBlocksOfTheSession) {
    Conn conn = open();
    // Starting values as if earlier connections had already counted, to show that the numbers in
    // the log come from the session's totals and not from this connection.
    stats.lock()->shares_accepted = 41;
    stats.lock()->blocks = 2;
    submit(conn, "j", "00", "00", "n1", "", false, 0, kT0);
    submit(conn, "j", "00", "00", "n2", "", true, 0, kT0);
    // The replies come in reverse order and are matched by id. The block is answered first and
    // takes the totals to 42 shares and 3 blocks; the plain share then becomes number 43. The log
    // has three entries because the block's alert line stands between the two.
    ASSERT_TRUE(deliver(conn, "{\"id\":102,\"result\":true}\n{\"id\":101,\"result\":true}\n"));
    const auto log = logs();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "🎉 BLOCK FOUND (#3)  paid to your address · nonce n2");
    EXPECT_EQ(log[2], "✓ share accepted (#43) · nonce n1");
}

TEST_F(StratumTest, RepliesThatMatchNoPendingSubmitChangeNothing) {
    Conn conn = open();
    submit(conn, "j", "00", "00", "00c0ffee", "", false, 0, kT0);
    const char* replies[] = {
        R"({"id":2,"result":true,"error":null})",                  // authorize accepted
        R"({"id":2,"result":false,"error":[24,"Unauthorized"]})",  // authorize refused
        R"({"id":3,"result":true})",                               // suggest_difficulty
        R"({"id":999,"result":true})",                             // never sent
        R"({"id":101.0,"result":true})",                           // a float is no id
        R"({"id":-101,"result":true})",
        R"({"id":"101","result":true})",
        R"({"id":1e30,"result":true})",
        R"({"id":100000000000000000000000000000,"result":true})",  // beyond 64 bits
        R"({"result":true})",
        R"({"id":7,"method":"client.reconnect","params":[]})",  // a request from the pool
        R"({"id":null,"method":"client.show_message","params":["hi"]})",
    };
    for (const char* reply : replies) {
        ASSERT_TRUE(deliver(conn, std::string(reply) + "\n")) << reply;
        // The submit with id 101 is still waiting, so near misses such as 101.0, -101 and "101"
        // would show at once if they were converted. Only a whole, unsigned number in the id finds
        // an entry.
        EXPECT_EQ(conn.pending.size(), 1u) << reply;
    }
    auto s = stats.lock();
    EXPECT_EQ(s->shares_accepted + s->shares_rejected + s->blocks, 0u);
    EXPECT_TRUE(s->log_ring.empty());
    EXPECT_EQ(conn.accepted + conn.rejected, 0u);
}

TEST_F(StratumTest, AHugeErrorIsClippedInTheLog) {
    Conn conn = open();
    submit(conn, "j", "00", "00", "n", "", false, 0, kT0);
    // The limit applies to the JSON text, so the opening quote is one of the 256 bytes and 255
    // letters remain. The closing quote is cut off with the rest.
    ASSERT_TRUE(deliver(
        conn, "{\"id\":101,\"result\":false,\"error\":\"" + std::string(6000, 'e') + "\"}\n"));
    const auto log = logs();
    ASSERT_EQ(log.size(), 1u);
    // The first 256 bytes of the compact error text, then an ellipsis.
    EXPECT_EQ(log[0], "✗ rejected (\"" + std::string(255, 'e') + "…)  nonce n");
    EXPECT_EQ(stats.lock()->shares_rejected, 1u);
}

TEST_F(StratumTest, ADeeplyNestedReplyIsDroppedWithoutHarm) {
    Conn conn = open();
    submit(conn, "j", "00", "00", "n", "", false, 0, kT0);
    // Written out recursively this would exhaust the stack.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // A difficulty line behind it tells when the whole of it has been read.
    std::thread writer([&] {
        pool.say("{\"id\":101,\"error\":" + deep + "}\n" +
                 R"({"id":null,"method":"mining.set_difficulty","params":[2]})" + "\n");
    });
    bool alive = true;
    // The difficulty starts at 1, so it becomes 2 only when the second line has been handled. By
    // then the nested line in front of it has been dealt with as well.
    while (alive && conn.difficulty != 2 && wait_readable(conn.stream.fd)) {
        alive = conn.pump(stats, kT0);
    }
    writer.join();
    EXPECT_TRUE(alive);
    EXPECT_EQ(conn.difficulty, 2);
    // The line carried the id of a waiting submit together with an error. It is dropped before
    // either is used, so the submit stays pending and no rejection is counted.
    EXPECT_EQ(conn.pending.size(), 1u);
    EXPECT_EQ(stats.lock()->shares_rejected, 0u);
}

// ---- pending expiry -------------------------------------------------------------

TEST_F(StratumTest, AnUnansweredSubmitExpiresAfter120Seconds) {
    Conn conn = open();
    submit(conn, "j", "00", "00", "a", "", false, 0, kT0);
    submit(conn, "j", "00", "00", "b", "", false, 0, kT0 + 30s);
    struct Step {
        Instant now;
        std::size_t left;
    } steps[] = {
        {kT0 + 119s, 2},
        {kT0 + 120s, 1},
        {kT0 + 149s, 1},
        {kT0 + 150s, 0},
    };
    for (const auto& step : steps) {
        // Expiry happens inside pump even when no data has come. An entry goes when its age
        // reaches 120 s, not after: the first at 120 s, the second, sent 30 s later, at 150 s.
        EXPECT_TRUE(conn.pump(stats, step.now));  // nothing to read: would block
        EXPECT_EQ(conn.pending.size(), step.left);
    }
    // A late answer finds nothing to count.
    ASSERT_TRUE(deliver(conn, "{\"id\":101,\"result\":true}\n", kT0 + 151s));
    EXPECT_EQ(stats.lock()->shares_accepted, 0u);
    EXPECT_TRUE(logs().empty());
    // The late reply is ignored as a verdict but still counts as a sign of life from the pool.
    EXPECT_EQ(conn.last_data, kT0 + 151s);
}

// ---- sessions and login ----------------------------------------------------------

TEST_F(StratumTest, DropConnBacksOffAfterFailuresAndResetsOtherwise) {
    Session session = make_session(pool.url(), "QUIVEL", {0}, {100.0}, kT0);
    session.conn = open();
    // Seconds before the next attempt: 3, doubled with each failure in a row and held at 48 from
    // the fifth on.
    const int delays[] = {3, 6, 12, 24, 48, 48, 48};
    Instant now = kT0;
    for (std::size_t i = 0; i < std::size(delays); ++i) {
        now += 1s;
        session.drop_conn(true, now);
        EXPECT_EQ(session.fails, i + 1);
        // The delay runs from the instant passed in. The first drop, at kT0 + 1 s, allows a retry
        // at kT0 + 4 s. Drops after the first find no connection to close and must still count as
        // failures.
        EXPECT_EQ(session.retry_at, now + std::chrono::seconds(delays[i])) << i;
        EXPECT_FALSE(session.conn.has_value());
    }
    // A drop that is not a failure may be retried at once and clears the count, so the failure
    // after it waits 3 s again instead of another 48.
    session.drop_conn(false, now + 2s);
    EXPECT_EQ(session.fails, 0u);
    EXPECT_EQ(session.retry_at, now + 2s);
    session.drop_conn(true, now + 3s);
    EXPECT_EQ(session.retry_at, now + 6s);

    // The pool saw the first drop as the end of the stream.
    char byte;
    ASSERT_TRUE(wait_readable(pool.peer.fd));
    // A read of 0 bytes is the end of the stream: dropping the session's connection must close the
    // socket, not just forget it.
    EXPECT_EQ(::read(pool.peer.fd, &byte, 1), 0);
}

TEST(MakeSession, StartsEveryInstantAtCreationAndClassifiesThePool) {
    const Session s = make_session("pool.example:3333", "My pool", {0, 2}, {100.0, 70.0}, kT0);
    EXPECT_EQ(s.url, "pool.example:3333");
    EXPECT_EQ(s.name, "My pool");
    EXPECT_EQ(s.workers, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(s.weights, (std::vector<double>{100.0, 70.0}));
    // Compared with pool_mode itself, so this test checks that the classification is passed on and
    // leaves open which mode the pool gets.
    EXPECT_EQ(s.mode, pool_mode("pool.example:3333", "My pool"));
    // An instant left at the clock's zero would make the first elapsed time enormous, so all of
    // them begin at the creation time.
    for (const Instant t : {s.retry_at, s.connected_at, s.prevhash_at, s.epoch_at, s.checked_at}) {
        EXPECT_EQ(t, kT0);
    }
    EXPECT_EQ(s.job_interval, 30.0);
    EXPECT_EQ(s.clean_interval, 30.0);
    EXPECT_FALSE(s.last_epoch.has_value());
    EXPECT_EQ(s.fails, 0u);
    EXPECT_FALSE(s.conn.has_value());
    EXPECT_TRUE(s.last_prevhash.empty());
}

}  // namespace

// ---- the parser alone: lines in, events out, no socket --------------------------

TEST(HandleLine, EachMessageGivesItsEvents) {
    using Kind = StratumEvent::Kind;
    struct Case {
        const char* what;
        bool donate;
        std::vector<std::string> lines;
        std::vector<Kind> kinds;
    } cases[] = {
        {"subscribe reply",
         false,
         {R"({"id":1,"result":[[],"a1b2",4],"error":null})"},
         {Kind::Subscribed}},
        {"the donation's subscription is not told",
         true,
         {R"({"id":1,"result":[[],"a1b2",4]})"},
         {}},
        {"difficulty",
         false,
         {R"({"id":null,"method":"mining.set_difficulty","params":[2]})"},
         {Kind::Difficulty}},
        {"malformed jobs: the first is told",
         false,
         {notify_line(job("x", "zz")), notify_line(job("y", "zz"))},
         {Kind::MalformedJob}},
        {"a good job is no news", false, {notify_line(job("a"))}, {}},
        {"accepted", false, {R"({"id":101,"result":true,"error":null})"}, {Kind::Accepted}},
        {"rejected",
         false,
         {R"({"id":101,"result":false,"error":[23,"low",null]})"},
         {Kind::Rejected}},
        {"a donation share accepted is not told", true, {R"({"id":101,"result":true})"}, {}},
        {"a reply to nothing pending", false, {R"({"id":999,"result":true})"}, {}},
        {"not JSON", false, {"garbage", "[1,2]", ""}, {}},
    };
    for (const auto& c : cases) {
        // A Conn can exist without a connection, because handle_line works only on its fields and
        // the text it is given. pump is not used here.
        Conn conn;
        conn.donate = c.donate;
        // Put in by hand under 101, the id used by the replies below, in place of a submit that
        // would need a socket.
        conn.pending[101] = PendingSubmit{"0000abcd", false, 0, kT0};
        std::vector<Kind> kinds;
        for (const auto& line : c.lines) {
            // The events of all lines are gathered in one list. The two malformed jobs therefore
            // show that the second gives no event, which needs the state the first one left on the
            // connection.
            for (const auto& event : handle_line(conn, line, kT0)) kinds.push_back(event.kind);
        }
        EXPECT_EQ(kinds, c.kinds) << c.what;
    }
}

TEST(HandleLine, EventsCarryWhatTheUserIsTold) {
    Conn conn;
    conn.pending[101] = PendingSubmit{"0000abcd", true, 812, kT0};
    conn.pending[102] = PendingSubmit{"0000beef", false, 0, kT0};

    auto events = handle_line(
        conn, R"({"id":null,"method":"mining.set_difficulty","params":[16383.75]})", kT0);
    ASSERT_EQ(events.size(), 1u);
    // The event carries the normalised value for display, while the connection keeps the raw
    // 16383.75.
    EXPECT_EQ(events[0].difficulty, 16384);
    EXPECT_EQ(events[0].bits, 14u);
    EXPECT_EQ(conn.difficulty, 16383.75);

    events = handle_line(conn, R"({"id":101,"result":true})", kT0);
    ASSERT_EQ(events.size(), 1u);
    // The event brings the details of the submit with it, since the pending entry is removed when
    // the reply is matched.
    EXPECT_EQ(events[0].submit.nonce, "0000abcd");
    EXPECT_TRUE(events[0].submit.is_block);
    EXPECT_EQ(events[0].submit.height, 812u);
    EXPECT_EQ(conn.accepted, 1u);

    // There is no result at all here; an error alone is enough to count as a rejection.
    events = handle_line(conn, R"({"id":102,"error":"stale"})", kT0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, R"("stale")");
    EXPECT_EQ(conn.rejected, 1u);
    EXPECT_TRUE(conn.pending.empty());
}

}  // namespace tandrel
