// The system's process table as the tests read it: who is whose child, and
// who is a zombie.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace support {

struct ProcEntry {
    int pid = 0;
    int ppid = 0;
    char state = '?';
    std::string name;    // the program's name as the system keeps it ("comm")
    long cpu_ticks = 0;  // user and system time, in clock ticks
};

// The entry of one process; nothing when it could not be read, as when it
// has ended meanwhile (a stream would throw then).
inline std::optional<ProcEntry> process(int pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const std::string stat(buf, static_cast<std::size_t>(n));
    ProcEntry p;
    p.pid = pid;
    // "pid (comm) S ppid ...": the name may hold blanks and parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    p.name = stat.substr(open + 1, close - open - 1);
    // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
    long utime = 0, stime = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld",
                    &p.state, &p.ppid, &utime, &stime) < 2) {
        return std::nullopt;
    }
    p.cpu_ticks = utime + stime;
    return p;
}

// Every process that could be read.
inline std::vector<ProcEntry> processes() {
    std::vector<ProcEntry> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        int pid = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) {
            continue;
        }
        if (auto p = process(pid)) out.push_back(std::move(*p));
    }
    return out;
}

// The processes whose parent is `pid`, zombies included.
inline std::vector<ProcEntry> children_of(int pid) {
    std::vector<ProcEntry> out;
    for (const auto& p : processes()) {
        if (p.ppid == pid) out.push_back(p);
    }
    return out;
}

// The processes whose parent is this test program, zombies included.
inline std::set<int> children_of_ours() {
    std::set<int> pids;
    for (const auto& p : children_of(::getpid())) pids.insert(p.pid);
    return pids;
}

// True once every child started since `before` was taken has been reaped,
// waiting up to a few seconds for reaper threads to get there.
inline bool no_new_children(const std::set<int>& before) {
    for (int i = 0; i < 200; ++i) {
        bool clean = true;
        for (int pid : children_of_ours()) clean = clean && before.count(pid) > 0;
        if (clean) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// The process id a script wrote to `file` (e.g. `echo $$ > file`), waiting
// up to a few seconds for it to be written; 0 when it never was.
inline int pid_in(const std::filesystem::path& file) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(file);
        int pid = 0;
        if (in >> pid && pid > 1) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return 0;
}

// True once the process of that id has ended (gone, or a zombie that its
// parent, maybe the system's first process, has yet to reap), waiting up to a
// few seconds.
inline bool dead_soon(int pid) {
    for (int i = 0; i < 200; ++i) {
        const auto p = process(pid);
        if (!p || p->state == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

}  // namespace support
