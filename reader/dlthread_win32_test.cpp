// The update worker on Windows, on its own thread and the real clock: a device library that
// needs the window messages of the thread calling it dispatched (a hidden window, a COM
// object) works, because the worker dispatches them while it waits.
#include "reader/dlthread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/executable_path.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_files.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"

namespace {

// Stands in for the dialog: keeps the worker's results and wakes whoever waits for one.
class ResultTarget : public IMessageTarget {
  public:
    void PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_DL_RESULT) {
            return;
        }
        std::lock_guard lock(mutex_);
        results_.push_back({wParam, lParam});
        arrived_.notify_all();
    }
    bool WaitForResult(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [this] { return !results_.empty(); });
    }
    std::vector<std::pair<WPARAM, LPARAM>> Results() {
        std::lock_guard lock(mutex_);
        return results_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::pair<WPARAM, LPARAM>> results_;
};

TEST(WorkerOnWindows, DispatchesTheWindowMessagesOfALibraryOnItsThread) {
    testing_files::TempDir lockDir;
    testing_environment::Set("VELQUIN_LOCK_DIR", lockDir.Path().string());
    const LoadedReaderLibrary loaded =
        LoadReaderLibrary(platform::ExecutableDirectory() / WINDOW_LIBRARY_FILE_NAME);
    ASSERT_TRUE(loaded.problem);
    ASSERT_EQ(loaded.problem->reason, "") << "it loads; it offers only the opening and closing";
    SetLibrary(loaded.library);
    g_pReaderDevice = new CReaderDevice;

    ResultTarget dialog;
    CDLThread* worker = CDLThread::Begin(&dialog);
    // Its first poll makes the window; a later one finds the reader once the window's
    // message was handled on the worker's thread.
    const bool found = dialog.WaitForResult(std::chrono::seconds(30));
    worker->PostThreadMessage(WM_QUIT, 0, 0);
    worker->WaitForEnd();
    delete worker;

    EXPECT_TRUE(found) << "the library's window never got its message";
    const auto results = dialog.Results();
    ASSERT_FALSE(results.empty());
    // Its status cannot be read: the version is unreadable.
    EXPECT_EQ(results.front(), (std::pair<WPARAM, LPARAM>{2, 0xFFFF}));
    EXPECT_EQ(g_pReaderDevice, nullptr) << "the worker's end releases the device";
    SetLibrary(FailingReaderLibrary());
    testing_environment::Unset("VELQUIN_LOCK_DIR");
}

}  // namespace
