#include "shell/flows.h"
#include "core/text.h"

#include <fmt/format.h>

namespace tandrel {

namespace {

void put(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

std::string addr_refused_text(std::string_view address, std::string_view network) {
    return fmt::format(
        "tandrelMiner: --addr {} is not a valid {} address (check for a typo — a block mined "
        "to a wrong address is lost)\n",
        address, network);
}

std::optional<int> check_addr_arg(Config& config, const std::optional<std::string>& address,
                                  std::FILE* err) {
    if (!address) return std::nullopt;
    std::string network = selected_network(config);
    if (!addr_ok(network, *address)) {
        put(err, addr_refused_text(*address, network));
        return 2;
    }
    config.addrs[network] = *address;
    return std::nullopt;
}

std::string genaddr_text(std::string_view network, const NewKey& key,
                         const std::optional<std::string>& saved) {
    std::string out =
        fmt::format("── Tandrel · BLAKE2b mining address · {} ──\n", upper_ascii(network));
    out += fmt::format("  address : {}\n", key.address);
    out += fmt::format("  WIF     : {}\n", key.wif);
    if (saved) {
        out += fmt::format("  saved   : {} (0600) — BACK IT UP\n", *saved);
    } else {
        out += "  ⚠ could not write keys.txt — SAVE THE WIF ABOVE\n";
    }
    out += fmt::format("  mine    : tandrelMiner --network {} --addr {} --pool <host:port>\n",
                       network, key.address);
    return out;
}

std::optional<int> run_genaddr(const std::optional<std::string>& network, std::FILE* out,
                               std::FILE* err) {
    if (!network) return std::nullopt;
    auto key = gen_address(*network);
    if (!key) {
        put(err, "genaddr failed\n");
        return 1;
    }
    auto saved = save_wif(*network, key->address, key->wif);
    put(out, genaddr_text(*network, *key, saved));
    return 0;
}

}  // namespace tandrel
