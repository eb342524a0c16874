// The SETUP tab: every setting the keys change, as config.json holds it,
// and the keys that change them. Drawn from App alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/state.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"
#include "ui/tk/text.h"

namespace tandrel {

void render_setup(tk::Buffer& frame, tk::Rect area, const App& app);

// "on" or "off": a switch of the settings as SETUP shows it and its keys tell it.
std::string_view on_off(bool on);

// "  {label:<18}" in muted followed by the value spans as given.
tk::Line setting_row(std::string_view label, std::vector<tk::Span> value);

// For each GPU split of the settings, in worker order: the worker and its
// split as "name", "name 70% + other 30%", an unknown name followed by "?".
std::vector<std::pair<std::size_t, std::string>> gpu_pools_summary(const Config& config);

}  // namespace tandrel
