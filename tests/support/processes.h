// The system's process table as the tests read it: who is whose child, and
// who is a zombie.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace support {

struct ProcEntry {
    int pid = 0;
    int ppid = 0;
    char state = '?';
};

// Every process that could be read. One that ends while it is read is left
// out: its /proc file then fails to read, which a stream would throw on.
inline std::vector<ProcEntry> processes() {
    std::vector<ProcEntry> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        ProcEntry p;
        if (std::from_chars(name.data(), name.data() + name.size(), p.pid).ec != std::errc{}) {
            continue;
        }
        const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        const std::string stat(buf, static_cast<std::size_t>(n));
        // "pid (comm) S ppid ...": the name may hold blanks and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &p.state, &p.ppid) != 2) continue;
        out.push_back(p);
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

}  // namespace support
