// The alert sender's deliveries, end to end: the chime step, the Telegram
// message and the webhook, against the fake server on 127.0.0.1.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "core/state.h"
#include "core/version.h"
#include "services/alerts.h"
#include "services/chime.h"
#include "support/env_guard.h"
#include "support/fake_http.h"
#include "support/processes.h"
#include "support/temp_config_home.h"
#include "support/temp_dir.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using support::EnvGuard;
using support::FakeHttp;

// Digits, a colon, then letters, digits, '_' and '-': the shape the sender takes for a token. The
// table in TelegramNeedsAChatAndAWellFormedToken departs from it one way at a time.
constexpr const char* kToken = "123456789:AAbb_cc-DD";

class AlertDelivery : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test sends to a base
        // address without a port.
        ASSERT_GT(server_.port(), 0) << server_.output();
        telegram_.emplace("TANDREL_TELEGRAM_BASE", server_.base());
    }

    // Points both channels at the fake server. `sound` is "off", or a shell command to use as the
    // player.
    AlertCfg config(const std::string& sound = "off") const {
        AlertCfg cfg;
        cfg.telegram_token = kToken;
        cfg.telegram_chat = "-1001234";
        // The query has to come through unchanged: the tests compare the whole path,
        // "/hook?src=miner".
        cfg.webhook_url = server_.base() + "/hook?src=miner";
        cfg.sound = sound;
        return cfg;
    }

    // The paths in the order they arrived. The server keeps its requests for the whole test, so a
    // second send adds to the list and does not start a new one.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) out.push_back(r["path"]);
        return out;
    }

    // The order of the members matters: the server works in dir_, so dir_ is built before it and
    // destroyed after it.
    TempDir dir_;
    support::TempConfigHome home_;
    EnvGuard no_ca_{"TANDREL_CA_FILE", std::nullopt};
    FakeHttp server_{dir_.path(),
                     {{{"prefix", "/bot"}, {"json", {{"ok", true}}}},
                      {{"prefix", "/hook"}, {"json", {{"ok", true}}}}}};
    // Filled in by SetUp once the port is known. As the last member it goes first, while the
    // server it names still exists.
    std::optional<EnvGuard> telegram_;
};

TEST_F(AlertDelivery, SendsTheTelegramMessageThenTheWebhookWordForWord) {
    // The sender reads the clock itself, so its time is held between two readings and not compared
    // with one value.
    const std::int64_t before = unix_now();
    send_alert(config(), "🎉 BLOCK FOUND", "block #1 this session · paid to bc1q", false);
    const std::int64_t after = unix_now();

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const json& telegram = requests[0];
    EXPECT_EQ(telegram["method"], "POST");
    EXPECT_EQ(telegram["path"], fmt::format("/bot{}/sendMessage", kToken));
    EXPECT_EQ(telegram["headers"]["content-type"], "application/json");
    // Compared as text, not as parsed JSON, so the order of the keys, the prefix before the title
    // and the escaped line feed between title and body all count.
    EXPECT_EQ(telegram["body"],
              "{\"chat_id\":\"-1001234\",\"text\":\"⛏ tandrelMiner · 🎉 BLOCK FOUND\\n"
              "block #1 this session · paid to bc1q\"}");

    const json& hook = requests[1];
    EXPECT_EQ(hook["method"], "POST");
    EXPECT_EQ(hook["path"], "/hook?src=miner");
    EXPECT_EQ(hook["headers"]["content-type"], "application/json");
    // A body without "ts" reads as -1, which is below `before` and fails the next check. The value
    // found is then put into the expected text, so the rest can be compared exactly.
    const auto ts = json::parse(hook["body"].get<std::string>(), nullptr, false).value("ts", -1);
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, after);
    EXPECT_EQ(hook["body"], fmt::format("{{\"body\":\"block #1 this session · paid to bc1q\","
                                        "\"source\":\"tandrelMiner\",\"title\":\"🎉 BLOCK FOUND\","
                                        "\"ts\":{},\"version\":\"{}\"}}",
                                        ts, running_version()));

    // Not a block: no sound step, so no chime is written either.
    EXPECT_FALSE(fs::exists(home_.folder()));
}

// \xff can never occur in UTF-8. \xc3 opens a two-byte character, but '(' cannot continue it, so
// only the \xc3 is replaced and the '(' stays.
TEST_F(AlertDelivery, TextThatIsNotUtf8GoesOutMended) {
    send_alert(config(), "pool \xff", "bad \xc3(", false);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) EXPECT_TRUE(r["utf8"].get<bool>()) << r["body"];
    EXPECT_EQ(requests[0]["body"],
              "{\"chat_id\":\"-1001234\",\"text\":\"⛏ tandrelMiner · pool \uFFFD\\nbad \uFFFD(\"}");
    const json hook = json::parse(requests[1]["body"].get<std::string>());
    EXPECT_EQ(hook["title"], "pool \uFFFD");
    EXPECT_EQ(hook["body"], "bad \uFFFD(");
}

