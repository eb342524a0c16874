// One GPU grinder child as the engine holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/channel.h"
#include "platform/pipe.h"
#include "shell/state.h"

// The process of a started grinder, by its id.
struct ChildHandle {
    int pid = -1;
};

struct Daemon;
// What a start attempt gives: the started grinder, or why it did not start.
using SpawnResult = std::variant<Daemon, std::string>;

// Owned by the engine thread; moved whole between threads only when a
// respawn thread hands a new one back. A default-made record is the
// placeholder of a grinder that is not running: no input, no process, both
// output channels closed.
struct Daemon {
    std::optional<platform::Fd> stdin;  // writing end of the child's standard input
    std::optional<ChildHandle> child;
    platform::LineReceiver stdout_rx;                           // nonce lines and "END" lines
    platform::LineReceiver stderr_rx;                           // "READY" and error texts
    std::optional<platform::Receiver<SpawnResult>> respawn_rx;  // while a respawn thread works
    std::string name;
    Instant down_since{};               // last going down, or last respawn decision
    Instant started{};                  // when this grinder came up
    std::optional<Instant> zero_since;  // start of a run of 0 GH/s reports while others hash
    double ghs = 0.05;                  // last measured rate, GH/s
    double last_sweep = 0;              // seconds from a sweep's start to its "END" line
    std::uint64_t respawn_delay = 10;   // seconds after down_since before the next attempt
    std::uint32_t device = 0;           // the OpenCL device index given to the grinder
    std::uint32_t crashes = 0;          // exits and failed starts
    std::uint32_t silences = 0;         // sweeps it stayed silent past its budget
    bool down = false;
    bool hung = false;   // it would not die when killed
    bool stuck = false;  // the stuck-card message was given
};
