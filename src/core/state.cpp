/*
 * Keeps the log of the shared Stats record and the small helpers around it. A logged line enters
 * the in-memory ring at once and, when there is a sink, also its row queue, with a flag raised in
 * Stats. take_deferred turns the raised flags into a StatsDeferred, whose run writes the file and
 * starts the alert sender. Call run after the Stats lock is let go, so that slow disk work holds
 * up no reader.
 */
#include "core/state.h"

#include <fmt/format.h>

#include "platform/files.h"

namespace tandrel {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's
// civil_from_days).
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    // The shift makes years start on 1 March, which puts the leap day last. For day 0, z is
    // 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, giving 1 January; the m <= 2 term
    // then lifts 1969 to 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

std::int64_t unix_now() {
    using namespace std::chrono;
    auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : secs;
}

std::string log_timestamp(std::int64_t unix_seconds) {
    if (unix_seconds < 0) unix_seconds = 0;
    int y;
    unsigned m, d;
    civil_from_days(unix_seconds / 86400, y, m, d);
    const std::int64_t rem = unix_seconds % 86400;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, rem / 3600, rem / 60 % 60,
                       rem % 60);
}

void write_log_rows(Locked<LogSink>& sink) {
    auto s = sink.lock();
    // The sink stays locked for the whole drain, so two callers cannot mix up the row order. Rows
    // are dropped even without a file, so the queue still empties.
    for (; !s->rows.empty(); s->rows.pop_front()) {
        const std::string& row = s->rows.front();
        if (!s->file) continue;
        if (std::fwrite(row.data(), 1, row.size(), s->file.get()) != row.size())
            std::clearerr(s->file.get());
    }
    if (s->file) std::fflush(s->file.get());
}

void StatsDeferred::run() {
    if (log) write_log_rows(*log);
    if (alerts) start_alert_sender(alerts);
}

void Stats::logline(const std::string& line) {
    if (log_sink) {
        // Queued under this lock, so rows keep the order of the calls.
        log_sink->lock()->rows.push_back(fmt::format("{}  {}\n", log_timestamp(unix_now()), line));
        log_rows_queued = true;
    }
    log_ring.push_back(line);
    ++log_seq;
    while (log_ring.size() > kLogRingLines) log_ring.pop_front();
}

std::vector<std::string> Stats::log_since(std::uint64_t& cursor) const {
    // Counts lines since the cursor, which must not be ahead of log_seq because the subtraction is
    // unsigned. With log_seq 1000, cursor 600 and 300 lines in the ring, fresh is 400 but 300 come
    // back.
    const std::uint64_t fresh = log_seq - cursor;
    cursor = log_seq;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(fresh, log_ring.size()));
    return {log_ring.end() - static_cast<std::ptrdiff_t>(n), log_ring.end()};
}

StatsDeferred Stats::take_deferred() {
    StatsDeferred work;
    if (log_rows_queued) work.log = log_sink;
    // Each flag is cleared as its work is handed out, so a second call does not hand out the same
    // work again.
    log_rows_queued = false;
    if (alerts_queued) work.alerts = alert_queue;
    alerts_queued = false;
    return work;
}

Stats snapshot(Locked<Stats>& stats) {
    return *stats.lock();
}

void show_group(Stats& stats, const SessionView& group) {
    stats.pool = group.pool;
    stats.pool_name = group.name;
    stats.connected = group.connected;
    stats.wrong_algo = group.wrong_algo;
    stats.mode = group.mode;
}

void show_no_group(Stats& stats) {
    stats.connected = false;
}

std::string App::network() const {
    return selected_network(config);
}

std::string App::addr() const {
    auto it = config.addrs.find(network());
    return it == config.addrs.end() ? std::string() : it->second;
}

LogFile open_log(const std::filesystem::path& config_file) {
    namespace fs = std::filesystem;
    const fs::path dir = config_file.parent_path();
    if (dir.empty()) return nullptr;
    (void)platform::make_private_folders(dir);
    const fs::path log = dir / "miner.log";
    std::error_code ec;
    const auto size = fs::file_size(log, ec);
    // A missing file sets ec and skips the move. A failed move is ignored, and logging goes on in
    // the large file.
    if (!ec && size > 5'000'000) fs::rename(log, dir / "miner.log.1", ec);
    return LogFile(platform::open_for_append(log));
}

std::shared_ptr<Locked<LogSink>> make_log_sink(LogFile file) {
    if (!file) return nullptr;
    return std::make_shared<Locked<LogSink>>(LogSink{std::move(file), {}});
}

}  // namespace tandrel
