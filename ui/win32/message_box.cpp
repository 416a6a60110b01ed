/*
 * Routes message boxes through one replaceable function, empty until a test sets it; while it is
 * empty, MessageBoxW is called.
 */
#include "ui/win32/message_box.h"

#include <utility>

#include "platform/executable_path.h"

namespace {

MessageBoxFunction& Override() {
    static MessageBoxFunction function;
    return function;
}

}  // namespace

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    // Worked out before the override is asked, so tests also see the stem for a null caption.
    const std::wstring shown =
        caption != nullptr ? std::wstring(caption) : platform::ExecutablePath().stem().wstring();
    if (Override()) {
        return Override()(owner, text, shown, type);
    }
    return ::MessageBoxW(owner, text, shown.c_str(), type);
}

void SetMessageBoxFunction(MessageBoxFunction function) {
    Override() = std::move(function);
}
