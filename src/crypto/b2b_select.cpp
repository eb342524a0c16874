#include "crypto/b2b_select.h"

#include "crypto/b2b_variants.h"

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

// About one nonce in eight passes: a short range holds a hit in every lane
// of every scanner.
Target32 check_target() {
    Target32 target;
    target.fill(0xFF);
    target[0] = 0x1F;
    return target;
}

// Whether the processor runs the AVX2 instructions; also checks that the OS
// saves the YMM registers.
[[maybe_unused]] bool cpu_runs_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Whether the processor runs the AVX-512 scanner (AVX-512F) and its
// compression (AVX2); also checks that the OS saves the ZMM and mask
// registers.
[[maybe_unused]] bool cpu_runs_avx512() {
#if defined(__x86_64__) || defined(__i386__)
    return cpu_runs_avx2() && __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

}  // namespace

const B2bCheck& b2b_check() {
    // The range starts and ends on a hit, has a hit in every lane of a pass
    // of four and of sixteen nonces, and for both pass widths its last pass
    // also hashes a hit (567) just past its end.
    static const B2bCheck check{
        .header = check_header(),
        .digest = {0x15, 0x9d, 0xdc, 0xc2, 0x72, 0xce, 0xc1, 0x70, 0x6c, 0xb1, 0xf6,
                   0xb4, 0x83, 0x1e, 0x6b, 0xd3, 0x6a, 0x67, 0xbd, 0x3a, 0x0f, 0xf8,
                   0x0b, 0x9c, 0xd4, 0x01, 0x41, 0x04, 0x67, 0xc3, 0xf6, 0xe8},
        .target = check_target(),
        .first = 345,
        .end = 567,
        .nonces = {345, 348, 351, 355, 366, 368, 386, 395, 403, 405, 407, 418, 429,
                   447, 451, 464, 468, 494, 498, 511, 513, 516, 520, 538, 549, 566},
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

B2bVariant b2b_choose(std::span<const B2bVariant> candidates) {
    for (const B2bVariant& candidate : candidates) {
        if (b2b_self_check(candidate)) return candidate;
    }
    return b2b_portable();
}

const B2bVariant& b2b_portable() {
    static constexpr B2bVariant portable{"portable", b2b_compress_portable, cpu_grind_portable};
    return portable;
}

const std::vector<B2bVariant>& b2b_variants() {
    static const std::vector<B2bVariant> variants = [] {
        std::vector<B2bVariant> built;
#ifdef TANDREL_HAVE_AVX512
        // Its compression is the AVX2 one: it runs where both sets do.
        built.push_back({"avx512", b2b_compress_avx2, cpu_grind_avx512, cpu_runs_avx512()});
#endif
#ifdef TANDREL_HAVE_AVX2
        built.push_back({"avx2", b2b_compress_avx2, cpu_grind_avx2, cpu_runs_avx2()});
#endif
        built.push_back(b2b_portable());
        return built;
    }();
    return variants;
}

std::vector<B2bVariant> b2b_candidates() {
    std::vector<B2bVariant> candidates;
    for (const B2bVariant& variant : b2b_variants()) {
        if (variant.runs_here) candidates.push_back(variant);
    }
    return candidates;
}

const B2bVariant& b2b_selected() {
    // A variant that fails its check gives way to the next fastest.
    static const B2bVariant chosen = b2b_choose(b2b_candidates());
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
