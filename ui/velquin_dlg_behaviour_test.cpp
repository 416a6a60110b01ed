#include "ui/velquin_dlg_behaviour.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_files.h"
#include "reader/dlthread.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "reader/testing/gate_clock.h"
#include "sim/simulated_reader.h"
#include "ui/dialog_description.h"
#include "ui/testing/dialog_result_cases.h"
#include "ui/testing/in_process_reader.h"
#include "ui/testing/recording_dialog_view.h"

namespace {

std::vector<unsigned> Codes(CDLThread* worker) {
    std::vector<unsigned> codes;
    for (const auto& message : worker->Queue().Pending()) {
        codes.push_back(message.message);
    }
    return codes;
}

const std::string kVersion1140 = "SetVersionText(Current FW Version: 1140\n New FW Version: 1148)";

// The reports the worker posts to the dialog, taken by the test one at a time.
class ReportQueue : public IMessageTarget {
  public:
    struct Report {
        unsigned message;
        WPARAM wParam;
        LPARAM lParam;
    };

    void PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) override {
        std::lock_guard lock(mutex_);
        reports_.push_back({message, wParam, lParam});
        posted_.notify_all();
    }

    // The next report, waiting a minute at most.
    std::optional<Report> Next() {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_for(lock, std::chrono::seconds(60),
                              [this] { return !reports_.empty(); })) {
            return std::nullopt;
        }
        const Report report = reports_.front();
        reports_.pop_front();
        return report;
    }

  private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Report> reports_;
};

class BehaviourTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The machine-wide update lock of this test only.
        testing_environment::Set("VELQUIN_LOCK_DIR", lockDir_.Path().string());
        view_.behaviour = &behaviour_;
    }
    void TearDown() override { testing_environment::Unset("VELQUIN_LOCK_DIR"); }

    // Opens the dialog with a worker whose thread never runs.
    CDLThread* Open() {
        behaviour_.OnInitDialog();
        return behaviour_.Worker();
    }
    // START, answered with OK; the request is taken out of the worker's queue, as the worker
    // does when it starts the update.
    void StartUpdate() {
        behaviour_.OnBnClickedStart();
        ASSERT_TRUE(behaviour_.Updating());
        behaviour_.Worker()->Queue().TryGet();
    }

    testing_files::TempDir lockDir_;
    RecordingDialogView view_;
    CountingSessionEndBlock block_;
    ReportQueue reports_;
    CVelquinDlgBehaviour behaviour_{view_, reports_, block_};
};

TEST_F(BehaviourTest, OpeningStartsOneWorkerAndDestructionEndsIt) {
    CDLThread* worker = Open();
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(g_pMainDlg, &reports_) << "the flash routines' progress reaches the window";
    EXPECT_EQ(view_.calls, std::vector<std::string>{"BeginWorker()"});
    behaviour_.OnInitDialog();
    EXPECT_EQ(view_.workersBegun, 1) << "a second OnInitDialog starts no second worker";
    EXPECT_EQ(behaviour_.Worker(), worker);

    behaviour_.OnDestroy();
    EXPECT_EQ(behaviour_.Worker(), nullptr);
    EXPECT_TRUE(behaviour_.Destroyed());
    EXPECT_EQ(g_pMainDlg, nullptr);
    behaviour_.OnInitDialog();
    EXPECT_EQ(view_.workersBegun, 1) << "none after the window is gone";

    // Late reports are dropped.
    view_.calls.clear();
    EXPECT_TRUE(behaviour_.OnWorkerMessage(WM_DL_RESULT, 2, 0x1140));
    EXPECT_TRUE(behaviour_.OnWorkerMessage(WM_DL_PROGRESS, 50, 0));
    EXPECT_TRUE(view_.calls.empty());
}

