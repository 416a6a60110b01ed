#include "app/write_log.h"

#include <climits>
#include <cwchar>
#include <string_view>

#include "platform/log_file.h"
#include "platform/named_lock.h"

namespace {

// The conversion buffer holds 1024 bytes and always ends with a zero byte.
constexpr std::size_t kMaxEntryBytes = 1023;

// The message in the locale's character set, at most kMaxEntryBytes long. A message that
// does not fit is cut after its last whole character that does; when it ends with a line
// feed, the cut one still ends with it, so the next entry starts on a line of its own.
std::string ToLogCharset(std::wstring_view text) {
    const std::size_t end = text.find(L'\0');  // the entry ends there, as a C string would
    if (end != std::wstring_view::npos) {
        text = text.substr(0, end);
    }
    const bool endsWithLineFeed = !text.empty() && text.back() == L'\n';
    std::string converted;
    std::size_t cutForLineFeed = 0;  // where a cut leaves room for the line feed
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const wchar_t ch : text) {
        std::size_t length = std::wcrtomb(buffer, ch, &state);
        if (length == static_cast<std::size_t>(-1)) {
            buffer[0] = '?';
            length = 1;
            state = std::mbstate_t{};
        }
        if (converted.size() + length > kMaxEntryBytes) {
            if (endsWithLineFeed) {
                converted.resize(cutForLineFeed);
                converted.push_back('\n');
            }
            break;
        }
        converted.append(buffer, length);
        if (converted.size() < kMaxEntryBytes) {
            cutForLineFeed = converted.size();
        }
    }
    return converted;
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
