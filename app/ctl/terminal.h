#pragma once

namespace ctl {

// Whether standard input (output) is a terminal, where a person may answer and watch.
bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();

}  // namespace ctl
