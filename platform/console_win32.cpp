// The Windows console: the process joins the console of the program that started it, and
// every call goes to the console functions on the standard output handle. On a handle that
// is no console (redirected to a file or a pipe) each of them fails, so nothing is written.
#include "platform/console.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

// Kernel handles fit in 32 bits on 64-bit Windows too (that is what lets 32- and 64-bit
// processes share them), so the seam's int carries them; INVALID_HANDLE_VALUE stays -1.
HANDLE ToHandle(ConsoleHandle console) {
    return LongToHandle(console);
}

// The attribute word in force before the last colour change; the restore puts it back.
WORD g_savedAttributes = 0;
bool g_haveSavedAttributes = false;

bool ScreenBufferInfo(ConsoleHandle console, CONSOLE_SCREEN_BUFFER_INFO& info) {
    return ::GetConsoleScreenBufferInfo(ToHandle(console), &info) != 0;
}

WORD AttributeOf(ConsoleColor color) {
    switch (color) {
        case ConsoleColor::BrightRed:
            return 0x0C;
        case ConsoleColor::BrightGreen:
            return 0x0A;
        case ConsoleColor::BrightCyan:
            return 0x0B;
    }
    return 0x07;
}

}  // namespace

ConsoleHandle StandardOutputHandle() {
    // A GUI program started from a console has none of its own; its result does not matter
    // (a process that already has one keeps it).
    ::AttachConsole(ATTACH_PARENT_PROCESS);
    return HandleToLong(::GetStdHandle(STD_OUTPUT_HANDLE));
}

bool IsConsole(ConsoleHandle console) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    return console != 0 && console != kInvalidConsoleHandle && ScreenBufferInfo(console, info);
}

bool WriteConsoleText(ConsoleHandle console, std::wstring_view text) {
    DWORD written = 0;
    return text.size() <= MAXDWORD &&
           ::WriteConsoleW(ToHandle(console), text.data(), static_cast<DWORD>(text.size()),
                           &written, nullptr) != 0;
}

bool SetConsoleColor(ConsoleHandle console, ConsoleColor color) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!ScreenBufferInfo(console, info)) {
        return false;
    }
    g_savedAttributes = info.wAttributes;
    g_haveSavedAttributes = true;
    return ::SetConsoleTextAttribute(ToHandle(console), AttributeOf(color)) != 0;
}

bool ResetConsoleColor(ConsoleHandle console) {
    return g_haveSavedAttributes &&
           ::SetConsoleTextAttribute(ToHandle(console), g_savedAttributes) != 0;
}

bool SaveConsoleCursor(ConsoleHandle console, ConsoleCoord& cursor) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!ScreenBufferInfo(console, info)) {
        return false;
    }
    cursor = {info.dwCursorPosition.X, info.dwCursorPosition.Y};
    return true;
}

bool RestoreConsoleCursor(ConsoleHandle console, ConsoleCoord cursor) {
    return ::SetConsoleCursorPosition(ToHandle(console), COORD{cursor.x, cursor.y}) != 0;
}

bool GetConsoleSize(ConsoleHandle console, ConsoleCoord& size) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!ScreenBufferInfo(console, info)) {
        return false;
    }
    size = {info.dwSize.X, info.dwSize.Y};
    return true;
}

bool ClearConsoleToLineEnd(ConsoleHandle console) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!ScreenBufferInfo(console, info)) {
        return false;
    }
    const COORD cursor = info.dwCursorPosition;
    const SHORT remaining = static_cast<SHORT>(info.dwSize.X - cursor.X);
    if (remaining <= 0) {
        return false;
    }
    // Only as many cells as the line still holds are read, then written over with zero
    // characters, which the console shows as blanks.
    std::vector<wchar_t> cells(static_cast<std::size_t>(remaining), L'\0');
    DWORD read = 0;
    if (::ReadConsoleOutputCharacterW(ToHandle(console), cells.data(), remaining, cursor, &read) ==
            0 ||
        read == 0) {
        return false;
    }
    std::fill(cells.begin(), cells.end(), L'\0');
    DWORD written = 0;
    const bool blanked =
        ::WriteConsoleW(ToHandle(console), cells.data(), read, &written, nullptr) != 0;
    // The blanks move the cursor; it goes back to where the text ended.
    ::SetConsoleCursorPosition(ToHandle(console), cursor);
    return blanked;
}

}  // namespace platform
