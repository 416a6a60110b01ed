#include "ui/velquin_dlg_behaviour.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/environment.h"
#include "platform/testing/temp_files.h"
#include "reader/dlthread.h"
#include "ui/testing/dialog_result_cases.h"
#include "ui/testing/recording_dialog_view.h"

namespace {

std::vector<unsigned> Codes(CDLThread* worker) {
    std::vector<unsigned> codes;
    for (const auto& message : worker->Queue().Pending()) {
        codes.push_back(message.message);
    }
    return codes;
}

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
    CVelquinDlgBehaviour behaviour_{view_, block_};
};

TEST_F(BehaviourTest, OpeningStartsOneWorkerAndDestructionEndsIt) {
    CDLThread* worker = Open();
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(view_.calls, std::vector<std::string>{"BeginWorker()"});
    behaviour_.OnInitDialog();
    EXPECT_EQ(view_.workersBegun, 1) << "a second OnInitDialog starts no second worker";
    EXPECT_EQ(behaviour_.Worker(), worker);

    behaviour_.OnDestroy();
    EXPECT_EQ(behaviour_.Worker(), nullptr);
    EXPECT_TRUE(behaviour_.Destroyed());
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

class BehaviourResultTest : public BehaviourTest,
                            public ::testing::WithParamInterface<ResultCase> {};

TEST_P(BehaviourResultTest, HandlesTheResultThenResetsBarAndStart) {
    const ResultCase& c = GetParam();
    CDLThread* worker = Open();
    StartUpdate();  // confirmed: updating
    behaviour_.OnProgressPos(50, 0);
    view_.boxes.clear();

    EXPECT_TRUE(behaviour_.OnWorkerMessage(WM_DL_RESULT, c.wParam, c.lParam));

    EXPECT_FALSE(worker->m_bUpdating);
    // Only the update's own result ends the guard.
    EXPECT_EQ(behaviour_.Updating(), c.boxText == nullptr);
    EXPECT_EQ(block_.Held(), c.boxText == nullptr);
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
    EXPECT_EQ(view_.versionText, c.versionText ? c.versionText : kInitialVersionText);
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

}  // namespace
