/*
 * Reads the /proc/self/exe link at the first call; renaming the program later does not change the
 * answer.
 */
#include "platform/exe_path.h"

#include <system_error>

namespace platform {

const std::filesystem::path& exe_path() {
    static const std::filesystem::path path = [] {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path("tandrelMiner") : p;
    }();
    return path;
}

}  // namespace platform
