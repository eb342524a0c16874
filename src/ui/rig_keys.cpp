/*
 * The rig key handler ignores its arguments and does nothing.
 */
#include "ui/rig_keys.h"

namespace tandrel {

void rig_key(App&, const tk::Key&, const KeyView&, KeyEffects&) {}

}  // namespace tandrel
