#include "app/ctl/session_block.h"

namespace ctl {

// A console program learns of the session's end through its console's control events, which
// the termination hold keeps back during the update: there is nothing more to block.
void BlockSessionEnd() {}

void UnblockSessionEnd() {}

}  // namespace ctl
