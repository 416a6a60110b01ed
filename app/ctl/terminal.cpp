/*
 * Asks isatty about the descriptors of standard input and output.
 */
#include "app/ctl/terminal.h"

#include <unistd.h>

namespace ctl {

bool StandardInputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool StandardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace ctl
