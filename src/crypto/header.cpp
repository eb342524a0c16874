/*
 * Puts a nonce into a header: 0x01020304 becomes bytes 04 03 02 01, then zeros.
 */
#include "crypto/header.h"

namespace tandrel {

void set_nonce(Header80& header, std::uint32_t nonce) {
    for (int i = 0; i < 4; ++i) header[32 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    for (int i = 4; i < 8; ++i) header[32 + i] = 0;
}

}  // namespace tandrel
