// BLAKE2b-256 of one 80-byte header, the CPU grinder's inner step: each of our
// compressions and the dispatched entry point beside libsodium's generic hash.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdint>

#include "crypto/b2b.h"
#include "crypto/b2b_select.h"

using namespace tandrel;

namespace {

// The variant the dispatched row runs, in the report's heading.
const bool kVariantShown = (benchmark::AddCustomContext("b2b_variant", b2b_variant_name()), true);

std::array<std::uint8_t, 80> sample_header() {
    std::array<std::uint8_t, 80> header{};
    for (std::size_t i = 0; i < header.size(); ++i)
        header[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return header;
}

// Changes the nonce bytes every round, as the grinder does, so no call can be
// hoisted out of the loop.
void bump_nonce(std::array<std::uint8_t, 80>& header) {
    std::uint32_t nonce;
    __builtin_memcpy(&nonce, header.data() + 32, 4);
    ++nonce;
    __builtin_memcpy(header.data() + 32, &nonce, 4);
}

void with_compress(benchmark::State& state, B2bCompress compress) {
    auto header = sample_header();
    Digest32 out;
    for (auto _ : state) {
        bump_nonce(header);
        b2b_digest(header, out, compress);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_B2bPortable(benchmark::State& state) {
    with_compress(state, b2b_compress_portable);
}

void BM_B2bAvx2(benchmark::State& state) {
#ifdef TANDREL_HAVE_AVX2
    if (!b2b_has_avx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    with_compress(state, b2b_compress_avx2);
#else
    state.SkipWithError("built without AVX2 (TANDREL_AVX2)");
#endif
}

void BM_B2bDispatched(benchmark::State& state) {
    auto header = sample_header();
    for (auto _ : state) {
        bump_nonce(header);
        Digest32 out = b2b(header);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SodiumGenericHash(benchmark::State& state) {
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init failed");
        return;
    }
    auto header = sample_header();
    Digest32 out;
    for (auto _ : state) {
        bump_nonce(header);
        crypto_generichash(out.data(), out.size(), header.data(), header.size(), nullptr, 0);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_B2bPortable);
BENCHMARK(BM_B2bAvx2);
BENCHMARK(BM_B2bDispatched);
BENCHMARK(BM_SodiumGenericHash);
