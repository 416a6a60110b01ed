// ConsolePrint through a real Windows console: a screen buffer of its own, read back cell
// by cell with the console's own calls, in a console child of the test program.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/general.h"
#include "platform/testing/console_child_win32.h"
#include "platform/trace.h"

namespace {

// The colours a user had before the tool ran: deliberately not the console's default.
constexpr WORD kUserColours = 0x1E;  // yellow on blue

using testing_process::InConsoleChild;

class ConsolePrintTest : public testing::Test {
  protected:
    // In the parent: runs the current test in a console child and reports its outcome.
    // True there, so the test body returns at once.
    static bool RanInConsoleChild() {
        if (InConsoleChild()) {
            return false;
        }
        const testing_process::ProcessRun run = testing_process::RunCurrentTestInConsoleChild();
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        return true;
    }

    void SetUp() override {
        if (!InConsoleChild()) {
            return;
        }
        buffer_ = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              CONSOLE_TEXTMODE_BUFFER, nullptr);
        ASSERT_NE(buffer_, INVALID_HANDLE_VALUE);
        ASSERT_GE(Info().dwSize.X, 40);
        ASSERT_TRUE(::SetConsoleTextAttribute(buffer_, kUserColours));
        g_hConsoleOut = HandleToLong(buffer_);
        g_coordCursor = {};
        platform::SetTraceSink([this](std::string_view source, int, std::string_view text) {
            traces_.push_back(std::string(source) + ": " + std::string(text));
        });
    }
    void TearDown() override {
        if (!InConsoleChild()) {
            return;
        }
        platform::SetTraceSink({});
        g_hConsoleOut = platform::kInvalidConsoleHandle;
        ::CloseHandle(buffer_);
    }

    // The row's characters with trailing blanks (spaces and zero characters) removed.
    std::wstring Row(SHORT row) const {
        const SHORT width = Info().dwSize.X;
        std::wstring cells(static_cast<std::size_t>(width), L' ');
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(buffer_, cells.data(), width, COORD{0, row}, &read);
        cells.resize(read);
        while (!cells.empty() && (cells.back() == L' ' || cells.back() == L'\0')) {
            cells.pop_back();
        }
        return cells;
    }
    WORD Attribute(SHORT row, SHORT column) const {
        WORD attribute = 0;
        DWORD read = 0;
        ::ReadConsoleOutputAttribute(buffer_, &attribute, 1, COORD{column, row}, &read);
        return attribute;
    }
    CONSOLE_SCREEN_BUFFER_INFO Info() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(buffer_, &info);
        return info;
    }

    HANDLE buffer_ = INVALID_HANDLE_VALUE;
    std::vector<std::string> traces_;
};

TEST_F(ConsolePrintTest, EachColourKindThenTheSavedAttributeWordComesBack) {
    if (RanInConsoleChild()) {
        return;
    }
    const std::vector<std::pair<int, WORD>> kinds = {
        {0, kUserColours}, {1, 0x0C}, {2, 0x0A}, {3, 0x0B}, {4, kUserColours}, {-1, kUserColours},
    };
    SHORT row = 0;
    for (const auto& [kind, attribute] : kinds) {
        ConsolePrint(L"kind\n", false, kind);
        EXPECT_EQ(Row(row), L"kind");
        EXPECT_EQ(Attribute(row, 0), attribute) << "kind " << kind;
        EXPECT_EQ(Attribute(row, 3), attribute) << "kind " << kind;
        EXPECT_EQ(Info().wAttributes, kUserColours) << "restored after kind " << kind;
        ConsolePrint(L"after\n", false, 0);
        EXPECT_EQ(Attribute(row + 1, 0), kUserColours) << "kind " << kind;
        row = static_cast<SHORT>(row + 2);
    }
}

TEST_F(ConsolePrintTest, AppendModeRemembersTheCursorAndReportsTheBufferSize) {
    if (RanInConsoleChild()) {
        return;
    }
    ConsolePrint(L"one\ntwo", false, 0);
    EXPECT_EQ(g_coordCursor.x, 3);
    EXPECT_EQ(g_coordCursor.y, 1);
    ConsolePrint(L"!\n\u00e9t\u00e9\n", false, 2);
    EXPECT_EQ(g_coordCursor.x, 0);
    EXPECT_EQ(g_coordCursor.y, 3);
    EXPECT_EQ(Row(1), L"two!");
    EXPECT_EQ(Row(2), L"\u00e9t\u00e9");
    ASSERT_EQ(traces_.size(), 2u);
    EXPECT_EQ(traces_[0], "general: size.x=" + std::to_string(Info().dwSize.X) +
                              ",size.y=" + std::to_string(Info().dwSize.Y) + " \r\n");
}

TEST_F(ConsolePrintTest, InPlaceRewritesTheLineWithoutRemains) {
    if (RanInConsoleChild()) {
        return;
    }
    ConsolePrint(L"Progress: ", false, 0);
    ASSERT_EQ(g_coordCursor.x, 10);
    ConsolePrint(L"a much longer text", true, 3);
    EXPECT_EQ(Row(0), L"Progress: a much longer text");
    EXPECT_EQ(Attribute(0, 10), 0x0B);
    ConsolePrint(L"short", true, 0);
    EXPECT_EQ(Row(0), L"Progress: short");
    EXPECT_EQ(Attribute(0, 10), kUserColours);
    // In-place writes leave the remembered cursor where the last append put it, and the
    // console's cursor where the text ended.
    EXPECT_EQ(g_coordCursor.x, 10);
    EXPECT_EQ(g_coordCursor.y, 0);
    EXPECT_EQ(Info().dwCursorPosition.X, 15);
    EXPECT_EQ(Info().dwCursorPosition.Y, 0);
    EXPECT_EQ(Info().wAttributes, kUserColours);
}

TEST_F(ConsolePrintTest, NoConsoleWritesNothing) {
    if (RanInConsoleChild()) {
        return;
    }
    g_hConsoleOut = platform::kInvalidConsoleHandle;
    ConsolePrint(L"dropped\n", false, 1);
    ConsolePrint(L"dropped\n", true, 2);
    EXPECT_EQ(Row(0), L"");
    EXPECT_TRUE(traces_.empty());
}

// Output redirected to a pipe (or a file) is no console: the console calls fail on it and
// nothing at all is written there.
TEST_F(ConsolePrintTest, RedirectedHandleGetsNothing) {
    if (RanInConsoleChild()) {
        return;
    }
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    g_hConsoleOut = HandleToLong(writeEnd);
    ConsolePrint(L"dropped\n", false, 1);
    ConsolePrint(L"dropped\n", true, 0);
    DWORD available = 1;
    ASSERT_TRUE(::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 0u);
    ::CloseHandle(readEnd);
    ::CloseHandle(writeEnd);
}

}  // namespace
