// The RIG tab: which worker mines on which pool, as a grid of workers
// against the pools of the selected network, with the cursor the RIG keys
// move and edit, the groups now mining and the keys.
#pragma once

#include "core/state.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"

namespace tandrel {

void render_rig(tk::Buffer& frame, tk::Rect area, const App& app, const Stats& stats);

}  // namespace tandrel
