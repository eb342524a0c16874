// One choice of BLAKE2b code for the whole process: the fastest compression
// and nonce scanner pair this build has, the processor runs and that gives
// the known answers below, else the portable pair. Chosen on first use, once;
// b2b(), b2b_compress() and cpu_grind() all follow it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crypto/b2b.h"
#include "crypto/cpu_grind.h"
#include "crypto/header.h"

namespace tandrel {

// A compression and a nonce scanner that are taken or refused together.
struct B2bVariant {
    const char* name;
    B2bCompress compress;
    GrindRange grind;
    bool runs_here = true;  // the processor (and the OS) run its instructions
};

// Every variant of this build, fastest first, the portable one last, each
// saying whether this processor runs it. Only the portable one is built
// everywhere; the vector ones come with their instruction sets.
const std::vector<B2bVariant>& b2b_variants();

// The portable variant: runs anywhere, and is taken when no other passes.
const B2bVariant& b2b_portable();

// The variants of b2b_variants() that the processor runs, fastest first, the
// portable one last.
std::vector<B2bVariant> b2b_candidates();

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

// The first of `candidates` that passes the self-check, else the portable
// variant.
B2bVariant b2b_choose(std::span<const B2bVariant> candidates);

// The variant this process uses, picked on first use (thread-safe).
const B2bVariant& b2b_selected();

// The name of that variant, as b2b_variants() lists it.
const char* b2b_variant_name();

}  // namespace tandrel
