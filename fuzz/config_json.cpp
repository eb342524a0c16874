// config.json is read at every start and may have been edited by hand or
// cut short by a full disk. A text the reader takes must also survive the
// miner's own save: written back, it reads as the same settings, and a
// second write gives the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/config_json.h"

using namespace tandrel;

namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_config_json: %s\n", what);
    std::abort();
}

// A NaN donation reads back as NaN, which == never calls equal.
bool same_settings(Config a, Config b) {
    if (std::isnan(a.donate) && std::isnan(b.donate)) a.donate = b.donate = 0;
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<Config> config = config_from_json(text);
    if (!config) return 0;

    const std::optional<std::string> written = config_to_json(*config);
    require(written.has_value(), "settings that were read cannot be written");
    const std::optional<Config> reread = config_from_json(*written);
    require(reread.has_value(), "the written file does not read back");
    require(same_settings(*config, *reread), "the written file reads as other settings");
    const std::optional<std::string> rewritten = config_to_json(*reread);
    require(rewritten == written, "a second write gives another text");
    return 0;
}
