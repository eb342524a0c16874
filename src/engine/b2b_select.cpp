#include "engine/b2b_select.h"

namespace tandrel {

namespace {

Header80 check_header() {
    Header80 header{};
    for (std::size_t i = 0; i < header.size(); ++i) {
        header[i] = static_cast<std::uint8_t>(i * 41 + 19);
    }
    set_nonce(header, 0);
    return header;
}

// About one nonce in sixteen passes: a short range holds several hits, in
// different AVX2 lanes.
Target32 check_target() {
    Target32 target;
    target.fill(0xFF);
    target[0] = 0x0F;
    return target;
}

}  // namespace

const B2bCheck& b2b_check() {
    // The range starts off a multiple of four and on a hit, ends on a hit, and
    // the AVX2 scanner's last vector also hashes a hit (207) past its end.
    static const B2bCheck check{
        .header = check_header(),
        .digest = {0x15, 0x9d, 0xdc, 0xc2, 0x72, 0xce, 0xc1, 0x70, 0x6c, 0xb1, 0xf6,
                   0xb4, 0x83, 0x1e, 0x6b, 0xd3, 0x6a, 0x67, 0xbd, 0x3a, 0x0f, 0xf8,
                   0x0b, 0x9c, 0xd4, 0x01, 0x41, 0x04, 0x67, 0xc3, 0xf6, 0xe8},
        .target = check_target(),
        .first = 125,
        .end = 206,
        .nonces = {125, 131, 136, 138, 145, 182, 205},
    };
    return check;
}

bool b2b_self_check(const B2bVariant& variant) {
    const B2bCheck& check = b2b_check();
    Digest32 digest{};
    if (!b2b_digest(check.header, digest, variant.compress) || digest != check.digest) {
        return false;
    }
    const GrindWork work = prepare_grind(check.header, check.target);
    std::vector<std::uint32_t> found;
    variant.grind(work, check.first, check.end, found);
    return found == check.nonces;
}

B2bVariant b2b_choose(const B2bVariant& candidate) {
    return b2b_self_check(candidate) ? candidate : kB2bPortable;
}

bool b2b_has_avx2() {
#if defined(TANDREL_HAVE_AVX2) && (defined(__x86_64__) || defined(__i386__))
    // Also checks that the OS saves the YMM registers.
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

const B2bVariant& b2b_selected() {
#ifdef TANDREL_HAVE_AVX2
    static const B2bVariant chosen = b2b_has_avx2() ? b2b_choose(kB2bAvx2) : kB2bPortable;
#else
    static const B2bVariant chosen = kB2bPortable;
#endif
    return chosen;
}

const char* b2b_variant_name() {
    return b2b_selected().name;
}

B2bCompress b2b_compress() {
    return b2b_selected().compress;
}

GrindRange cpu_grind() {
    return b2b_selected().grind;
}

}  // namespace tandrel
