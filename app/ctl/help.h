#pragma once

#include "app/ctl/options.h"

namespace ctl {

// The usage text of the program (kNone) or of one command.
const char* HelpText(Command command);

}  // namespace ctl
