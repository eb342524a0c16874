// The LEARN tab: four pages that explain what the miner does and how the
// pools pay.
#pragma once

#include <cstddef>
#include <string>

#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"

namespace tandrel {

inline constexpr std::size_t kLearnPages = 4;

// "LEARN — 1/4 · What is this?   (←/→ pages)"; a page past the last shows
// the last.
std::string learn_title(std::size_t learn_page);

// One card with the page's lines wrapped at words, never scrolled.
void render_learn(tk::Buffer& frame, tk::Rect area, std::size_t learn_page);

}  // namespace tandrel
