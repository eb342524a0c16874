// The start-up sequence: settings, command line, one-shot flows, the shared
// records, the log, the threads, then the run loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/state.h"

namespace tandrel {

struct WorkerCount {
    std::uint32_t gpu_workers = 0;
    std::size_t cpu_threads = 0;
};

// `listed` is how many GPUs the grinder named; `logical` the logical processors.
WorkerCount count_workers(const Config& config, std::size_t listed, unsigned logical);

bool rune_is_real(const std::string& rune);

// Removes what a previous self-update left beside the program: its own path
// with the extension "old", and *.old in the folder "gpu" beside it.
void remove_update_leftovers(const std::filesystem::path& program);

// "work size: …" when sweep_ms or gpu_iter is set.
std::optional<std::string> work_size_line(const Config& config);

// Fills Target and the identity fields of Stats from the settings.
void fill_records(const App& app, Locked<Target>& target, Locked<Stats>& stats);

// The first log lines: the start line, settings that were kept aside, a
// Telegram token that is not shaped like one, and the alert for a stored
// address that does not suit the network.
void log_first_lines(Locked<Stats>& stats,
                     const std::optional<std::filesystem::path>& config_kept_aside);

// The whole program; returns the exit code.
int run_miner(const std::vector<std::string>& argv);

}  // namespace tandrel
