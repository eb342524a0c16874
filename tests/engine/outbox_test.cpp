// The lines a connection has for its pool: whole lines or none, a bound, the
// shares that never made it, the verdict on a pool that stopped reading at
// chosen instants, and the flush over a real socket whose peer does not read.
#include "engine/outbox.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace tandrel {

namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant{} + 1h;

std::string line_of(std::size_t bytes, char fill = 'x') {
    std::string line(bytes - 1, fill);
    line.push_back('\n');
    return line;
}

}  // namespace

TEST(Outbox, ALineIsQueuedWholeOrNotAtAll) {
    Outbox out;
    const std::string big = line_of(kMaxOutboxBytes - 100);
    ASSERT_TRUE(queue_line(out, big, false, t0));
    // 101 bytes do not fit in the 100 left: nothing of them goes in.
    EXPECT_FALSE(queue_line(out, line_of(101, 's'), true, t0));
    EXPECT_EQ(out.bytes, big);
    EXPECT_EQ(out.refused_shares, 1u);
    EXPECT_TRUE(queue_line(out, line_of(100, 's'), true, t0)) << "exactly the room left";
    EXPECT_EQ(out.bytes.size(), kMaxOutboxBytes);
    EXPECT_FALSE(queue_line(out, "\n", false, t0)) << "full";
    EXPECT_EQ(unsent_shares(out), 2u) << "one waiting, one refused";
}

TEST(Outbox, ALinePartlyTakenIsFinishedBeforeTheNext) {
    Outbox out;
    ASSERT_TRUE(queue_line(out, "{\"id\":101}\n", true, t0));
    ASSERT_TRUE(queue_line(out, "{\"id\":102}\n", true, t0));
    took(out, 5);
    EXPECT_EQ(out.bytes, ":101}\n{\"id\":102}\n") << "the rest of the first line goes next";
    EXPECT_EQ(unsent_shares(out), 2u) << "a share begun is not sent yet";
    took(out, 6);
    EXPECT_EQ(unsent_shares(out), 1u);
    took(out, 11);
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_EQ(unsent_shares(out), 0u);
}

TEST(Outbox, StuckOnceBytesHaveWaitedPastTheLimitWithoutEmptying) {
    struct Case {
        const char* what;
        std::chrono::milliseconds waited;  // since the first line was queued
        std::size_t taken;                 // of its 4 bytes
        bool queued_again;                 // one more line just before now
        bool stuck;
    };
    const auto limit = std::chrono::milliseconds(kOutboxStuckLimit);
    const Case cases[] = {
        {"just queued", 0ms, 0, false, false},
        {"at the limit", limit, 0, false, false},
        {"past the limit", limit + 1ms, 0, false, true},
        {"taken in part: still waiting", limit + 1ms, 3, false, true},
        {"taken whole", limit + 1ms, 4, false, false},
        {"emptied, then a new line", limit + 1ms, 4, true, false},
    };
    for (const auto& c : cases) {
        Outbox out;
        ASSERT_TRUE(queue_line(out, "abc\n", false, t0));
        const Instant now = t0 + c.waited;
        took(out, c.taken);
        if (c.queued_again) {
            ASSERT_TRUE(queue_line(out, "d\n", false, now - 1ms));
        }
        EXPECT_EQ(outbox_stuck(out, now), c.stuck) << c.what;
    }
}

TEST(Outbox, FlushGivesTheSocketWhatItTakesAndNeverWaits) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    const platform::Socket miner(pair[0]);
    const platform::Socket pool(pair[1]);
    const int small = 4096;
    ::setsockopt(miner.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(pool.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    // The peer never reads: lines go in until the outbox is full, and each
    // flush returns at once.
    Outbox out;
    std::string stream;  // every line queued, in order
    for (std::size_t n = 0;; ++n) {
        const std::string line = std::to_string(n) + line_of(250 - std::to_string(n).size());
        if (!queue_line(out, line, true, t0)) break;
        stream += line;
        flush(miner, out);
    }
    EXPECT_GT(out.bytes.size(), kMaxOutboxBytes - 250);
    EXPECT_EQ(unsent_shares(out), out.share_ends.size() + 1) << "the refused one counts";
    EXPECT_TRUE(outbox_stuck(out, t0 + kOutboxStuckLimit + 1ms));

    // The peer got the front of the stream and the outbox holds the rest:
    // nothing lost, doubled or cut out of order.
    std::string got;
    char chunk[65536];
    for (ssize_t n; (n = ::read(pool.fd, chunk, sizeof chunk)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got + out.bytes, stream);

    // The peer reads now: what waited goes out, and the outbox empties.
    while (!out.bytes.empty()) {
        flush(miner, out);
        while (::read(pool.fd, chunk, sizeof chunk) > 0) {
        }
    }
    EXPECT_FALSE(out.waiting_since);
    EXPECT_FALSE(outbox_stuck(out, t0 + 1h));
}

}  // namespace tandrel