TEST_F(BehaviourTest, StartThenCancelPostsNothing) {
    CDLThread* worker = Open();
    view_.calls.clear();
    view_.answers = {BoxAnswer::kCancel};
    behaviour_.OnBnClickedStart();

    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, "Do you Want to Update?");
    EXPECT_EQ(view_.boxes[0].caption, "Kestavon FW Upgrade");
    EXPECT_EQ(view_.boxes[0].buttons, BoxButtons::kOkCancel);
    EXPECT_EQ(view_.calls, std::vector<std::string>{"ShowBox(Do you Want to Update?)"});
    EXPECT_TRUE(Codes(worker).empty());
    EXPECT_FALSE(worker->m_bUpdating);
    EXPECT_FALSE(behaviour_.Updating());
    EXPECT_EQ(block_.acquired, 0);
}

TEST_F(BehaviourTest, StartThenOkDisablesStartSetsTheFlagAndAsksForTheUpdate) {
    CDLThread* worker = Open();
    view_.calls.clear();
    behaviour_.OnBnClickedStart();

    EXPECT_EQ(view_.calls,
              (std::vector<std::string>{"ShowBox(Do you Want to Update?)", "EnableStart(false)"}));
    EXPECT_TRUE(worker->m_bUpdating);
    ASSERT_EQ(worker->Queue().Size(), 1u);
    const auto request = worker->Queue().Pending().front();
    EXPECT_EQ(request.message, WM_DL_START_UPDATE);
    EXPECT_EQ(request.wParam, 0u);
    EXPECT_EQ(request.lParam, 0);
    EXPECT_TRUE(behaviour_.Updating());
    EXPECT_TRUE(block_.Held()) << "the session's end is blocked during the update";
}

// Without a worker nothing can run the update: the confirmed START fails at once, through the
// Fail box, and START comes back instead of staying disabled for good.
TEST_F(BehaviourTest, StartWithoutAWorkerFailsAndEnablesStartAgain) {
    view_.makeWorker = [] { return nullptr; };
    ASSERT_EQ(Open(), nullptr);
    view_.calls.clear();
    behaviour_.OnBnClickedStart();

    EXPECT_EQ(view_.calls,
              (std::vector<std::string>{"ShowBox(Do you Want to Update?)", "EnableStart(false)",
                                        "ShowBox(\tFail\n)", "SetBarPos(0)", "EnableStart(true)"}));
    ASSERT_EQ(view_.boxes.size(), 2u);
    EXPECT_EQ(view_.boxes[1].caption, "(application)");
    EXPECT_EQ(view_.boxes[1].buttons, BoxButtons::kOk);
    EXPECT_TRUE(view_.startEnabled);
    EXPECT_FALSE(behaviour_.Updating());
    EXPECT_FALSE(block_.Held()) << "the session's end is no longer blocked";
}

class BehaviourResultTest : public BehaviourTest,
                            public ::testing::WithParamInterface<ResultCase> {};

// An update's result comes after START; a version report while no update is asked for.
TEST_P(BehaviourResultTest, HandlesTheResultThenResetsBarAndStart) {
    const ResultCase& c = GetParam();
    CDLThread* worker = Open();
    if (c.boxText != nullptr) {
        StartUpdate();
    }
    behaviour_.OnProgressPos(50, 0);
    view_.boxes.clear();

    EXPECT_TRUE(behaviour_.OnWorkerMessage(WM_DL_RESULT, c.wParam, c.lParam));

    EXPECT_FALSE(worker->m_bUpdating);
    EXPECT_FALSE(behaviour_.Updating());
    EXPECT_FALSE(block_.Held());
    if (c.boxText != nullptr) {
        ASSERT_EQ(view_.boxes.size(), 1u);
        EXPECT_EQ(view_.boxes[0].text, c.boxText);
        EXPECT_EQ(view_.boxes[0].caption, c.captioned ? "Kestavon FW Upgrade" : "(application)");
        EXPECT_EQ(view_.boxes[0].buttons, BoxButtons::kOk);
        // Everything else waits until the box is closed.
        EXPECT_FALSE(view_.boxes[0].startEnabled);
        EXPECT_EQ(view_.boxes[0].barPosition, 50u);
        EXPECT_EQ(view_.boxes[0].queuedForWorker, 0u);
    } else {
        EXPECT_TRUE(view_.boxes.empty());
    }
    EXPECT_EQ(Codes(worker), std::vector<unsigned>{c.answer});
    EXPECT_EQ(view_.barPosition, 0u);
    EXPECT_TRUE(view_.startEnabled);
    EXPECT_EQ(view_.versionText, c.versionText ? c.versionText : InitialVersionText());
}

