/*
 * Renders a call as one line of text and trims the log to its newest entries as calls are added.
 */
#include "sim/call_log.h"

#include <utility>

namespace sim {

std::string Call::ToString() const {
    std::string text(OperationName(operation));
    text += '(';
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += std::to_string(arguments[i]);
    }
    text += ") = " + std::to_string(result);
    if (!fault.empty()) {
        text += "  [" + fault + "]";
    }
    return text;
}

void CallLog::Add(Call call) {
    calls_.push_back(std::move(call));
    // With a limit of 3, a fourth call erases one from the front; a lowered limit takes effect
    // here, at the next Add.
    if (limit_ != 0 && calls_.size() > limit_) {
        calls_.erase(calls_.begin(),
                     calls_.begin() + static_cast<std::ptrdiff_t>(calls_.size() - limit_));
    }
}

}  // namespace sim
