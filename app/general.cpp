#include "app/general.h"

#include <optional>

#include "platform/trace.h"

platform::ConsoleHandle g_hConsoleOut = platform::kInvalidConsoleHandle;
platform::ConsoleCoord g_coordCursor{};

namespace {

// The colour a kind sets, if it sets one.
std::optional<platform::ConsoleColor> KindColor(int nColorKind) {
    switch (nColorKind) {
        case kColorBrightRed:
            return platform::ConsoleColor::BrightRed;
        case kColorBrightGreen:
            return platform::ConsoleColor::BrightGreen;
        case kColorBrightCyan:
            return platform::ConsoleColor::BrightCyan;
        default:
            return std::nullopt;
    }
}

}  // namespace

void ConsolePrint(std::wstring strText, bool bInPlace, int nColorKind) {
    if (g_hConsoleOut == platform::kInvalidConsoleHandle) {
        return;
    }
    // The results of the console calls are not examined: a failed call (for instance on a
    // redirected handle) just leaves its effect out.
    const std::optional<platform::ConsoleColor> color = KindColor(nColorKind);
    if (color) {
        platform::SetConsoleColor(g_hConsoleOut, *color);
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
    if (color) {
        platform::ResetConsoleColor(g_hConsoleOut);
    }
}
