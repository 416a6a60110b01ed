#include "platform/termination_hold.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Each case runs in a child process of its own (a death test), since it ends the process.

// Raises each signal, prints what happened, then carries out what is pending.
void HoldRaiseAndEnd(std::initializer_list<int> signals) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT's default action would write one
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

// Every signal by which a terminal, a session or the system ends a program.
TEST(TerminationHold, ASignalDuringTheHoldEndsTheProcessOnlyAfterIt) {
    for (const HeldCase& c : {HeldCase{"SIGINT", SIGINT}, HeldCase{"SIGTERM", SIGTERM},
                              HeldCase{"SIGHUP", SIGHUP}, HeldCase{"SIGQUIT", SIGQUIT}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(HoldRaiseAndEnd({c.signal}), ::testing::KilledBySignal(c.signal),
                    "survived the hold, noted 1, pending 1\n$");
    }
}

// A write to a pipe whose reader has gone (a closed pipe on standard error, a display server
// that went away) is no request to end: during the hold it only fails, nothing is left
// pending, and the process goes on after the hold. After it, SIGPIPE acts as before.
TEST(TerminationHold, AWriteToAClosedPipeOnlyFailsDuringTheHold) {
    EXPECT_EXIT(
        {
            int ends[2];
            if (::pipe(ends) != 0) {
                std::exit(3);
            }
            ::close(ends[0]);
            platform::HoldTermination();
            const ssize_t written = ::write(ends[1], "x", 1);
            std::raise(SIGPIPE);
            std::fprintf(stderr, "write gave %d, ", static_cast<int>(written));
            std::fprintf(stderr, "pending %d\n", platform::ReleaseTermination());
            platform::EndIfTerminationPending();
            std::fprintf(stderr, "went on\n");
            std::raise(SIGPIPE);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGPIPE), "write gave -1, pending 0\nwent on\n$");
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
