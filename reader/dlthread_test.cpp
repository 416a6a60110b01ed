#include "reader/dlthread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/testing/worker_fixture.h"

namespace {

using namespace testing_worker;

TEST_F(DLThreadTest, WaitsForAReaderThenReportsItsVersion) {
    reader_.Unplug();
    ASSERT_TRUE(worker_.InitInstance());
    EXPECT_EQ(Codes(worker_.Queue()), std::vector<unsigned>{WM_DL_WAIT_DEVICE});

    for (int poll = 0; poll < 3; ++poll) {
        ASSERT_TRUE(worker_.PumpMessage());
        // No reader: the poll re-posts itself at once.
        EXPECT_EQ(Codes(worker_.Queue()), std::vector<unsigned>{WM_DL_WAIT_DEVICE});
    }
    EXPECT_TRUE(dialog_.Take().empty());

    reader_.Plug();
    ASSERT_TRUE(worker_.PumpMessage());
    // Each poll after the first started 100 ms after the one before (the simulated reader
    // answers at once here).
    using std::chrono::milliseconds;
    EXPECT_EQ(clock_.Waits(), (std::vector<std::chrono::microseconds>(3, milliseconds(100))));
    EXPECT_EQ(dialog_.Take(), (std::vector<Posted>{{WM_DL_RESULT, 2, 0x1140}}));
    // The worker now waits for the dialog's answer.
    EXPECT_TRUE(Codes(worker_.Queue()).empty());
    EXPECT_TRUE(reader_.OpenHandles().empty());
}

TEST_F(DLThreadTest, UnreadableStatusIsReportedAsFFFF) {
    sim::Fault fault;
    fault.kind = sim::FaultKind::kStatusUnreadable;
    fault.times = 0;
    reader_.AddFault(fault);
    worker_.InitInstance();
    ASSERT_TRUE(worker_.PumpMessage());
    EXPECT_EQ(dialog_.Take(), (std::vector<Posted>{{WM_DL_RESULT, 2, 0xFFFF}}));
}

TEST_F(DLThreadTest, WatchRearmsWhilePresentStopsWhenUpdatingAndFallsBackWhenUnplugged) {
    worker_.PostThreadMessage(WM_DL_WATCH_DEVICE, 0, 0);
    ASSERT_TRUE(worker_.PumpMessage());
    EXPECT_EQ(Codes(worker_.Queue()), std::vector<unsigned>{WM_DL_WATCH_DEVICE});

    // START confirmed: the flag is set before the start request is posted.
    worker_.m_bUpdating = true;
    worker_.PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
    ASSERT_TRUE(worker_.PumpMessage());  // the watch sees the flag and stops
    EXPECT_EQ(Codes(worker_.Queue()), std::vector<unsigned>{WM_DL_START_UPDATE});
    worker_.Queue().TryGet();

    worker_.m_bUpdating = false;
    worker_.PostThreadMessage(WM_DL_WATCH_DEVICE, 0, 0);
    reader_.Unplug();
    ASSERT_TRUE(worker_.PumpMessage());
    EXPECT_EQ(Codes(worker_.Queue()), std::vector<unsigned>{WM_DL_WAIT_DEVICE});
    EXPECT_TRUE(dialog_.Take().empty());

    // Plugged in again: found anew and reported again.
    reader_.Plug();
    ASSERT_TRUE(worker_.PumpMessage());
    EXPECT_EQ(dialog_.Take(), (std::vector<Posted>{{WM_DL_RESULT, 2, 0x1140}}));
}

TEST_F(DLThreadTest, StartWithoutReaderFailsAndTwoPollsRunSideBySide) {
    reader_.Unplug();
    worker_.InitInstance();
    worker_.m_bUpdating = true;
    worker_.PostThreadMessage(WM_DL_START_UPDATE, 0, 0);

    ASSERT_TRUE(worker_.PumpMessage());  // the pending poll: no reader, polls again
    EXPECT_EQ(Codes(worker_.Queue()),
              (std::vector<unsigned>{WM_DL_START_UPDATE, WM_DL_WAIT_DEVICE}));
    ASSERT_TRUE(worker_.PumpMessage());  // the update
    EXPECT_EQ(dialog_.Take(), (std::vector<Posted>{{WM_DL_RESULT, 0, 0}}));
    EXPECT_EQ(Traces(), (std::vector<std::string>{
                            "dlthread: Update FW \n",
                            "dlthread: Update Reader FW file: data length: 0x20000\n",
                            "dlthread: open devcie fail BusType:0",
                        }));

    // The dialog's answer to a failure is a poll of its own, beside the one still running.
    worker_.m_bUpdating = false;
    worker_.PostThreadMessage(WM_DL_WAIT_DEVICE, 0, 0);
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(worker_.PumpMessage());
        EXPECT_EQ(Codes(worker_.Queue()),
                  (std::vector<unsigned>{WM_DL_WAIT_DEVICE, WM_DL_WAIT_DEVICE}));
    }
    EXPECT_TRUE(dialog_.Take().empty());
}

