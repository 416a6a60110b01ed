/*
 * Turns a step into its fixed lowercase word; the switch has no default, so kNone and a value
 * outside the enum both reach the final empty string.
 */
#include "reader/update_step.h"

const char* StepName(UpdateStep step) {
    switch (step) {
        case UpdateStep::kOpen:
            return "open";
        case UpdateStep::kReset:
            return "reset";
        case UpdateStep::kErase:
            return "erase";
        case UpdateStep::kWrite:
            return "write";
        case UpdateStep::kVerify:
            return "verify";
        case UpdateStep::kRestart:
            return "restart";
        case UpdateStep::kNone:
            break;
    }
    return "";
}
