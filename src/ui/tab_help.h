// The HELP tab: the key and option reference, one row per key.
#pragma once

#include <string_view>

#include "core/settings.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"
#include "ui/tk/text.h"

namespace tandrel {

// "  {key:<17} " in accent green (a longer key is kept whole), then the
// description in muted.
tk::Line help_row(std::string_view key, std::string_view description);

// The HELP card's lines before wrapping; the web addresses and hosts come
// from `s`.
tk::Text help_text(const Settings& s);

// One card, wrapped at words, never scrolled: a short terminal cuts the end.
void render_help(tk::Buffer& frame, tk::Rect area, const Settings& s);

}  // namespace tandrel
