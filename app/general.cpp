#include "app/general.h"

#include "platform/trace.h"

platform::ConsoleHandle g_hConsoleOut = platform::kInvalidConsoleHandle;
platform::ConsoleCoord g_coordCursor{};

void ConsolePrint(std::wstring strText, bool bInPlace, int nColorKind) {
    if (g_hConsoleOut == platform::kInvalidConsoleHandle) {
        return;
    }
    // The results of the console calls are not examined: a failed call (for instance on a
    // redirected handle) just leaves its effect out.
    bool colored = true;
    switch (nColorKind) {
        case kColorBrightRed:
            platform::SetConsoleColor(g_hConsoleOut, platform::ConsoleColor::BrightRed);
            break;
        case kColorBrightGreen:
            platform::SetConsoleColor(g_hConsoleOut, platform::ConsoleColor::BrightGreen);
            break;
        case kColorBrightCyan:
            platform::SetConsoleColor(g_hConsoleOut, platform::ConsoleColor::BrightCyan);
            break;
        default:
            colored = false;
            break;
    }
    if (bInPlace) {
        platform::RestoreConsoleCursor(g_hConsoleOut, g_coordCursor);
    }
    platform::WriteConsoleText(g_hConsoleOut, strText);

    platform::ConsoleCoord size{};
    platform::GetConsoleSize(g_hConsoleOut, size);
    if (!bInPlace) {
        platform::SaveConsoleCursor(g_hConsoleOut, g_coordCursor);
    }
    VQ_TRACE("size.x=%d,size.y=%d \r\n", size.x, size.y);
    if (bInPlace) {
        // Whatever an earlier, longer text left to the right of the new one goes.
        platform::ClearConsoleToLineEnd(g_hConsoleOut);
    }
    // The colours in force before cannot be read back from a terminal; only a call that
    // changed them puts the defaults back.
    if (colored) {
        platform::ResetConsoleColor(g_hConsoleOut);
    }
}
