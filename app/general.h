#pragma once

#include <string>

#include "platform/console.h"

// The handle every console write uses; invalid until command-line mode takes standard
// output, so in interactive mode nothing is ever written.
extern platform::ConsoleHandle g_hConsoleOut;

// The cursor right after the last append-mode write; in-place writes start from it. A
// terminal keeps that position itself (see platform::SaveConsoleCursor).
extern platform::ConsoleCoord g_coordCursor;

// Colour kinds of ConsolePrint: the numbers its nColorKind takes. Any other number keeps the
// console's colours, as kColorKeep does.
enum ColorKind : int {
    kColorKeep = 0,
    kColorBrightRed = 1,
    kColorBrightGreen = 2,
    kColorBrightCyan = 3,
};

// Writes the text to the console unchanged (its own "\n" make the line breaks) in the given
// colour kind, then puts the colours back. In-place mode rewrites from g_coordCursor and
// blanks the rest of that line. Without a console it does nothing and reports nothing.
void ConsolePrint(std::wstring strText, bool bInPlace, int nColorKind);
