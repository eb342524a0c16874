// The keys of the SETUP tab: the donation, the alert switches, the prompts
// for the address, the worker and Telegram, and a new address of our own.
#pragma once

#include "core/state.h"
#include "ui/keys.h"
#include "ui/tk/keys.h"

namespace tandrel {

void setup_key(App& app, const tk::Key& key, KeyEffects& fx);

// Carries out "g": makes a key for the selected stratum's network and adopts
// its address only once the key is in keys.txt: an address whose key was
// lost must never be mined to. Says whether App.config changed; the status
// never shows the key.
bool generate_address(App& app);

}  // namespace tandrel
