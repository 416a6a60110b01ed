#pragma once

#include <cstdint>
#include <string_view>

// The console is the terminal that standard output is connected to. Every call fails and
// does nothing when the handle is not a terminal (a file, a pipe, a closed descriptor), as
// a console call fails on a redirected handle.
//
// On Windows (console_win32.cpp) the handle is the console handle of standard output
// (kernel handles fit in an int), taken after joining the parent's console; the text goes
// to the console as UTF-16, SetConsoleColor saves the attribute word in force and
// ResetConsoleColor restores that word, SaveConsoleCursor reads the screen buffer's cursor
// into `cursor` (GetConsoleScreenBufferInfo) and RestoreConsoleCursor sets it
// (SetConsoleCursorPosition), the size is the screen buffer's, and the blanking writes zero
// characters over what the line still holds.
namespace platform {

// A file descriptor; -1 means none.
using ConsoleHandle = int;
inline constexpr ConsoleHandle kInvalidConsoleHandle = -1;

// A position or size in character cells: column (x) and row (y), zero-based.
struct ConsoleCoord {
    std::int16_t x = 0;
    std::int16_t y = 0;
};

enum class ConsoleColor { BrightRed, BrightGreen, BrightCyan };

// The handle of standard output, whatever it is connected to.
ConsoleHandle StandardOutputHandle();

bool IsConsole(ConsoleHandle console);

// Writes the text in the locale's character set; characters it cannot represent become '?'.
bool WriteConsoleText(ConsoleHandle console, std::wstring_view text);

// Foreground colour of the text written after it; the background is left as it is.
bool SetConsoleColor(ConsoleHandle console, ConsoleColor color);

// A terminal cannot be asked for its current colours, so this puts back its defaults.
bool ResetConsoleColor(ConsoleHandle console);

// Remembers where the cursor is, for RestoreConsoleCursor. A console that can report its
// cursor stores the position in `cursor`; a terminal keeps it itself (asking a terminal means
// reading its input, which belongs to the user), and `cursor` is then left as it is.
bool SaveConsoleCursor(ConsoleHandle console, ConsoleCoord& cursor);
// Moves the cursor back to the position SaveConsoleCursor remembered, or to the top-left
// corner when nothing was saved yet. The colour in force stays in force.
bool RestoreConsoleCursor(ConsoleHandle console, ConsoleCoord cursor);

// Width (x) and height (y) of the console in character cells, as the system knows them
// without asking the terminal.
bool GetConsoleSize(ConsoleHandle console, ConsoleCoord& size);

// Blanks the line from the cursor to its end; the cursor stays where it is.
bool ClearConsoleToLineEnd(ConsoleHandle console);

}  // namespace platform
