#include "shell/startup.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <thread>

#include "core/assign.h"
#include "core/pool_mode.h"
#include "core/stratums.h"
#include "core/tell.h"
#include "core/version.h"
#include "engine/engine.h"
#include "engine/grinder.h"
#include "maintenance/keys.h"
#include "maintenance/update.h"
#include "platform/exe_path.h"
#include "platform/signals.h"
#include "platform/thread_start.h"
#include "services/alerts.h"
#include "services/api.h"
#include "services/net_poll.h"
#include "services/pool_data.h"
#include "shell/cli.h"
#include "shell/flows.h"
#include "shell/loops.h"

namespace tandrel {

WorkerCount count_workers(const Config& config, std::size_t listed, unsigned logical) {
    WorkerCount out;
    if (config.gpus) {
        out.gpu_workers = *config.gpus;
    } else {
        out.gpu_workers = listed > 0 ? static_cast<std::uint32_t>(listed) : 1;
    }
    if (config.cpu || out.gpu_workers == 0) out.cpu_threads = logical == 0 ? 4 : logical;
    return out;
}

bool rune_is_real(const std::string& rune) {
    return rune == "ᛞ" || rune == "real" || rune == "runic" || rune == "unicode";
}

void remove_update_leftovers(const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path old = program;
    old.replace_extension("old");
    fs::remove(old, ec);
    if (!program.has_parent_path()) return;
    fs::directory_iterator it(program.parent_path() / "gpu", ec);
    if (ec) return;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        const auto dot = name.rfind('.');
        // A name with a dot that is not its first character, then exactly "old".
        if (dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "old") {
            fs::remove(entry.path(), ec);
        }
    }
}

std::optional<std::string> work_size_line(const Config& config) {
    if (config.sweep_ms == 0 && config.gpu_iter == 0) return std::nullopt;
    const std::string cap =
        config.sweep_ms ? fmt::format("{} ms", config.sweep_ms) : std::string("adaptive");
    const std::string iter =
        config.gpu_iter ? fmt::format("{}", config.gpu_iter) : std::string("grinder default");
    return fmt::format("work size: sweep cap {} · nonces per work-item {}", cap, iter);
}

void fill_records(const App& app, Locked<Target>& target, Locked<Stats>& stats) {
    const Config& config = app.config;
    if (config.selected < config.stratums.size()) {
        apply_target(app, target, stats);
    } else {
        write_targets(app, Stratum{"", "", "mainnet", false}, PoolMode::Quivel, target, stats);
    }
}

void log_first_lines(Locked<Stats>& stats,
                     const std::optional<std::filesystem::path>& config_kept_aside) {
    auto s = stats.lock();
    const std::string& worker = s->worker;
    const std::string login = worker.empty() ? s->address : s->address + "." + worker;
    s->logline(fmt::format("tandrelMiner v{} starting · {} · login {}", running_version(), s->pool,
                           login));
    if (config_kept_aside) {
        s->logline(fmt::format(
            "⚠ config.json could not be read — running on default settings; the file was kept "
            "as {}",
            config_kept_aside->string()));
    }
    // A token of the wrong shape, or one without a chat, from the file or
    // --telegram, is never sent: said once here, or Telegram would stay
    // silent without a word.
    if (const std::string notice = telegram_fault_notice(s->alerts); !notice.empty()) {
        s->logline(notice);
    }
    if (!s->address.empty() && !addr_ok(s->network, s->address)) {
        tell(*s, alert_note("address looks wrong",
                            fmt::format("{} is not a valid {} address — check it in SETUP [6] (e) "
                                        "before a block is mined to it",
                                        s->address, s->network)));
    }
}

namespace {

// How many GPUs the grinder names. A stop signal meanwhile ends the list
// before it ends the miner: the lister leads a process group of its own,
// which neither Ctrl-C nor the miner's end would reach.
std::size_t count_gpus() {
    platform::StopSignalWatch watch;
    const std::size_t listed = gpu_names(watch.token()).size();
    if (const auto sig = watch.taken()) {
        std::fflush(nullptr);
        platform::end_by_signal(*sig);
    }
    return listed;
}

}  // namespace

