#pragma once

#include <optional>

#include "platform/update_lock.h"

namespace ctl {

// Takes the update lock alone for an update. Other processes' polls hold it only for a
// moment and are waited out as the dialog waits them out; another update is waited for up
// to `waitSeconds` on the clock seam, not at all without it.
platform::UpdateLock::Result TakeUpdateLock(platform::UpdateLock& lock,
                                            std::optional<unsigned> waitSeconds);

}  // namespace ctl
