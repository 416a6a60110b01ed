#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cwchar>
#include <string>

#include "platform/write_all.h"

namespace platform {
namespace {

// Cursor saving and restoring with DECSC and DECRC, which every terminal since the VT100
// understands; the terminal keeps the position, so nothing is ever read back from it.
constexpr std::string_view kSaveCursor = "\0337";     // ESC 7
constexpr std::string_view kRestoreCursor = "\0338";  // ESC 8
constexpr std::string_view kDefaultColors = "\x1b[0m";

// The colour SetConsoleColor put in force, or -1 when the defaults are in force. A restored
// cursor brings back the colours of the moment it was saved, so they are set again after it.
// Only the thread that owns the console writes to it.
std::atomic<int> g_colorInForce{-1};

bool WriteControl(ConsoleHandle console, std::string_view sequence) {
    return IsConsole(console) && WriteAll(console, sequence);
}

std::string_view ColorSequence(ConsoleColor color) {
    switch (color) {
        case ConsoleColor::BrightRed:
            return "\x1b[91m";
        case ConsoleColor::BrightGreen:
            return "\x1b[92m";
        case ConsoleColor::BrightCyan:
            return "\x1b[96m";
    }
    return {};
}

}  // namespace

ConsoleHandle StandardOutputHandle() {
    return STDOUT_FILENO;
}

bool IsConsole(ConsoleHandle console) {
    return console >= 0 && ::isatty(console) == 1;
}

bool WriteConsoleText(ConsoleHandle console, std::wstring_view text) {
    if (!IsConsole(console)) {
        return false;
    }
    std::string bytes;
    bytes.reserve(text.size());
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const wchar_t ch : text) {
        const std::size_t length = std::wcrtomb(buffer, ch, &state);
        if (length == static_cast<std::size_t>(-1)) {
            bytes.push_back('?');
            state = std::mbstate_t{};
        } else {
            bytes.append(buffer, length);
        }
    }
    return WriteAll(console, bytes);
}

bool SetConsoleColor(ConsoleHandle console, ConsoleColor color) {
    if (!WriteControl(console, ColorSequence(color))) {
        return false;
    }
    g_colorInForce = static_cast<int>(color);
    return true;
}

bool ResetConsoleColor(ConsoleHandle console) {
    if (!WriteControl(console, kDefaultColors)) {
        return false;
    }
    g_colorInForce = -1;
    return true;
}

bool SaveConsoleCursor(ConsoleHandle console, ConsoleCoord&) {
    return WriteControl(console, kSaveCursor);
}

bool RestoreConsoleCursor(ConsoleHandle console, ConsoleCoord) {
    std::string sequence(kRestoreCursor);
    sequence += kDefaultColors;
    const int color = g_colorInForce;
    if (color >= 0) {
        sequence += ColorSequence(static_cast<ConsoleColor>(color));
    }
    return WriteControl(console, sequence);
}

bool GetConsoleSize(ConsoleHandle console, ConsoleCoord& size) {
    winsize window{};
    if (!IsConsole(console) || ::ioctl(console, TIOCGWINSZ, &window) != 0) {
        return false;
    }
    size.x = static_cast<std::int16_t>(window.ws_col > SHRT_MAX ? SHRT_MAX : window.ws_col);
    size.y = static_cast<std::int16_t>(window.ws_row > SHRT_MAX ? SHRT_MAX : window.ws_row);
    return true;
}

bool ClearConsoleToLineEnd(ConsoleHandle console) {
    return WriteControl(console, "\x1b[K");
}

}  // namespace platform