INSTANTIATE_TEST_SUITE_P(Results, BehaviourResultTest, ::testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BehaviourTest, ProgressMessagesSetTheBarsRangeAndPosition) {
    Open();
    view_.calls.clear();
    EXPECT_TRUE(behaviour_.OnWorkerMessage(WM_DL_SET_RANGE, 200, 0));
    EXPECT_TRUE(behaviour_.OnWorkerMessage(WM_DL_PROGRESS, 150, 0));
    EXPECT_FALSE(behaviour_.OnWorkerMessage(WM_DL_WAIT_DEVICE, 0, 0)) << "not the dialog's";
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"SetBarRange(200)", "SetBarPos(150)"}));
}

// The window destroyed while the result box was open (its worker has ended then): nothing
// is asked of the worker, the bar or START afterwards.
TEST_F(BehaviourTest, NothingFollowsABoxThatOutlivedTheWindow) {
    Open();
    StartUpdate();
    view_.whileBoxOpen = [this] { behaviour_.OnDestroy(); };
    view_.calls.clear();
    behaviour_.OnWorkerMessage(WM_DL_RESULT, 1, 0);
    EXPECT_EQ(view_.calls, std::vector<std::string>{"ShowBox(Update Success!\n)"});
    EXPECT_EQ(behaviour_.Worker(), nullptr);
}

// A reader found just as OK is pressed reports its version after the update was asked for.
// The update goes on: the report changes the version line only, START cannot ask for a
// second update, and the update's own result is handled as usual.
TEST_F(BehaviourTest, VersionReportDuringAnUpdateChangesOnlyTheVersionLine) {
    for (const WPARAM result : {WPARAM{1}, WPARAM{0}}) {
        SCOPED_TRACE(result);
        RecordingDialogView view;
        CountingSessionEndBlock block;
        ReportQueue reports;
        CVelquinDlgBehaviour behaviour(view, reports, block);
        view.behaviour = &behaviour;
        behaviour.OnInitDialog();
        CDLThread* worker = behaviour.Worker();
        behaviour.OnBnClickedStart();
        behaviour.OnProgressPos(20, 0);
        view.calls.clear();

        behaviour.OnWorkerMessage(WM_DL_RESULT, 2, 0x1140);
        EXPECT_EQ(view.calls, std::vector<std::string>{kVersion1140});
        EXPECT_TRUE(worker->m_bUpdating);
        EXPECT_TRUE(behaviour.Updating());
        EXPECT_TRUE(block.Held());
        EXPECT_EQ(Codes(worker), std::vector<unsigned>{WM_DL_START_UPDATE})
            << "no poll queued behind the update";

        behaviour.OnBnClickedStart();
        EXPECT_EQ(view.calls, std::vector<std::string>{kVersion1140}) << "no second confirmation";
        EXPECT_EQ(Codes(worker), std::vector<unsigned>{WM_DL_START_UPDATE});

        worker->Queue().TryGet();  // the worker runs the update
        behaviour.OnWorkerMessage(WM_DL_RESULT, result, 0);
        ASSERT_EQ(view.boxes.size(), 2u);
        EXPECT_EQ(view.boxes[1].text, result == 1 ? "Update Success!\n" : "\tFail\n");
        EXPECT_FALSE(view.boxes[1].startEnabled);
        EXPECT_EQ(view.boxes[1].barPosition, 20u);
        EXPECT_EQ(Codes(worker),
                  std::vector<unsigned>{result == 1 ? WM_DL_WATCH_DEVICE : WM_DL_WAIT_DEVICE})
            << "one poll, the one the result asks for";
        EXPECT_FALSE(worker->m_bUpdating);
        EXPECT_FALSE(block.Held());
        EXPECT_TRUE(view.startEnabled);
        EXPECT_EQ(view.barPosition, 0u);
        EXPECT_EQ(view.versionText, "Current FW Version: 1140\n New FW Version: 1148");
    }
}