TEST_F(AlertDelivery, TelegramNeedsAChatAndAWellFormedToken) {
    // The refused rows lack the token, the chat, the digits, the colon or the part after it, or
    // hold a character outside the accepted set. A '/', '?' or '#' would otherwise change the URL
    // that the token is put into.
    const struct {
        const char* token;
        const char* chat;
        bool sent;
    } cases[] = {
        {kToken, "-1001234", true},
        {"1:a", "42", true},
        {"", "-1001234", false},
        {kToken, "", false},
        {"AAbb_cc-DD", "42", false},
        {"123456789:", "42", false},
        {":AAbb", "42", false},
        {"12a4:AAbb", "42", false},
        {"123:AA/../../other", "42", false},
        {"123:AA?chat_id=1", "42", false},
        {"123:AA bb", "42", false},
        {"123:AA#x", "42", false},
        {"123:AA:bb", "42", false},
    };
    for (const auto& c : cases) {
        // This route answers any path, so a message sent with a malformed token would get a reply
        // and be counted like a good one.
        server_.set_routes({{{"prefix", "/"}, {"json", {{"ok", true}}}}});
        // Requests from earlier rows are still in the list, so each row counts from here: two more
        // when Telegram is sent, one more when only the webhook is.
        const std::size_t seen = server_.requests().size();
        AlertCfg cfg = config();
        cfg.telegram_token = c.token;
        cfg.telegram_chat = c.chat;
        send_alert(cfg, "test alert", "alerts armed", false);

        const auto requests = server_.requests();
        ASSERT_EQ(requests.size(), seen + (c.sent ? 2 : 1)) << c.token << " / " << c.chat;
        // The webhook always goes, last.
        EXPECT_EQ(requests.back()["path"], "/hook?src=miner");
        if (c.sent) {
            EXPECT_EQ(requests[seen]["path"], fmt::format("/bot{}/sendMessage", c.token));
        }
    }
}

TEST_F(AlertDelivery, AnEmptyWebhookSendsNothingThere) {
    AlertCfg cfg = config();
    cfg.webhook_url.clear();
    send_alert(cfg, "t", "b", false);
    EXPECT_EQ(paths(), std::vector<std::string>{fmt::format("/bot{}/sendMessage", kToken)});
}

TEST_F(AlertDelivery, TheWebhookGoesWhereItsUrlSaysTheBotApiOverHttpsOnly) {
    // localhost is not the loopback address by name: the Bot API may not be
    // reached over plain http there, the user's own receiver may.
    const std::string localhost = "http://localhost:" + std::to_string(server_.port());
    // Takes the place of the address the fixture set. The same server listens behind it, so a
    // Telegram message that did go out would show in paths().
    EnvGuard telegram("TANDREL_TELEGRAM_BASE", localhost);
    AlertCfg cfg = config();
    cfg.webhook_url = localhost + "/hook";
    send_alert(cfg, "t", "b", false);
    EXPECT_EQ(paths(), std::vector<std::string>{"/hook"});
}

TEST_F(AlertDelivery, AFailedChannelDoesNotStopTheNextOne) {
    // The Bot API's route now fails while the webhook's still works. The failed request is
    // recorded all the same, so both paths are expected below.
    server_.set_routes(
        {{{"prefix", "/bot"}, {"mode", "error"}}, {{"prefix", "/hook"}, {"json", {{"ok", true}}}}});
    send_alert(config(), "t", "b", false);
    EXPECT_EQ(paths(), (std::vector<std::string>{fmt::format("/bot{}/sendMessage", kToken),
                                                 "/hook?src=miner"}));

    // A Bot API that is not there at all.
    EnvGuard telegram("TANDREL_TELEGRAM_BASE", "http://127.0.0.1:1");
    send_alert(config(), "t", "b", false);
    // Two requests from the first send and one from the second, whose Telegram message had no
    // server to reach.
    EXPECT_EQ(paths().size(), 3u);
    EXPECT_EQ(paths().back(), "/hook?src=miner");
}

TEST_F(AlertDelivery, ABlocksMessagesGoWhileItsSoundStillPlays) {
    // A player that never returns, as one stuck on a sound device that
    // blocks.
    const fs::path player = dir_.path() / "player";
    // The shell writes its own pid and then becomes the sleep through exec, which keeps the pid,
    // so the file names the player itself.
    const std::string command = fmt::format("echo $$ > '{}'; exec sleep 1000", player.string());

    // Runs on another thread so that the wait below can give up. The future's destructor still
    // waits for the task, so a sender stuck on its player could end only once the player is
    // killed.
    auto sent = std::async(std::launch::async,
                           [&] { send_alert(config(command), "🎉 BLOCK FOUND", "block #1", true); });
    // Hanging is the fault: the messages take moments, the wait allows for
    // a loaded machine.
    const bool returned = sent.wait_for(20s) == std::future_status::ready;
    const int pid = support::pid_in(player);
    ASSERT_GT(pid, 0) << "the player never started";
    const auto entry = support::process(pid);
    // A zombie still has a process entry but has already ended, so it does not count as playing.
    const bool playing = entry && entry->state != 'Z';
    ::kill(pid, SIGKILL);  // its limit is half a minute away
    EXPECT_TRUE(returned) << "the messages waited for the sound";
    EXPECT_EQ(paths().size(), 2u);
    EXPECT_TRUE(playing) << "the player still ran when the messages were out";
    // A block alert writes the chime file in full even though the sound set here is a command.
    EXPECT_EQ(support::read_text(home_.file("block.wav")).size(), kChimeBytes);
}

}  // namespace

}  // namespace tandrel
