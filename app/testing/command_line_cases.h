#pragma once
// What command-line runs show, as one table for every build of the tool: the Linux
// executable run directly and the Windows one under wine, each in a pseudo-terminal, must
// show the same texts in the same colours, leave the same log entries and end with the
// same exit codes.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/testing/pty_terminal.h"

namespace testing_cli {

using testing_terminal::Color;

inline const std::vector<std::string> kUsage = {
    "usage:",
    "-w : Write the data in the binary file to FLASH.(Only exist one hub)",
    "-checkflash : check flash,According to obtain the IC FW calculate ChenckSUM compare FW "
    "binary file",
    "-showver : Show Current Hub ver",
    "-h                                   : Show help information.",
};

inline const std::string kFindFail = "Find Device Fail error code 2";
inline const std::string kArgError = "arg is error";

struct ShownCase {
    // The arguments of a POSIX start; a Windows start gets them joined with single spaces
    // as its command line, which is what the tool makes of them on POSIX.
    std::vector<std::string> arguments;
    std::string loggedCommandLine;
    std::vector<std::string> messages;  // console lines before the exit-code line
    Color messageColor;
    std::string logAfterFirst;
    int exitCode;
};

// One line, for the test's name: control characters as \xNN, long arguments shortened.
inline void PrintTo(const ShownCase& c, std::ostream* os) {
    *os << "arguments:";
    for (const auto& argument : c.arguments) {
        *os << " [";
        for (std::size_t i = 0; i < argument.size() && i < 24; ++i) {
            const auto ch = static_cast<unsigned char>(argument[i]);
            if (ch < 0x20 || ch == 0x7f) {
                const char* digits = "0123456789abcdef";
                *os << "\\x" << digits[ch >> 4] << digits[ch & 0xf];
            } else {
                *os << argument[i];
            }
        }
        if (argument.size() > 24) {
            *os << "... (" << argument.size() << " characters)";
        }
        *os << "]";
    }
}

// The command line that follows the program name.
inline std::string JoinedArguments(const ShownCase& c) {
    std::string line;
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
        line += (i > 0 ? " " : "") + c.arguments[i];
    }
    return line;
}

inline std::vector<ShownCase> ShownCases() {
    return {
        ShownCase{{"-h"}, "-h", kUsage, Color::BrightGreen, "", 0},
        ShownCase{{"-w"}, "-w", {kFindFail}, Color::BrightRed, kFindFail + "\r\n", 2},
        ShownCase{{"-showver"}, "-showver", {}, Color::Default, "", 0},
        ShownCase{{"-checkflash"}, "-checkflash", {}, Color::Default, "", 0},
        ShownCase{{"bogus"}, "bogus", {kArgError}, Color::BrightRed, kArgError + "\r\n", 0},
        // Letter case is ignored.
        ShownCase{{"-H"}, "-H", kUsage, Color::BrightGreen, "", 0},
        ShownCase{{"-W"}, "-W", {kFindFail}, Color::BrightRed, kFindFail + "\r\n", 2},
        ShownCase{{"-ShowVer"}, "-ShowVer", {}, Color::Default, "", 0},
        ShownCase{{"-CHECKFLASH"}, "-CHECKFLASH", {}, Color::Default, "", 0},
        // Only the first argument counts.
        ShownCase{
            {"-w", "extra"}, "-w extra", {kFindFail}, Color::BrightRed, kFindFail + "\r\n", 2},
        ShownCase{{"-h", "-w"}, "-h -w", kUsage, Color::BrightGreen, "", 0},
        // Look-alikes of the switches.
        ShownCase{{"/h"}, "/h", {kArgError}, Color::BrightRed, kArgError + "\r\n", 0},
        ShownCase{{"--h"}, "--h", {kArgError}, Color::BrightRed, kArgError + "\r\n", 0},
        ShownCase{{"-help"}, "-help", {kArgError}, Color::BrightRed, kArgError + "\r\n", 0},
        ShownCase{{"h"}, "h", {kArgError}, Color::BrightRed, kArgError + "\r\n", 0},
        ShownCase{{"\"-h\""}, "\"-h\"", {kArgError}, Color::BrightRed, kArgError + "\r\n", 0},
        // Only the space separates arguments.
        ShownCase{{"-w\t-h"}, "-w\t-h", {kArgError}, Color::BrightRed, kArgError + "\r\n", 0},
        ShownCase{{"", "-w", "", "", "-h"},
                  "-w   -h",
                  {kFindFail},
                  Color::BrightRed,
                  kFindFail + "\r\n",
                  2},
        // Surrounding white space is trimmed before anything else.
        ShownCase{{"  -h\t"}, "-h", kUsage, Color::BrightGreen, "", 0},
        // Control characters of the command line are logged as '?', so an argument can
        // neither forge a log line nor send control sequences to whoever reads the log.
        ShownCase{{"-w", "a\nslience ret code is 0\r", "\x1b]0;title\x07\x1b[2J\x7f", "t\tb"},
                  "-w a?slience ret code is 0? ?]0;title??[2J? t\tb",
                  {kFindFail},
                  Color::BrightRed,
                  kFindFail + "\r\n",
                  2},
        // An entry longer than 1023 bytes is cut, but keeps its line end.
        ShownCase{{"-w", std::string(2000, 'x')},
                  "-w " + std::string(1022 - 13, 'x'),
                  {kFindFail},
                  Color::BrightRed,
                  kFindFail + "\r\n",
                  2},
    };
}

// Every non-blank cell of the row has this colour.
inline void ExpectRowColor(const testing_terminal::PtyTerminal& terminal, int row, Color color) {
    const std::string text = terminal.Row(row);
    ASSERT_FALSE(text.empty()) << "row " << row;
    for (int column = 0; column < static_cast<int>(text.size()); ++column) {
        if (text[column] != ' ') {
            ASSERT_EQ(terminal.Foreground(row, column), color)
                << "row " << row << " column " << column << ": " << text;
        }
    }
}

// The screen, the exit code and the log of one run of the case.
inline void ExpectShown(const ShownCase& c, const testing_terminal::PtyTerminal& terminal,
                        std::optional<int> exitCode, const std::string& log) {
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, c.exitCode);

    std::vector<std::string> expected = c.messages;
    expected.push_back("slience ret code is " + std::to_string(c.exitCode));
    EXPECT_EQ(terminal.Rows(), expected) << terminal.Received();
    for (int row = 0; row < static_cast<int>(c.messages.size()); ++row) {
        ExpectRowColor(terminal, row, c.messageColor);
    }
    // The exit-code line comes in the colours the terminal had before.
    ExpectRowColor(terminal, static_cast<int>(c.messages.size()), Color::Default);
    EXPECT_EQ(terminal.Cursor(), std::make_pair(static_cast<int>(expected.size()), 0));

    EXPECT_EQ(log, "Cmd Line :" + c.loggedCommandLine + "\r\n" + c.logAfterFirst);
}

}  // namespace testing_cli
