#pragma once

#include <functional>

#include "reader/update_step.h"

namespace ctl {

// What the library calls of an update showed about its course.
struct StepRecord {
    UpdateStep current = UpdateStep::kNone;
    int attempts = 0;  // write passes begun after an erase
    // In the latest attempt: the step of its first failed call, and the furthest step it
    // reached (for a failure that no call reported, such as a reader that never came back).
    UpdateStep firstFailure = UpdateStep::kNone;
    UpdateStep furthest = UpdateStep::kNone;
};

// Puts a table over the installed library (Library()) that notes which step each call
// belongs to, and tells `changed` when the step changes. One watch at a time; the calls go
// on to the library installed before.
void WatchUpdateSteps(std::function<void(UpdateStep)> changed);

const StepRecord& UpdateSteps();

// The step a failed update ended in.
UpdateStep FailedStep(const StepRecord& record);

}  // namespace ctl
