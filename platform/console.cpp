#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/write_all.h"

namespace platform {
namespace {

// How long a terminal may take to answer the cursor query.
constexpr int kCursorReplyTimeoutMs = 500;

bool WriteControl(ConsoleHandle console, std::string_view sequence) {
    return IsConsole(console) && WriteAll(console, sequence);
}

// Reads "ESC [ row ; col R" from the terminal; other input that arrives first is dropped.
bool ReadCursorReply(int fd, ConsoleCoord& cursor) {
    std::string reply;
    for (;;) {
        pollfd poller{fd, POLLIN, 0};
        const int ready = ::poll(&poller, 1, kCursorReplyTimeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char ch = 0;
        const ssize_t got = ::read(fd, &ch, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        if (ch == '\x1b') {
            reply.clear();
        }
        reply.push_back(ch);
        if (ch == 'R' && reply.size() > 2 && reply[1] == '[') {
            int row = 0;
            int column = 0;
            if (std::sscanf(reply.c_str(), "\x1b[%d;%dR", &row, &column) == 2 && row >= 1 &&
                column >= 1 && row <= SHRT_MAX && column <= SHRT_MAX) {
                cursor.x = static_cast<std::int16_t>(column - 1);
                cursor.y = static_cast<std::int16_t>(row - 1);
                return true;
            }
            reply.clear();
        }
        if (reply.size() > 32) {
            reply.clear();
        }
    }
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
    switch (color) {
        case ConsoleColor::BrightRed:
            return WriteControl(console, "\x1b[91m");
        case ConsoleColor::BrightGreen:
            return WriteControl(console, "\x1b[92m");
        case ConsoleColor::BrightCyan:
            return WriteControl(console, "\x1b[96m");
    }
    return false;
}

bool ResetConsoleColor(ConsoleHandle console) {
    return WriteControl(console, "\x1b[0m");
}

bool GetConsoleCursor(ConsoleHandle console, ConsoleCoord& cursor) {
    if (!IsConsole(console)) {
        return false;
    }
    // Changing the terminal's modes from a background job would stop the process.
    const pid_t foreground = ::tcgetpgrp(console);
    if (foreground != -1 && foreground != ::getpgrp()) {
        return false;
    }
    // The answer comes on the terminal's input side: use the handle itself when it is open
    // for reading, else open the same terminal again.
    int input = console;
    int opened = -1;
    if ((::fcntl(console, F_GETFL) & O_ACCMODE) != O_RDWR) {
        const char* name = ::ttyname(console);
        if (name == nullptr) {
            return false;
        }
        opened = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (opened < 0) {
            return false;
        }
        input = opened;
    }
    bool found = false;
    termios saved{};
    if (::tcgetattr(input, &saved) == 0) {
        // No echo and no line editing, or the answer would show up on the screen.
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(input, TCSANOW, &raw) == 0) {
            if (WriteAll(console, "\x1b[6n")) {
                found = ReadCursorReply(input, cursor);
            }
            ::tcsetattr(input, TCSANOW, &saved);
        }
    }
    if (opened >= 0) {
        ::close(opened);
    }
    return found;
}

bool SetConsoleCursor(ConsoleHandle console, ConsoleCoord cursor) {
    if (cursor.x < 0 || cursor.y < 0) {
        return false;
    }
    const std::string sequence =
        "\x1b[" + std::to_string(cursor.y + 1) + ";" + std::to_string(cursor.x + 1) + "H";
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
