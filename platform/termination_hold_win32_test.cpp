// The termination hold on Windows: console control events and a window's end of the session
// during a hold. Each case runs in a console child of the test program, since it ends the
// process.
#include "platform/termination_hold.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "platform/termination_hold_win32.h"
#include "platform/testing/console_child_win32.h"

namespace {

using testing_process::InConsoleChild;

// Ctrl+C reaches every process of the console, here only the child itself. The event comes
// on a thread of its own; the child waits for it at most ten seconds.
void PressCtrlC() {
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    for (int waited = 0; !platform::TerminationPending() && waited < 10000; waited += 10) {
        ::Sleep(10);
    }
}

// In the child: the rest of the process after a hold, told on standard error.
[[noreturn]] void ReleaseAndEnd() {
    std::fprintf(stderr, "survived the hold, pending %d\n", platform::ReleaseTermination());
    std::fflush(stderr);
    platform::EndIfTerminationPending();
    std::fprintf(stderr, "nothing to end\n");
    std::fflush(stderr);
    std::exit(0);
}

// The child's standard error is in text mode.
std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

struct ChildCase {
    const char* name;
    void (*during)();  // what happens during the hold
    DWORD exitCode;
    const char* output;
};

void PrintTo(const ChildCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminationHold : public testing::TestWithParam<ChildCase> {};

TEST_P(TerminationHold, ARequestDuringTheHoldIsCarriedOutOnlyAfterIt) {
    if (InConsoleChild()) {
        platform::HoldTermination();
        platform::HoldTermination();  // a second call changes nothing
        GetParam().during();
        ReleaseAndEnd();
    }
    const testing_process::ProcessRun run = testing_process::RunCurrentTestInConsoleChild();
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.output;
    EXPECT_NE(WithoutCarriageReturns(run.output).find(GetParam().output), std::string::npos)
        << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TerminationHold,
    testing::Values(
        ChildCase{"CtrlC", &PressCtrlC, static_cast<DWORD>(STATUS_CONTROL_C_EXIT),
                  "survived the hold, pending 1\n"},
        ChildCase{"EndOfSession", [] { EXPECT_TRUE(platform::HoldEndOfSession()); },
                  static_cast<DWORD>(STATUS_CONTROL_C_EXIT), "survived the hold, pending 1\n"},
        // The session went on after all.
        ChildCase{"EndOfSessionWithdrawn",
                  [] {
                      EXPECT_TRUE(platform::HoldEndOfSession());
                      platform::WithdrawEndOfSession();
                  },
                  0, "pending 0\nnothing to end\n"},
        ChildCase{"CtrlCStaysWhenTheEndOfSessionIsWithdrawn",
                  [] {
                      PressCtrlC();
                      EXPECT_TRUE(platform::HoldEndOfSession());
                      platform::WithdrawEndOfSession();
                  },
                  static_cast<DWORD>(STATUS_CONTROL_C_EXIT), "survived the hold, pending 1\n"},
        ChildCase{"Nothing", [] {}, 0, "pending 0\nnothing to end\n"},
        // Ctrl+C that the process ignores reaches no handler; half a second shows none came.
        ChildCase{"IgnoredCtrlC",
                  [] {
                      ::SetConsoleCtrlHandler(nullptr, TRUE);
                      ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
                      ::Sleep(500);
                  },
                  0, "pending 0\nnothing to end\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminationHoldAfterwards, ARequestActsAtOnceAgainAndNoEndOfSessionIsHeld) {
    if (InConsoleChild()) {
        platform::HoldTermination();
        platform::ReleaseTermination();
        EXPECT_FALSE(platform::HoldEndOfSession());
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        ::Sleep(10000);  // the console's default handling ends the process long before
        std::fprintf(stderr, "still running\n");
        std::exit(3);
    }
    // Windows ends it with STATUS_CONTROL_C_EXIT, wine with 0.
    const testing_process::ProcessRun run = testing_process::RunCurrentTestInConsoleChild();
    EXPECT_NE(run.exitCode, 3u) << run.output;
    EXPECT_EQ(run.output.find("still running"), std::string::npos) << run.output;
}

}  // namespace