// The in-process reader, the image and the device object of a test with the real worker,
// whose reports come to `reports`. At its end the gate opens and the worker ends first,
// whatever the test left behind.
class RealWorker {
  public:
    RealWorker(RecordingDialogView& view, ReportQueue& reports, CVelquinDlgBehaviour& behaviour)
        : reports(reports), behaviour_(behaviour) {
        view.makeWorker = [&reports] { return CDLThread::Begin(&reports); };
    }
    ~RealWorker() {
        clock.Open();
        behaviour_.OnDestroy();
    }

    GateClock clock;
    testing_dialog::InProcessReader inProcess{clock};
    sim::SimulatedReader& reader = inProcess.reader;
    const std::vector<std::uint8_t>& image = inProcess.image;
    ReportQueue& reports;

  private:
    CVelquinDlgBehaviour& behaviour_;
};

// The same with the real worker and the in-process reader: the first poll finds the reader
// and is held in its open by the gate while START is confirmed, so its report follows the
// update's request.
TEST_F(BehaviourTest, VersionReportDuringAnUpdateWithTheRealWorker) {
    RealWorker real(view_, reports_, behaviour_);
    sim::Latency latency;
    latency.open = kPollInterval + std::chrono::milliseconds(50);  // held by the gate
    real.reader.SetLatency(latency);

    CDLThread* worker = Open();
    ASSERT_TRUE(real.clock.WaitEntered()) << "the first poll has found the reader";
    behaviour_.OnBnClickedStart();
    ASSERT_EQ(view_.boxes.size(), 1u);
    real.clock.Open();

    const auto report = real.reports.Next();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->message, WM_DL_RESULT);
    EXPECT_EQ(report->wParam, 2u);
    EXPECT_EQ(report->lParam, 0x1140);
    view_.calls.clear();
    behaviour_.OnWorkerMessage(report->message, report->wParam, report->lParam);
    EXPECT_EQ(view_.calls, std::vector<std::string>{kVersion1140});
    EXPECT_TRUE(worker->m_bUpdating);
    EXPECT_TRUE(block_.Held());
    for (const auto& queued : worker->Queue().Pending()) {
        EXPECT_EQ(queued.message, WM_DL_START_UPDATE) << "nothing but the update is queued";
    }
    behaviour_.OnBnClickedStart();
    EXPECT_EQ(view_.boxes.size(), 1u) << "no second confirmation, no second update";

    // The update's progress, then its own result.
    std::optional<ReportQueue::Report> next;
    while ((next = real.reports.Next()).has_value() && next->message == WM_DL_PROGRESS) {
        behaviour_.OnWorkerMessage(next->message, next->wParam, next->lParam);
        EXPECT_FALSE(view_.startEnabled);
        EXPECT_TRUE(worker->m_bUpdating);
    }
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->message, WM_DL_RESULT);
    EXPECT_EQ(next->wParam, 1u);
    behaviour_.OnWorkerMessage(next->message, next->wParam, next->lParam);

    ASSERT_EQ(view_.boxes.size(), 2u);
    EXPECT_EQ(view_.boxes[1].text, "Update Success!\n");
    EXPECT_EQ(view_.boxes[1].barPosition, 100u);
    EXPECT_FALSE(view_.boxes[1].startEnabled);
    EXPECT_TRUE(view_.startEnabled);
    EXPECT_EQ(view_.barPosition, 0u);
    EXPECT_FALSE(worker->m_bUpdating);
    EXPECT_FALSE(block_.Held());
    EXPECT_EQ(real.reader.Flash(), real.image);
}

}  // namespace
