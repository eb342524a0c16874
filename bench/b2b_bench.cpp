// BLAKE2b-256 of one 80-byte header, the CPU grinder's inner step: each of our
// compressions and the dispatched entry point beside libsodium's generic hash.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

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

// One row per compression of the selector's list, the portable one first:
// BM_B2bPortable, BM_B2bAvx2. The AVX-512 variant scans with the AVX2
// compression, which has its row already.
bool register_compressions() {
    const std::vector<B2bVariant>& variants = b2b_variants();
    std::vector<B2bCompress> shown;
    for (auto v = variants.rbegin(); v != variants.rend(); ++v) {
        if (std::find(shown.begin(), shown.end(), v->compress) != shown.end()) continue;
        shown.push_back(v->compress);
        std::string name = v->name;
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        benchmark::RegisterBenchmark(("BM_B2b" + name).c_str(), [v = *v](benchmark::State& state) {
            if (!v.runs_here) {
                state.SkipWithError((std::string("no ") + v.name + " on this processor").c_str());
                return;
            }
            with_compress(state, v.compress);
        });
    }
    return true;
}

const bool kCompressionsRegistered = register_compressions();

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

BENCHMARK(BM_B2bDispatched);
BENCHMARK(BM_SodiumGenericHash);
