// The row of three figure tiles under the MINE header (and on the NETWORK
// tab): the network's figures, or those of the viewed group's pool service
// once its data has arrived.
#pragma once

#include "core/state.h"
#include "ui/tk/buffer.h"
#include "ui/tk/rect.h"

namespace tandrel {

void render_net_tiles(tk::Buffer& frame, tk::Rect area, const Stats& stats);

}  // namespace tandrel
