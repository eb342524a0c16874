// The keys of the RIG tab: moving on the grid of workers and pools and
// editing the workers' splits.
#pragma once

#include "core/state.h"
#include "ui/keys.h"
#include "ui/tk/keys.h"

namespace tandrel {

void rig_key(App& app, const tk::Key& key, const KeyView& view, KeyEffects& fx);

}  // namespace tandrel
