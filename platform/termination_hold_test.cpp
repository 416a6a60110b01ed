#include "platform/termination_hold.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Each case runs in a child process of its own (a death test), since it ends the process.

// Raises each signal, prints what happened, then carries out what is pending.
void HoldRaiseAndEnd(std::initializer_list<int> signals) {
    platform::HoldTermination();
    for (const int signal : signals) {
        std::raise(signal);
    }
    std::fprintf(stderr, "survived the hold, noted %d, ", platform::TerminationPending());
    std::fprintf(stderr, "pending %d\n", platform::ReleaseTermination());
    platform::EndIfTerminationPending();
    std::fprintf(stderr, "nothing to end\n");
    std::exit(0);
}

struct HeldCase {
    const char* name;
    int signal;
};

TEST(TerminationHold, ASignalDuringTheHoldEndsTheProcessOnlyAfterIt) {
    for (const HeldCase& c :
         {HeldCase{"SIGINT", SIGINT}, HeldCase{"SIGTERM", SIGTERM}, HeldCase{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(HoldRaiseAndEnd({c.signal}), ::testing::KilledBySignal(c.signal),
                    "survived the hold, noted 1, pending 1\n$");
    }
}

TEST(TerminationHold, TheFirstOfTwoSignalsIsTheOneCarriedOut) {
    EXPECT_EXIT(HoldRaiseAndEnd({SIGHUP, SIGTERM}), ::testing::KilledBySignal(SIGHUP), "pending 1");
}

TEST(TerminationHold, WithoutASignalNothingIsPending) {
    EXPECT_EXIT(HoldRaiseAndEnd({}), ::testing::ExitedWithCode(0),
                "noted 0, pending 0\nnothing to end\n$");
}

TEST(TerminationHold, ASignalIgnoredBeforeTheHoldStaysIgnored) {
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            HoldRaiseAndEnd({SIGHUP});
        },
        ::testing::ExitedWithCode(0), "noted 0, pending 0\nnothing to end\n$");
}

TEST(TerminationHold, AfterTheHoldASignalActsAtOnceAgain) {
    EXPECT_EXIT(
        {
            platform::HoldTermination();
            platform::HoldTermination();  // a second call changes nothing
            platform::ReleaseTermination();
            std::raise(SIGTERM);
            std::fprintf(stderr, "still running\n");
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "^$");
}

}  // namespace
