#include "app/write_log.h"

#include <string_view>
#include <utility>

#include "platform/ansi_text.h"
#include "platform/log_file.h"
#include "platform/named_lock.h"

namespace {

// The conversion buffer holds 1024 bytes and always ends with a zero byte.
constexpr std::size_t kMaxEntryBytes = 1023;

// The message in the system's narrow character set, at most kMaxEntryBytes long. A message
// that does not fit is cut after its last whole character that does; when it ends with a
// line feed, the cut one still ends with it, so the next entry starts on a line of its own.
std::string ToLogCharset(std::wstring_view text) {
    const std::size_t end = text.find(L'\0');  // the entry ends there, as a C string would
    if (end != std::wstring_view::npos) {
        text = text.substr(0, end);
    }
    platform::AnsiText converted = platform::ToAnsiText(text, kMaxEntryBytes);
    if (!converted.complete && !text.empty() && text.back() == L'\n') {
        converted = platform::ToAnsiText(text, kMaxEntryBytes - 1);
        converted.bytes.push_back('\n');
    }
    return std::move(converted.bytes);
}

}  // namespace

std::wstring LoggableText(std::wstring text) {
    for (wchar_t& ch : text) {
        if ((ch < L' ' && ch != L'\t') || ch == L'\x7f') {
            ch = L'?';
        }
    }
    return text;
}

void WriteLog(std::wstring strText) {
    const std::string converted = ToLogCharset(strText);

    // Made on the first message and kept for the rest of the process.
    static auto* const lock = new platform::NamedLock("Mutex_Logger");
    // Without the lock the message is still written, only unserialised.
    const bool locked = lock->Lock();
    platform::AppendToLogFile(kLogFileName, converted);
    if (locked) {
        lock->Unlock();
    }
}
