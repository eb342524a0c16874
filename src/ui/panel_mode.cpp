#include "ui/panel_mode.h"

namespace tandrel {

void render_mode_panel(tk::Buffer&, tk::Rect, const Stats&, std::size_t, std::int64_t) {}

}  // namespace tandrel
