// A stream that code under test writes its lines into, read back as text.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct Capture {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};

    std::string text() const {
        std::fflush(file.get());
        std::rewind(file.get());
        std::string out;
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0) out.append(buf, n);
        return out;
    }
};
