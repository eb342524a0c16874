// The bytes that bring a terminal from one frame to the next: cursor moves
// and SGR attributes (24-bit colour) for the cells that changed only.
#pragma once

#include <string>

#include "ui/tk/buffer.h"

namespace tk {

// What turns a screen showing `prev` into one showing `next`; empty when
// they are the same. Buffers of different areas give full_frame(next).
std::string diff_frames(const Buffer& prev, const Buffer& next);

// Clears the screen and draws `next` whole.
std::string full_frame(const Buffer& next);

}  // namespace tk
