/*
 * Prints through ConsolePrint into a pseudo-terminal and checks what the emulator then shows:
 * rows, foreground colours and the cursor. The fixture points the global console handle at the
 * terminal and collects the traces. A test prints first, then calls Settle, and only then looks at
 * the screen. The last two tests replace the handle, to show that an invalid one and a pipe
 * receive nothing.
 */
#include "app/general.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/testing/pty_terminal.h"
#include "platform/trace.h"

namespace {

using testing_terminal::Color;
using testing_terminal::PtyTerminal;

// Holds strings, since the views handed to the sink own no text and the checks run later.
struct Trace {
    std::string source;
    std::string text;
};

// ConsolePrint on a real pseudo-terminal, rendered by a terminal emulator.
class ConsolePrintTest : public testing::Test {
  protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C.UTF-8");
        g_hConsoleOut = terminal_.Slave();
        // The saved cursor is global to the process, so a position left by an earlier test must
        // not carry over.
        g_coordCursor = {};
        platform::SetTraceSink([this](std::string_view source, int, std::string_view text) {
            traces_.push_back({std::string(source), std::string(text)});
        });
        terminal_.StartPumping();
    }
    void TearDown() override {
        terminal_.StopPumping();
        // The sink captures this fixture, so it has to go before the fixture is destroyed.
        platform::SetTraceSink({});
        g_hConsoleOut = platform::kInvalidConsoleHandle;
        std::setlocale(LC_ALL, "C");
    }
    // Everything written so far, rendered.
    void Settle() { terminal_.StopPumping(); }

    PtyTerminal terminal_{24, 80};
    std::vector<Trace> traces_;
};

TEST_F(ConsolePrintTest, EachColourKindAndTheColoursAfterIt) {
    // 4 and -1 are no colour kinds and must behave like 0.
    const std::vector<std::pair<int, Color>> kinds = {
        {0, Color::Default},    {1, Color::BrightRed}, {2, Color::BrightGreen},
        {3, Color::BrightCyan}, {4, Color::Default},   {-1, Color::Default},
    };
    for (const auto& [kind, color] : kinds) {
        ConsolePrint(L"kind" + std::to_wstring(kind) + L"\n", false, kind);
        // The next text without a colour of its own shows the colours from before.
        ConsolePrint(L"after\n", false, 0);
    }
    Settle();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // Each kind printed two lines: index 3 is on row 6 and its "after" on row 7. The twelve
        // lines fit the 24 rows, so nothing scrolls.
        const int row = static_cast<int>(i) * 2;
        EXPECT_EQ(terminal_.Row(row), "kind" + std::to_string(kinds[i].first));
        EXPECT_EQ(terminal_.Foreground(row, 0), kinds[i].second) << "kind " << kinds[i].first;
        EXPECT_EQ(terminal_.Foreground(row, 4), kinds[i].second) << "kind " << kinds[i].first;
        EXPECT_EQ(terminal_.Row(row + 1), "after");
        EXPECT_EQ(terminal_.Foreground(row + 1, 0), Color::Default) << "kind " << kinds[i].first;
    }
}

TEST_F(ConsolePrintTest, TextWithoutLineBreakIsContinuedByTheNextText) {
    ConsolePrint(L"abc", false, 1);
    ConsolePrint(L"def\n", false, 0);
    ConsolePrint(L"\u00e9t\u00e9\n", false, 0);
    Settle();
    EXPECT_EQ(terminal_.Row(0), "abcdef");
    // Column 2 is the "c" of the red text and column 3 the "d" of the next, so the reset takes
    // effect exactly between the two calls.
    EXPECT_EQ(terminal_.Foreground(0, 2), Color::BrightRed);
    EXPECT_EQ(terminal_.Foreground(0, 3), Color::Default);
    EXPECT_EQ(terminal_.Row(1), "\u00e9t\u00e9");
    EXPECT_EQ(terminal_.Cursor(), std::make_pair(2, 0));
}

TEST_F(ConsolePrintTest, InPlaceStartsWhereTheLastAppendEnded) {
    // This append leaves the saved cursor after "two", where X lands. The next append continues
    // behind X and saves the start of row 3. Y and Z both start there, because an in-place write
    // does not move the saved position, so Z replaces Y.
    ConsolePrint(L"one\ntwo", false, 0);
    ConsolePrint(L"X", true, 0);
    ConsolePrint(L"\nthree!\n", false, 2);
    ConsolePrint(L"Y", true, 0);
    ConsolePrint(L"Z", true, 1);
    Settle();
    EXPECT_EQ(terminal_.Rows(), (std::vector<std::string>{"one", "twoX", "three!", "Z"}));
    // The colour in force during the append is not brought back with the cursor.
    EXPECT_EQ(terminal_.Foreground(3, 0), Color::BrightRed);
    EXPECT_EQ(terminal_.Foreground(2, 0), Color::BrightGreen);
    EXPECT_EQ(terminal_.Foreground(1, 3), Color::Default);
}

