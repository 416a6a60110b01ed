// Windows: each message is converted to the ANSI code page (WideCharToMultiByte(CP_ACP),
// the code page's default character for what it cannot represent) into a zeroed buffer of
// 1024 bytes, then appended to "KYV.log", opened in text mode "a+" (each "\n" is stored as
// CR LF) and closed again, under the named mutex "Mutex_Logger".
#include "app/write_log.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/named_lock.h"

namespace {

// The conversion buffer holds 1024 bytes and always ends with a zero byte.
constexpr int kMaxEntryBytes = 1023;

int AnsiLength(const wchar_t* text, int length) {
    return ::WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
}

// How many UTF-16 units of the text convert into at most 1023 bytes, in whole characters
// (a surrogate pair is never split).
int UnitsThatFit(std::wstring_view text) {
    int units = 0;
    int bytes = 0;
    while (units < static_cast<int>(text.size())) {
        int next = 1;
        if (IS_HIGH_SURROGATE(text[units]) && units + 1 < static_cast<int>(text.size()) &&
            IS_LOW_SURROGATE(text[units + 1])) {
            next = 2;
        }
        const int size = AnsiLength(text.data() + units, next);
        if (size <= 0 || bytes + size > kMaxEntryBytes) {
            break;
        }
        bytes += size;
        units += next;
    }
    return units;
}

}  // namespace

void WriteLog(std::wstring strText) {
    char converted[kMaxEntryBytes + 1] = {};
    int units = static_cast<int>(strText.size() > 0x7FFFFFFF ? 0x7FFFFFFF : strText.size());
    if (units > 0 && AnsiLength(strText.data(), units) > kMaxEntryBytes) {
        units = UnitsThatFit(strText);
    }
    if (units > 0) {
        ::WideCharToMultiByte(CP_ACP, 0, strText.data(), units, converted, kMaxEntryBytes, nullptr,
                              nullptr);
    }

    // Made on the first message and kept for the rest of the process.
    static auto* const lock = new platform::NamedLock("Mutex_Logger");
    // Without the mutex the message is still written, only unserialised.
    const bool locked = lock->Lock();
    if (std::FILE* log = std::fopen(kLogFileName, "a+")) {
        std::fwrite(converted, 1, std::strlen(converted), log);
        std::fclose(log);
    }
    if (locked) {
        lock->Unlock();
    }
}
