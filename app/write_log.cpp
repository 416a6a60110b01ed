#include "app/write_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cwchar>
#include <string_view>

#include "platform/named_lock.h"
#include "platform/write_all.h"

namespace {

// The conversion buffer holds 1024 bytes and always ends with a zero byte.
constexpr std::size_t kMaxEntryBytes = 1023;

std::string ToLogCharset(std::wstring_view text) {
    std::string converted;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const wchar_t ch : text) {
        // The entry ends at a zero character, as a zero-terminated buffer would.
        if (ch == L'\0') {
            break;
        }
        std::size_t length = std::wcrtomb(buffer, ch, &state);
        if (length == static_cast<std::size_t>(-1)) {
            buffer[0] = '?';
            length = 1;
            state = std::mbstate_t{};
        }
        // A character that does not fit whole is left out with everything after it.
        if (converted.size() + length > kMaxEntryBytes) {
            break;
        }
        converted.append(buffer, length);
    }
    return converted;
}

// The log's file format stores each line feed as CR LF.
std::string WithCrLf(std::string_view text) {
    std::string stored;
    stored.reserve(text.size() + 16);
    for (const char ch : text) {
        if (ch == '\n') {
            stored.push_back('\r');
        }
        stored.push_back(ch);
    }
    return stored;
}

void AppendToLogFile(std::string_view bytes) {
    const int fd = ::open(kLogFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    platform::WriteAll(fd, bytes);
    ::close(fd);
}

}  // namespace

void WriteLog(std::wstring strText) {
    const std::string stored = WithCrLf(ToLogCharset(strText));

    // Made on the first message and kept for the rest of the process.
    static auto* const lock = new platform::NamedLock("Mutex_Logger");
    // Without the lock the message is still written, only unserialised.
    const bool locked = lock->Lock();
    AppendToLogFile(stored);
    if (locked) {
        lock->Unlock();
    }
}
