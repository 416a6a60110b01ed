/*
 * Checks the pieces that command-line mode is built from, each against a table: cutting a line
 * into tokens, comparing switches without regard to ASCII case, and joining the process's
 * arguments into one trimmed line. The functions are called directly and no process is started.
 * The last part runs under a UTF-8 locale, which is process-wide state, so its fixture sets it
 * before each case and puts "C" back afterwards.
 */
#include "app/command_line.h"

#include <clocale>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/velquin_app.h"
#include "platform/ascii_case.h"
#include "platform/process_command_line.h"

namespace {

using testing::ElementsAreArray;

// Copies the array into a vector that can be compared; null becomes an empty vector. The count
// starts at -1 so that a call that never sets it is noticed.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator, int& count) {
    count = -1;
    const auto tokens = SplitString(text, separator, &count);
    std::vector<std::wstring> result;
    if (tokens) {
        result.assign(tokens.get(), tokens.get() + count);
    }
    return result;
}

struct SplitCase {
    std::wstring text;
    wchar_t separator;
    std::vector<std::wstring> tokens;
};

class SplitStringTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, GivesTheRunsBetweenSeparators) {
    const SplitCase& c = GetParam();
    int count = 0;
    const auto tokens = Split(c.text, c.separator, count);
    EXPECT_EQ(count, static_cast<int>(c.tokens.size()));
    EXPECT_THAT(tokens, ElementsAreArray(c.tokens));
}

// Only the given separator splits. A tab stays inside its token, and quotes mean nothing, so "-h
// x" in quotes falls into two tokens. Empty runs vanish: "a,,b," gives just a and b.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitStringTest,
    testing::Values(
        SplitCase{L"", L' ', {}}, SplitCase{L" ", L' ', {}}, SplitCase{L"    ", L' ', {}},
        SplitCase{L"-h", L' ', {L"-h"}}, SplitCase{L"-w -h", L' ', {L"-w", L"-h"}},
        SplitCase{L"-w    -h", L' ', {L"-w", L"-h"}}, SplitCase{L"  -w -h  ", L' ', {L"-w", L"-h"}},
        SplitCase{L"-w\t-h", L' ', {L"-w\t-h"}},
        SplitCase{L"\"-h x\" y", L' ', {L"\"-h", L"x\"", L"y"}},
        SplitCase{L"a,,b,", L',', {L"a", L"b"}}, SplitCase{L"a b,c", L',', {L"a b", L"c"}},
        SplitCase{L"\u00e9 \u4e2d", L' ', {L"\u00e9", L"\u4e2d"}}));

// Calls SplitString directly, because Split above hides the difference between null and an empty
// array.
TEST(SplitString, NoTokenGivesNullAndZeroCount) {
    int count = -1;
    EXPECT_EQ(SplitString(L"   ", L' ', &count), nullptr);
    EXPECT_EQ(count, 0);
}

struct CaseCompare {
    std::wstring left;
    std::wstring right;
    bool equal;
};

class IgnoringAsciiCase : public testing::TestWithParam<CaseCompare> {};

TEST_P(IgnoringAsciiCase, ComparesOnlyAsciiLettersLoosely) {
    EXPECT_EQ(platform::EqualsIgnoringAsciiCase(GetParam().left, GetParam().right),
              GetParam().equal);
}

// '[' and '{', like '@' and '`', differ by 0x20 just as upper and lower case letters do, so a
// comparison that merely ignored that bit would wrongly match them.
INSTANTIATE_TEST_SUITE_P(
    Table, IgnoringAsciiCase,
    testing::Values(CaseCompare{L"-ShowVer", L"-showver", true},
                    CaseCompare{L"-CHECKFLASH", L"-checkflash", true},
                    CaseCompare{L"-W", L"-w", true}, CaseCompare{L"-w", L"-w ", false},
                    CaseCompare{L"-h", L"-help", false}, CaseCompare{L"", L"", true},
                    CaseCompare{L"\u00c9", L"\u00e9", false},  // only ASCII letters fold
                    CaseCompare{L"[", L"{", false}, CaseCompare{L"@", L"`", false}));

// Which run mode a command line selects: interactive exactly when nothing is left after
// trimming.
struct ModeCase {
    std::vector<std::string> arguments;
    std::wstring trimmed;
};

class RunModeSelection : public testing::TestWithParam<ModeCase> {
  protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(RunModeSelection, TrimmedCommandLine) {
    std::vector<std::string> strings = GetParam().arguments;
    // Built as main receives it: program name first, null last and not counted. The pointers refer
    // to the local strings, which must not change while argv is in use.
    std::vector<char*> argv{const_cast<char*>("velquin")};
    for (auto& s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    const std::wstring line = TrimWhiteSpace(
        platform::CommandLineAfterProgramName(static_cast<int>(strings.size() + 1), argv.data()));
    EXPECT_EQ(line, GetParam().trimmed);
}

// Arguments are joined by single spaces and trimmed only at the ends, so the empty one between -w
// and x leaves two spaces. A byte that is not valid UTF-8 becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Table, RunModeSelection,
    testing::Values(ModeCase{{}, L""}, ModeCase{{""}, L""}, ModeCase{{"", ""}, L""},
                    ModeCase{{" ", "\t"}, L""}, ModeCase{{"\r\n\v\f"}, L""},
                    ModeCase{{"\u3000\u2003"}, L""},  // Unicode spaces trim as well
                    ModeCase{{"  -h\t"}, L"-h"}, ModeCase{{"-w", "-h"}, L"-w -h"},
                    ModeCase{{"", "-w", "", "x"}, L"-w  x"}, ModeCase{{"a\t b"}, L"a\t b"},
                    ModeCase{{"\u3000-h\u00a0"}, L"-h\u00a0"},  // no-break space is no space
                    ModeCase{{"arg is error"}, L"arg is error"},
                    ModeCase{{"\xff-h"}, L"\ufffd-h"}));

}  // namespace
