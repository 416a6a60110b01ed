// The tool with a face that has no window: start-up as the tool's, its reader library loaded
// from beside it, then an update as START and OK would ask for it for each line read from
// standard input. Prints "update result: N" (1 success, 0 fail) on standard output after each;
// once standard input ends, it ends as the tool does. The trace tests' updates.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "app/velquin_app.h"
#include "platform/termination_hold.h"
#include "reader/dlthread.h"
#include "reader/message_target.h"

namespace {

class UpdateResults final : public IMessageTarget {
  public:
    void PostMessage(unsigned message, WPARAM wParam, LPARAM) override {
        // A version report (2) is a poll's, not the update's.
        if (message != WM_DL_RESULT || wParam == 2) {
            return;
        }
        std::lock_guard lock(mutex_);
        results_.push_back(static_cast<int>(wParam));
        ended_.notify_all();
    }
    int WaitForNext() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return !results_.empty(); });
        const int result = results_.front();
        results_.pop_front();
        return result;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::deque<int> results_;
};

int RunUpdates(int, char**) {
    UpdateResults results;
    CDLThread* worker = CDLThread::Begin(&results);
    for (int ch = std::fgetc(stdin); ch != EOF; ch = std::fgetc(stdin)) {
        if (ch != '\n') {
            continue;
        }
        worker->m_bUpdating = true;
        worker->PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
        std::printf("update result: %d\n", results.WaitForNext());
        std::fflush(stdout);
    }
    worker->PostThreadMessage(WM_QUIT, 0, 0);
    worker->WaitForEnd();
    delete worker;
    return 1;
}

void ShowFailure(int, char**, const std::string& text) {
    std::printf("startup failure: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const int exitCode = VelquinMain(argc, argv, {&RunUpdates, &ShowFailure});
    platform::EndIfTerminationPending();
    return exitCode;
}
