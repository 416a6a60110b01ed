#pragma once

namespace ctl {

// Keeps the machine from shutting down or sleeping while an update runs, as the dialog does.
// Returns at once when the system offers no such block.
void BlockSessionEnd();
void UnblockSessionEnd();

}  // namespace ctl
