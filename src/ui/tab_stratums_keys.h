// The keys of the STRATUMS tab: moving on the list, switching the live entry,
// adding, editing and deleting custom entries.
#pragma once

#include "core/state.h"
#include "ui/keys.h"
#include "ui/tk/keys.h"

namespace tandrel {

void stratums_key(App& app, const tk::Key& key, KeyEffects& fx);

}  // namespace tandrel