TEST_F(ConsolePrintTest, InPlaceBeforeAnyAppendStartsAtTheTopLeft) {
    // Another program's output; no append of this process has remembered a position yet.
    ASSERT_EQ(::write(terminal_.Slave(), "\n\nabc", 5), 5);
    // Starts at row 0 and clears only that row, so "abc" on row 2 survives. The append after it
    // continues at the current cursor, giving "topnext".
    ConsolePrint(L"top", true, 3);
    ConsolePrint(L"next\n", false, 0);
    Settle();
    EXPECT_EQ(terminal_.Rows(), (std::vector<std::string>{"topnext", "", "abc"}));
    EXPECT_EQ(terminal_.Foreground(0, 0), Color::BrightCyan);
    EXPECT_EQ(terminal_.Foreground(0, 3), Color::Default);
}

TEST_F(ConsolePrintTest, InPlaceRewritesTheLineWithoutRemains) {
    ConsolePrint(L"Progress: ", false, 0);
    ConsolePrint(L"a much longer text", true, 3);
    // Starts at column 10 again, after "Progress: ". Without the clearing to the line's end, "h
    // longer text" would remain behind it. The "!" then falls on column 15.
    ConsolePrint(L"short", true, 0);
    ConsolePrint(L"!\n", false, 1);
    ConsolePrint(L"after\n", false, 0);
    Settle();
    EXPECT_EQ(terminal_.Rows(), (std::vector<std::string>{"Progress: short!", "after"}));
    EXPECT_EQ(terminal_.Foreground(0, 10), Color::Default);
    EXPECT_EQ(terminal_.Foreground(0, 15), Color::BrightRed);
    EXPECT_EQ(terminal_.Foreground(1, 0), Color::Default);
}

// Nothing is asked of the terminal and nothing is read from it: what the user typed ahead
// stays for the program that reads the terminal next.
TEST_F(ConsolePrintTest, NeverQueriesTheTerminalNorReadsItsInput) {
    termios modes{};
    ASSERT_EQ(::tcgetattr(terminal_.Slave(), &modes), 0);
    // With echo on, the typed line would come back as terminal output and mix with the printed
    // text.
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(::tcsetattr(terminal_.Slave(), TCSANOW, &modes), 0);
    terminal_.Type("typed ahead\n");

    for (int kind = 0; kind <= 3; ++kind) {
        ConsolePrint(L"append\n", false, kind);
        ConsolePrint(L"in place", true, kind);
    }
    Settle();

    EXPECT_EQ(terminal_.Answers(), "") << "the terminal was asked something";
    pollfd input{terminal_.Slave(), POLLIN, 0};
    // Waits up to a second for the typed line to become readable, so the read below does not block
    // if it is gone.
    ASSERT_EQ(::poll(&input, 1, 1000), 1);
    char buffer[64] = {};
    // Twelve bytes are the whole line, eleven characters and the line break.
    EXPECT_EQ(::read(terminal_.Slave(), buffer, sizeof buffer), 12);
    EXPECT_STREQ(buffer, "typed ahead\n");
}

TEST_F(ConsolePrintTest, ReportsTheTerminalSizeAsATraceOnly) {
    ConsolePrint(L"x", false, 0);
    ConsolePrint(L"y", true, 0);
    Settle();
    // One trace for each call, in append mode and in place alike.
    ASSERT_EQ(traces_.size(), 2u);
    for (const Trace& trace : traces_) {
        EXPECT_EQ(trace.source, "general");
        EXPECT_EQ(trace.text, "size.x=80,size.y=24 \r\n");
    }
    // "y" goes where the append left the cursor.
    EXPECT_EQ(terminal_.Rows(), std::vector<std::string>{"xy"});
}

TEST_F(ConsolePrintTest, NoConsoleWritesNothing) {
    g_hConsoleOut = platform::kInvalidConsoleHandle;
    ConsolePrint(L"dropped\n", false, 1);
    ConsolePrint(L"dropped\n", true, 2);
    Settle();
    // Looks at the raw bytes, so a colour or cursor sequence would be noticed as well as text.
    EXPECT_EQ(terminal_.Received(), "");
    EXPECT_TRUE(traces_.empty());
}

TEST_F(ConsolePrintTest, RedirectedHandleGetsNothing) {
    int pipeFds[2];
    // Non-blocking, so that reading the empty pipe fails with EAGAIN instead of hanging. The write
    // end must still be open at that read, or it would return 0 for end of file.
    ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
    g_hConsoleOut = pipeFds[1];
    ConsolePrint(L"dropped\n", false, 1);
    ConsolePrint(L"dropped\n", true, 0);
    char buffer[64];
    EXPECT_EQ(::read(pipeFds[0], buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EAGAIN);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

}  // namespace
