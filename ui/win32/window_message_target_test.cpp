/*
 * Checks the message target against a real window on a hidden desktop by reading back what Windows
 * queued for it. The fixture creates the window on the test's own thread, and Queued has to run on
 * that thread too, since PeekMessageW sees only the calling thread's queue. No message loop runs
 * in between, so posted messages wait there until drained.
 */
#include "ui/win32/window_message_target.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ui/win32/testing/hidden_desktop.h"

namespace {

class WindowMessageTargetTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing_win32::UseHiddenDesktop());
        window_ = ::CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                    nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override { ::DestroyWindow(window_); }

    // The messages queued for the window, oldest first, taken off the queue.
    std::vector<MSG> Queued() {
        std::vector<MSG> queued;
        MSG message;
        while (::PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) {
            queued.push_back(message);
        }
        return queued;
    }

    HWND window_ = nullptr;
};

TEST_F(WindowMessageTargetTest, PostsWindowMessagesInOrderFromAnotherThread) {
    CWindowMessageTarget target;
    target.Attach(window_);
    EXPECT_EQ(target.Window(), window_);
    std::thread poster([&target] {
        for (WPARAM position = 20; position <= 100; ++position) {
            target.PostMessage(WM_DL_PROGRESS, position, 0);
        }
        target.PostMessage(WM_DL_RESULT, 2, 0x1148);
    });
    // Joined before draining: PeekMessageW does not wait, so an earlier drain could miss messages
    // still to be posted.
    poster.join();

    const std::vector<MSG> queued = Queued();
    // Positions 20 to 100 make 81 progress messages, and the result after them makes 82.
    ASSERT_EQ(queued.size(), 82u);
    for (std::size_t i = 0; i < 81; ++i) {
        ASSERT_EQ(queued[i].message, WM_DL_PROGRESS) << i;
        ASSERT_EQ(queued[i].wParam, 20 + i);
        ASSERT_EQ(queued[i].lParam, 0);
    }
    EXPECT_EQ(queued.back().message, WM_DL_RESULT);
    EXPECT_EQ(queued.back().wParam, 2u);
    EXPECT_EQ(queued.back().lParam, 0x1148);
}

TEST_F(WindowMessageTargetTest, DropsMessagesWhileNoWindowIsAttached) {
    CWindowMessageTarget target;
    target.PostMessage(WM_DL_PROGRESS, 20, 0);
    target.Attach(window_);
    target.PostMessage(WM_DL_PROGRESS, 30, 0);
    target.Detach();
    EXPECT_EQ(target.Window(), nullptr);
    target.PostMessage(WM_DL_RESULT, 1, 0);

    // Only 30 was posted between Attach and Detach. The 20 sent earlier is not held back for the
    // later Attach.
    const std::vector<MSG> queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].wParam, 30u);
}

}  // namespace
