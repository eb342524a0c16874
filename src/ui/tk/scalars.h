// Texts measured as the miner's layouts count them: in Unicode scalar values
// (code points), one each whatever its width on screen, so "é" written as
// "e" and a combining accent counts two and a wide emoji one. A byte that is
// not UTF-8 counts as one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tk {

std::size_t scalar_count(std::string_view text);

// The first `n` scalar values of `text` (all of it when shorter).
std::string_view cut_scalars(std::string_view text, std::size_t n);

// `text` padded with blanks to `n` scalar values; a longer text is kept whole.
// Left: blanks after it ("{:<n}"); right: blanks before it ("{:>n}");
// centre: half before, the odd one after ("{:^n}").
std::string pad_left_aligned(std::string_view text, std::size_t n);
std::string pad_right_aligned(std::string_view text, std::size_t n);
std::string pad_centred(std::string_view text, std::size_t n);

}  // namespace tk
