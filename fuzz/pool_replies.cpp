// What the maker's pool APIs send is read field by field into the records
// the UI, the API and the alerts show. No reply may crash a reader, and what
// comes out keeps the records' promises: addresses and identities of the
// allowed characters and length, labels of valid UTF-8 and 40 characters at
// most, members in their order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "services/net_poll.h"
#include "services/pool_data.h"

using namespace tandrel;

namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_pool_replies: %s\n", what);
    std::abort();
}

bool ascii_alnum(const std::string& text) {
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    return true;
}

void check_label(const std::string& label) {
    require(is_valid_utf8(label), "a label is not valid UTF-8");
    std::size_t scalars = 0;
    for (unsigned char c : label) scalars += (c & 0xC0) != 0x80;
    require(scalars <= 40, "a label is longer than 40 characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_label(clean_label(text));
    const nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
    if (reply.is_discarded()) return 0;

    (void)read_network_stats(reply);
    (void)read_balance(reply);
    const std::vector<PellixMember> members = read_pellix_members(reply);
    for (std::size_t i = 0; i < members.size(); ++i) {
        require(members[i].address.size() <= 90 && ascii_alnum(members[i].address),
                "a member address holds more than 90 letters and digits");
        if (i > 0)
            require(!(members[i].eligible && !members[i - 1].eligible), "eligible not first");
    }
    PellixInfo pellix;
    read_pellix_pool(reply, pellix);
    read_pellix_coinbase(reply, pellix);
    if (const auto orvants = read_orvants(reply, 0)) {
        require(orvants->window_multiple >= 1, "a window multiple below 1");
    }
    const RotavenInfo rotaven = read_rotaven(reply, 0);
    check_label(rotaven.current);
    for (const auto& s : rotaven.suppliers) check_label(s);
    for (const auto& s : rotaven.recent) check_label(s);
    if (const auto blocks = read_pool_blocks(reply)) {
        for (const auto& b : *blocks) check_label(b.finder);
    }
    return 0;
}
