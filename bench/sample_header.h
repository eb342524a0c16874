// The header the CPU-worker benchmarks grind: fixed bytes, nonce 0, so
// figures from different programs compare.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/work.h"

inline tandrel::Header80 sample_header() {
    tandrel::Header80 header{};
    for (std::size_t i = 0; i < header.size(); ++i)
        header[i] = static_cast<std::uint8_t>(i * 37 + 11);
    tandrel::set_nonce(header, 0);
    return header;
}