int run_miner(const std::vector<std::string>& argv) {
    LoadedConfig loaded = load_config();
    Config config = std::move(loaded.config);
    // Not saved is not fatal: the migration runs again at the next start.
    if (migrate_stratums(config)) (void)save_config(config);
    remove_update_leftovers(platform::exe_path());

    const std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    const StartupArgs start = apply_command_line(args, config);
    if (start.version) {
        std::cout << fmt::format("tandrelMiner {}\n", running_version()) << std::flush;
        return 0;
    }
    if (auto code = check_addr_arg(config, start.addr, stderr)) return *code;
    if (auto code = run_genaddr(start.genaddr, stdout, stderr)) return *code;
    if (auto code = run_update_flow(start.update, start.update_to, running_place(), stdout, stderr))
        return *code;

    if (config.selected >= config.stratums.size()) config.selected = 0;
    App app;
    app.config = config;
    app.cursor = config.selected;

    // The GPUs are counted from the grinder's own list (else nvidia-smi's).
    const WorkerCount workers =
        count_workers(config, count_gpus(), std::thread::hardware_concurrency());

    auto stats = make_shared_locked<Stats>();
    // Alerts go out on the channels of services: sound, Telegram, webhook.
    stats->lock()->alert_queue->lock()->send = send_alert;
    auto target = make_shared_locked<Target>();
    fill_records(app, *target, *stats);
    if (config.log_file) stats->lock()->log_sink = make_log_sink(open_log(config_path()));
    log_first_lines(*stats, loaded.kept_aside);

    if (config.gpu_iter != 0)
        ::setenv("TANDREL_GPU_ITER", std::to_string(config.gpu_iter).c_str(), 1);
    REAL_RUNE = rune_is_real(config.rune);
    if (auto line = work_size_line(config)) stats->lock()->logline(*line);

    // Only the main thread takes SIGINT and SIGTERM, when it is ready to end
    // in order; every thread started from here on inherits the block.
    platform::block_stop_signals();
    // The engine, API server, stall watchdog and pollers start here, in that
    // order.
    std::jthread engine_thread;
    std::vector<std::jthread> services;
    // The services only read and fetch: asked to stop, they end at their
    // next wait. A fetch in flight is not waited for; the process ends once
    // the engine is done.
    const auto stop = [&engine_thread, &services] {
        for (auto& service : services) service.request_stop();
        if (!engine_thread.joinable()) return;
        engine_thread.request_stop();
        engine_thread.join();
    };
    // The miner cannot do what it was asked without any one of them: a thread
    // the system refuses (a process limit) ends it with one line and code 1,
    // once the threads already started are stopped.
    const auto refused = [&stats, &stop](std::string_view thread, const std::string& why) {
        const std::string line = fmt::format("can't start the {} thread: {}", thread, why);
        stats->lock()->logline("✗ " + line);
        stop();
        std::fprintf(stderr, "tandrelMiner: %s\n", line.c_str());
        end_process(1);
    };
    const auto keep = [&services, &refused](Result<std::jthread> started, std::string_view name) {
        if (!started.ok()) refused(name, started.error);
        services.push_back(std::move(*started.value));
    };

    auto engine_started =
        platform::start_joinable(engine, stats, target, workers.gpu_workers, workers.cpu_threads,
                                 app.paused, config.sweep_ms);
    if (!engine_started.ok()) refused("engine", engine_started.error);
    engine_thread = std::move(*engine_started.value);
    if (config.api_port != 0) {
        keep(platform::start_joinable(api_server, stats, config.api_port), "API server");
    }
    if (config.exit_if_no_share != 0) {
        auto watchdog =
            platform::start_detached(stall_exit, stats, config.exit_if_no_share, !start.headless);
        if (!watchdog.ok()) refused("stall watchdog", watchdog.error);
    }
    keep(platform::start_joinable(pool_data_poller, stats), "pool-data poller");
    keep(platform::start_joinable(network_poller, stats, target), "network poller");
    keep(platform::start_joinable(balance_poller, stats, target), "balance poller");

    if (!start.headless) end_process(tui_loop(app, stats, target, stop, argv));
    const double donate = target->lock()->donate_pct;
    const int sig = headless_loop(app, stats, target, donate, stop, argv);
    // Ended by the signal itself, so a supervisor sees the stop it asked
    // for rather than a failed exit status.
    std::fflush(nullptr);
    platform::end_by_signal(sig);
}

}  // namespace tandrel