TEST_F(DLThreadTest, SuccessfulUpdateReportsProgressThenSuccessAndIsSeenAnewOnlyAfterReplug) {
    worker_.m_bUpdating = true;
    worker_.PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
    ASSERT_TRUE(worker_.PumpMessage());

    const std::vector<Posted> posted = dialog_.Take();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back(), (Posted{WM_DL_RESULT, 1, 0}));
    std::vector<WPARAM> positions;
    for (std::size_t i = 0; i + 1 < posted.size(); ++i) {
        ASSERT_EQ(posted[i].message, WM_DL_PROGRESS) << "message " << i;
        EXPECT_EQ(posted[i].lParam, 0);
        positions.push_back(posted[i].wParam);
    }
    // One position per 4096-byte block from just above 20 up to 90, then 100 (scheme 2).
    ASSERT_EQ(positions.size(), image_.size() / 4096 + 1);
    EXPECT_GT(positions.front(), 20u);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions[positions.size() - 2], 90u);
    EXPECT_EQ(positions.back(), 100u);

    EXPECT_EQ(reader_.Flash(), image_);
    EXPECT_EQ(reader_.ReportedVersion(), 0x1148);
    EXPECT_TRUE(reader_.OpenHandles().empty()) << "the worker closes the reader";
    EXPECT_EQ(Traces(), (std::vector<std::string>{
                            "dlthread: Update FW \n",
                            "dlthread: Update Reader FW file: data length: 0x20000\n",
                        }));

    // The dialog answers a success with a watch: the reader stays present, nothing is
    // reported until it is unplugged and found again.
    worker_.m_bUpdating = false;
    worker_.PostThreadMessage(WM_DL_WATCH_DEVICE, 0, 0);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(worker_.PumpMessage());
        EXPECT_EQ(Codes(worker_.Queue()), std::vector<unsigned>{WM_DL_WATCH_DEVICE});
    }
    EXPECT_TRUE(dialog_.Take().empty());
    reader_.Unplug();
    ASSERT_TRUE(worker_.PumpMessage());
    reader_.Plug();
    ASSERT_TRUE(worker_.PumpMessage());
    EXPECT_EQ(dialog_.Take(), (std::vector<Posted>{{WM_DL_RESULT, 2, 0x1148}}));
}

