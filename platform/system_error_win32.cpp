/*
 * Asks the system for an error code's message, trims its ending and appends the number, which is
 * there even without a text.
 */
#include "platform/system_error_win32.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace platform {

std::string SystemErrorText(unsigned long error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores its own buffer's address in text, hence the cast and
    // the LocalFree.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // On failure text stays null and length is 0, giving an empty message.
    std::wstring message(text != nullptr ? text : L"", length);
    ::LocalFree(text);
    // The system's texts end in a full stop and a line end.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return (message.empty() ? std::string("error") : Utf8FromWide(message)) + " (error " +
           std::to_string(error) + ")";
}

}  // namespace platform
