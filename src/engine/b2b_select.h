// One choice of BLAKE2b code for the whole process: the AVX2 compression and
// nonce scanner where this build has them, the processor runs them and they
// give the known answers below, else the portable pair. Chosen on first use,
// once; b2b(), b2b_compress() and cpu_grind() all follow it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/b2b.h"
#include "engine/cpu_grind.h"
#include "engine/work.h"

namespace tandrel {

// A compression and a nonce scanner that are taken or refused together.
struct B2bVariant {
    const char* name;
    B2bCompress compress;
    GrindRange grind;
};

inline constexpr B2bVariant kB2bPortable{"portable", b2b_compress_portable, cpu_grind_portable};
#ifdef TANDREL_HAVE_AVX2
inline constexpr B2bVariant kB2bAvx2{"avx2", b2b_compress_avx2, cpu_grind_avx2};
#endif

// The fixed inputs of the self-check and their known answers: the digest is
// libsodium's, the nonces the portable scanner's. A test confirms both with
// libsodium.
struct B2bCheck {
    Header80 header;  // hashed as it stands (nonce 0)
    Digest32 digest;  // its BLAKE2b-256
    Target32 target;  // the scan's target
    std::uint64_t first;
    std::uint64_t end;
    std::vector<std::uint32_t> nonces;  // all a scan of [first, end) keeps
};
const B2bCheck& b2b_check();

// Whether `variant` hashes the check's header to its digest and scans the
// check's range to exactly its nonces. Run it only where the processor can.
bool b2b_self_check(const B2bVariant& variant);

// `candidate` when it passes the self-check, else the portable variant.
B2bVariant b2b_choose(const B2bVariant& candidate);

// The variant this process uses, picked on first use (thread-safe).
const B2bVariant& b2b_selected();

// The name of that variant: "avx2" or "portable".
const char* b2b_variant_name();

}  // namespace tandrel