// Each way an update can fail: the result is 0, the trace names the step, and the reader's
// handle is closed afterwards.
struct FailureCase {
    const char* name;
    bool imageMissing;
    std::vector<sim::Operation> failing;
    const char* lastTrace;  // null: only the two opening traces
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DLThreadFailureTest : public DLThreadTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DLThreadFailureTest, ReportsFailureWithTheTraceOfTheFailedStep) {
    const FailureCase& c = GetParam();
    if (c.imageMissing) {
        g_pImageData = nullptr;
    }
    for (const sim::Operation operation : c.failing) {
        sim::Fault fault;
        fault.kind = sim::FaultKind::kFail;
        fault.operation = operation;
        fault.times = 0;
        reader_.AddFault(fault);
    }
    worker_.m_bUpdating = true;
    worker_.PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
    ASSERT_TRUE(worker_.PumpMessage());

    const auto results = dialog_.Results();
    EXPECT_EQ(results, (std::vector<Posted>{{WM_DL_RESULT, 0, 0}}));
    std::vector<std::string> expected = {
        "dlthread: Update FW \n",
        "dlthread: Update Reader FW file: data length: 0x20000\n",
    };
    if (c.lastTrace != nullptr) {
        expected.push_back(std::string("dlthread: ") + c.lastTrace);
    }
    EXPECT_EQ(Traces(), expected);
    EXPECT_TRUE(reader_.OpenHandles().empty());
    if (c.imageMissing) {
        EXPECT_TRUE(reader_.Log().empty()) << "no reader access without an image";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DLThreadFailureTest,
    ::testing::Values(
        FailureCase{"NoImage", true, {}, nullptr},
        FailureCase{"OpenFails",
                    false,
                    {sim::Operation::QDOpenVktUsbStor, sim::Operation::QDOpenUsbDisk},
                    "open devcie fail BusType:0"},
        FailureCase{"RomSwitchFails", false, {sim::Operation::QDResetRom}, "reset to 0105 fail.\n"},
        FailureCase{"FlashUpdateFails",
                    false,
                    {sim::Operation::QDEraseFlash2},
                    "Flash_Update function fail.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another process programs a reader (a lock object of its own stands for it): START fails
// at once without a single call to the reader, and the polls leave the reader alone until
// that update has ended.
TEST_F(DLThreadTest, WhileAnotherProcessUpdatesStartFailsAtOnceAndPollsSkipTheReader) {
    platform::UpdateLock otherProcess;
    ASSERT_EQ(otherProcess.TryLock(LockMode::kExclusive), LockResult::kTaken);

    worker_.m_bUpdating = true;
    worker_.PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
    ASSERT_TRUE(worker_.PumpMessage());
    EXPECT_EQ(dialog_.Take(), (std::vector<Posted>{{WM_DL_RESULT, 0, 0}}));
    std::vector<std::string> expected = kStartTraces;
    // The lock object stands for another process, so the holder named is this one; Windows
    // names no holder of a file lock.
#ifdef _WIN32
    const std::string holder;
#else
    const std::string holder = " (PID " + std::to_string(::getpid()) + ")";
#endif
    expected.push_back("dlthread: another process" + holder +
                       " is updating a reader: this update does not start.\n");
    EXPECT_EQ(Traces(), expected);
    EXPECT_TRUE(clock_.Waits().empty()) << "failed at once";

    // The dialog's answer to the failure, and a watch still circulating: both skip the
    // reader, and the watch falls back to waiting as if the reader were gone.
    worker_.m_bUpdating = false;
    worker_.PostThreadMessage(WM_DL_WAIT_DEVICE, 0, 0);
    worker_.PostThreadMessage(WM_DL_WATCH_DEVICE, 0, 0);
    for (int poll = 0; poll < 6; ++poll) {
        ASSERT_TRUE(worker_.PumpMessage());
    }
    EXPECT_EQ(Codes(worker_.Queue()),
              (std::vector<unsigned>{WM_DL_WAIT_DEVICE, WM_DL_WAIT_DEVICE}));
    EXPECT_TRUE(reader_.Log().empty()) << "the reader was touched";
    EXPECT_TRUE(dialog_.Take().empty());

    // That update has ended: the next poll finds the reader and reports it.
    otherProcess.Unlock();
    ASSERT_TRUE(worker_.PumpMessage());
    EXPECT_EQ(dialog_.Take(), (std::vector<Posted>{{WM_DL_RESULT, 2, 0x1140}}));
    EXPECT_FALSE(reader_.Log().empty());
}

// While a poll of this worker touches the reader it holds the lock shared: another process
// cannot begin an update under it.
TEST_F(DLThreadTest, APollHoldsTheLockSharedWhileItTouchesTheReader) {
    std::vector<LockResult> seenByOthers;
    ReaderLibrary library = sim::BindInProcess(reader_);
    static std::vector<LockResult>* seen;
    seen = &seenByOthers;
    library.QDClose = [](QDHANDLE) {
        platform::UpdateLock otherProcess;
        seen->push_back(otherProcess.TryLock(LockMode::kExclusive));
        return 1;
    };
    SetLibrary(library);
    worker_.PostThreadMessage(WM_DL_WATCH_DEVICE, 0, 0);
    ASSERT_TRUE(worker_.PumpMessage());
    EXPECT_EQ(seenByOthers, std::vector<LockResult>{LockResult::kPollsRunning});

    // Between polls it holds nothing.
    platform::UpdateLock otherProcess;
    EXPECT_EQ(otherProcess.TryLock(LockMode::kExclusive), LockResult::kTaken);
}

// Other processes' polls are waited out (7 ms apart, 300 tries at most); the update then
// runs. Polls that never let go make it fail untouched.
TEST_F(DLThreadTest, StartWaitsOutOtherProcessesPollsForAWhile) {
    for (const std::size_t pollEndsAfter : {std::size_t{3}, std::size_t{1000}}) {
        SCOPED_TRACE(pollEndsAfter);
        platform::UpdateLock otherProcess;
        ASSERT_EQ(otherProcess.TryLock(LockMode::kShared), LockResult::kTaken);
        ActingClock clock(pollEndsAfter, [&otherProcess] { otherProcess.Unlock(); });
        platform::SetClock(&clock);
        reader_.ClearLog();
        {
            std::lock_guard lock(traceMutex_);
            traces_.clear();
        }

        worker_.m_bUpdating = true;
        worker_.PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
        ASSERT_TRUE(worker_.PumpMessage());
        const auto waits = clock.Waits();
        platform::SetClock(&clock_);
        if (pollEndsAfter == 3) {
            EXPECT_EQ(dialog_.Results(), (std::vector<Posted>{{WM_DL_RESULT, 1, 0}}));
            EXPECT_EQ(reader_.Flash(), image_);
            ASSERT_GE(waits.size(), 3u);
            EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 3),
                      std::vector<std::chrono::microseconds>(3, std::chrono::milliseconds(7)));
            EXPECT_EQ(Traces(), kStartTraces);
        } else {
            EXPECT_EQ(dialog_.Results(), (std::vector<Posted>{{WM_DL_RESULT, 0, 0}}));
            EXPECT_TRUE(reader_.Log().empty());
            EXPECT_EQ(waits, std::vector<std::chrono::microseconds>(kUpdateLockTries - 1,
                                                                    std::chrono::milliseconds(7)));
            std::vector<std::string> expected = kStartTraces;
            expected.push_back(
                "dlthread: other processes kept polling the reader: this update "
                "does not start.\n");
            EXPECT_EQ(Traces(), expected);
        }
        dialog_.Take();
    }
}

// Without the update lock (here: what stands under its name is no lock file) the update
// fails without touching the reader, and the trace and standard error say why: updating
// without it could let a second update meet this one on the reader.
TEST_F(DLThreadTest, WithoutTheLockTheUpdateFailsUntouchedAndSaysWhy) {
    testing_files::TempDir other;
    for (const char* planted : {"directory", "second name of another file"}) {
        SCOPED_TRACE(planted);
        const std::string lockFile = lockDir_.File("velquin-update.lock");
        if (std::string(planted) == "directory") {
            std::filesystem::create_directory(lockFile);
        } else {
            testing_files::WriteFileBytes(other.File("target"), "");
            std::filesystem::create_hard_link(other.File("target"), lockFile);
        }
        ExpectStartRefusedForWantOfTheLock(lockFile);
        std::filesystem::remove_all(lockFile);
    }
}

// A library whose every call finds nothing, while each open takes the given bus time on the
// clock; it notes when each poll began to enumerate.
struct PollTiming {
    static inline std::chrono::microseconds busTime{0};
    static inline std::vector<std::chrono::microseconds> pollStarts;

    static ReaderLibrary Library() {
        ReaderLibrary library = FailingReaderLibrary();
        library.QDOpenVktUsbStor = [](std::uint32_t*) -> QDHANDLE {
            pollStarts.push_back(platform::CurrentClock().Now());
            platform::CurrentClock().Sleep(busTime);
            return 0;
        };
        return library;
    }
};

struct PacingCase {
    const char* name;
    std::chrono::milliseconds busTime;
    int circulating;  // polls in the queue side by side
    int pollsInASecond;
};

void PrintTo(const PacingCase& c, std::ostream* os) {
    *os << c.name;
}

class DLThreadPacingTest : public DLThreadTest, public ::testing::WithParamInterface<PacingCase> {};

// An idle worker polls for a second of virtual time: at most one poll starts per 100 ms, and
// a poll that takes 100 ms or more on the bus is followed by the next at once.
TEST_P(DLThreadPacingTest, AtMostOnePollStartsPer100Ms) {
    const PacingCase& c = GetParam();
    PollTiming::busTime = c.busTime;
    PollTiming::pollStarts.clear();
    SetLibrary(PollTiming::Library());
    for (int poll = 0; poll < c.circulating; ++poll) {
        worker_.PostThreadMessage(poll % 2 == 0 ? WM_DL_WAIT_DEVICE : WM_DL_WATCH_DEVICE, 0, 0);
    }
    const std::chrono::seconds second{1};
    while (clock_.Now() < second) {
        ASSERT_TRUE(worker_.PumpMessage());
    }

    std::vector<std::chrono::microseconds> starts;
    for (const auto start : PollTiming::pollStarts) {
        if (start < second) {
            starts.push_back(start);
        }
    }
    EXPECT_EQ(static_cast<int>(starts.size()), c.pollsInASecond);
    const std::chrono::microseconds spacing =
        std::max<std::chrono::microseconds>(kPollInterval, c.busTime);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i] - starts[i - 1], spacing) << "poll " << i;
    }
    // Every wait is either the bus's own time or the rest of the 100 ms after it.
    for (const auto wait : clock_.Waits()) {
        EXPECT_TRUE(wait == c.busTime || wait == kPollInterval - c.busTime) << wait.count();
    }
    EXPECT_EQ(Codes(worker_.Queue()).size(), static_cast<std::size_t>(c.circulating));
    EXPECT_TRUE(dialog_.Take().empty());
}

