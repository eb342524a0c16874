// Runs a shell command line and collects its standard output and exit code.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct ProgramResult {
    int code = -1;
    std::string out;
};

inline ProgramResult run_program(const std::string& command) {
    ProgramResult r;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
