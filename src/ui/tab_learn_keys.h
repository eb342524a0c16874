// The keys of the LEARN tab: Left and Right turn the pages.
#pragma once

#include "core/state.h"
#include "ui/tk/keys.h"

namespace tandrel {

void learn_key(App& app, const tk::Key& key);

}  // namespace tandrel