INSTANTIATE_TEST_SUITE_P(
    BusTimes, DLThreadPacingTest,
    ::testing::Values(PacingCase{"Instant", std::chrono::milliseconds(0), 1, 10},
                      PacingCase{"Quick", std::chrono::milliseconds(30), 1, 10},
                      PacingCase{"TwoPollsSideBySide", std::chrono::milliseconds(0), 2, 10},
                      PacingCase{"TheWholeInterval", std::chrono::milliseconds(100), 1, 10},
                      PacingCase{"Slow", std::chrono::milliseconds(150), 1, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DLThreadTest, QuitWhileIdleRunsThePendingPollOnceMoreThenDestroysTheDevice) {
    reader_.Unplug();
    CDLThread* worker = CDLThread::Begin(&dialog_);
    worker->PostThreadMessage(WM_QUIT, 0, 0);
    worker->WaitForEnd();

    // The poll in hand when the quit arrived re-posted itself behind it.
    EXPECT_EQ(Codes(worker->Queue()), std::vector<unsigned>{WM_DL_WAIT_DEVICE});
    EXPECT_EQ(g_pReaderDevice, nullptr);
    EXPECT_TRUE(dialog_.Take().empty());
    delete worker;
}

TEST_F(DLThreadTest, QuitWhileUpdatingEndsOnlyAfterTheUpdateHasFinished) {
    CDLThread* worker = CDLThread::Begin(&dialog_);
    worker->m_bUpdating = true;
    worker->PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
    worker->PostThreadMessage(WM_QUIT, 0, 0);
    worker->WaitForEnd();

    // The worker's own first poll may come before or after the update in its queue: the
    // update's result is there either way.
    const auto results = dialog_.Results();
    EXPECT_NE(std::find(results.begin(), results.end(), Posted{WM_DL_RESULT, 1, 0}), results.end());
    EXPECT_EQ(reader_.Flash(), image_);
    EXPECT_EQ(g_pReaderDevice, nullptr);
    delete worker;
}

TEST_F(DLThreadTest, DestroyingTheObjectWaitsForItsThread) {
    reader_.Unplug();
    {
        CDLThread worker;
        worker.m_pDlg = &dialog_;
        ASSERT_TRUE(worker.CreateThread());
        EXPECT_FALSE(worker.CreateThread()) << "one thread per worker";
        worker.PostThreadMessage(WM_QUIT, 0, 0);
    }
    EXPECT_EQ(g_pReaderDevice, nullptr);
}

}  // namespace
