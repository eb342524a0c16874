#include "ui/tk/terminal.h"

namespace tk {

void restore_terminal() {}

}  // namespace tk
