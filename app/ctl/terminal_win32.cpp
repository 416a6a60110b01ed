/*
 * Asks the C runtime whether stdin and stdout lead to character devices.
 */
#include <io.h>

#include <cstdio>

#include "app/ctl/terminal.h"

namespace ctl {

bool StandardInputIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

bool StandardOutputIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

}  // namespace ctl
