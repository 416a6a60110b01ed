/*
 * Runs the update worker inside the test process against a simulated reader and collects what
 * comes out: messages posted to the dialog, trace lines and the reader's log. SetUp points
 * process-wide state (clock, library table, reader device, image, g_pMainDlg, trace sink) at the
 * fixture's members, and TearDown has to detach it before those members are destroyed. A test
 * posts a thread message to worker_, calls PumpMessage, then compares the dialog's record and the
 * traces with what it expects.
 */
#pragma once
// The update worker's tests: a dialog that records what it is sent, the worker beside the
// simulated reader in-process on a virtual clock, and an update lock of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "firmware/image_generator.h"
#include "platform/clock.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_files.h"
#include "platform/trace.h"
#include "platform/update_lock.h"
#include "reader/dlthread.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "reader/testing/installed_image.h"
#include "sim/simulated_reader.h"

namespace testing_worker {

struct Posted {
    unsigned message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Posted&) const = default;
};

// Stands in for the dialog: records what the worker posts to it, from any thread.
class RecordingTarget : public IMessageTarget {
  public:
    void PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) override {
        std::lock_guard lock(mutex_);
        posted_.push_back({message, wParam, lParam});
    }
    std::vector<Posted> Take() {
        std::lock_guard lock(mutex_);
        // Empties the record under the same lock, so a second Take returns just what was posted in
        // between. Results, by contrast, copies and leaves the record as it is.
        return std::exchange(posted_, {});
    }
    std::vector<Posted> Results() {
        std::lock_guard lock(mutex_);
        std::vector<Posted> results;
        for (const auto& p : posted_) {
            if (p.message == WM_DL_RESULT) {
                results.push_back(p);
            }
        }
        return results;
    }

  private:
    std::mutex mutex_;
    std::vector<Posted> posted_;
};

inline std::vector<unsigned> Codes(const platform::ThreadMessageQueue& queue) {
    std::vector<unsigned> codes;
    for (const auto& message : queue.Pending()) {
        codes.push_back(message.message);
    }
    return codes;
}

class DLThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The machine-wide update lock of this test only.
        testing_environment::Set("VELQUIN_LOCK_DIR", lockDir_.Path().string());
        platform::SetClock(&clock_);
        SetLibrary(sim::BindInProcess(reader_));
        g_pReaderDevice = new CReaderDevice;
        image_ = firmware::GenerateFirmwareImage(firmware::kShippedVersion);
        testing_image::InstallImage(image_);
        g_pMainDlg = &dialog_;
        worker_.m_pDlg = &dialog_;
        // The sink captures this and may be called from another thread, hence the mutex. Text is
        // stored behind its source, so "Update FW \n" from dlthread becomes "dlthread: Update FW
        // \n", the form kStartTraces uses.
        platform::SetTraceSink([this](std::string_view source, int, std::string_view text) {
            if (source != "dlthread") {
                return;  // the simulated reader's own notes
            }
            std::lock_guard lock(traceMutex_);
            traces_.push_back(std::string(source) + ": " + std::string(text));
        });
    }
    void TearDown() override {
        // traceMutex_ and traces_ are declared last and so destroyed first, before worker_. A sink
        // still installed by then would write to dead members.
        platform::SetTraceSink({});
        g_pMainDlg = nullptr;
        testing_image::RemoveImage();
        // The device goes while the library table is still bound to reader_; after that the
        // failing library takes over, so no later call through the table reaches a destroyed
        // simulator.
        ReleaseReaderDevice();
        SetLibrary(FailingReaderLibrary());
        platform::SetClock(nullptr);
        testing_environment::Unset("VELQUIN_LOCK_DIR");
    }

    std::vector<std::string> Traces() {
        std::lock_guard lock(traceMutex_);
        return traces_;
    }

    // With something in the way of the update lock (`lockFile` is its file), START fails
    // without touching the reader, and the trace and standard error name the cause.
    void ExpectStartRefusedForWantOfTheLock(const std::string& lockFile) {
        {
            // The block ends the lock before PumpMessage runs: the sink takes this same mutex for
            // the worker's traces, and std::mutex cannot be locked twice by one thread.
            std::lock_guard lock(traceMutex_);
            traces_.clear();
        }
        worker_.m_bUpdating = true;
        worker_.PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(worker_.PumpMessage());
        const std::string errors = ::testing::internal::GetCapturedStderr();
        // The whole list is compared, so a progress or other message beside the one failed result
        // also fails the check.
        EXPECT_EQ(dialog_.Take(), (std::vector<Posted>{{WM_DL_RESULT, 0, 0}}));
        // The log is not cleared here, so a test has to call this before it drives the reader in
        // some other way.
        EXPECT_TRUE(reader_.Log().empty()) << "the reader was touched";
        const std::vector<std::string> traces = Traces();
        // Guards the back() calls below against an empty list. A failed ASSERT leaves this helper
        // but not the test that called it.
        ASSERT_EQ(traces.size(), 3u) << "Update FW, the data length, the cause";
        const std::string cause = "no machine-wide update lock (" + lockFile + ": ";
        // rfind with position 0 can match at the very start alone, which makes this a prefix test.
        // The reason between the file name and the closing bracket is left unchecked, and the
        // trace ends in a full stop that standard error lacks.
        EXPECT_EQ(traces.back().rfind("dlthread: " + cause, 0), 0u) << traces.back();
        EXPECT_TRUE(traces.back().ends_with("): this update does not start.\n")) << traces.back();
        EXPECT_NE(errors.find(": " + cause), std::string::npos) << errors;
        EXPECT_NE(errors.find("): this update does not start\n"), std::string::npos) << errors;
    }

    testing_files::TempDir lockDir_;
    platform::VirtualClock clock_;
    sim::SimulatedReader reader_{2, 0x1140};
    std::vector<std::uint8_t> image_;
    RecordingTarget dialog_;
    CDLThread worker_;
    std::mutex traceMutex_;
    std::vector<std::string> traces_;
};

using LockMode = platform::UpdateLock::Mode;
using LockResult = platform::UpdateLock::Result;
// The two traces that come before the cause in a refused start. They are matched to the character,
// including the blank before the first newline; 0x20000 is 131072.
inline const std::vector<std::string> kStartTraces = {
    "dlthread: Update FW \n",
    "dlthread: Update Reader FW file: data length: 0x20000\n",
};

// A clock that lets a test act after a given number of waits.
class ActingClock : public platform::Clock {
  public:
    ActingClock(std::size_t afterWaits, std::function<void()> act)
        : afterWaits_(afterWaits), act_(std::move(act)) {}
    void Sleep(std::chrono::microseconds duration) override {
        inner_.Sleep(duration);
        // The wait is recorded first, then act_ runs on the sleeping thread before its caller goes
        // on: with afterWaits_ 3, that is inside the third recorded wait. Testing for equality
        // keeps it from running again once the count has moved past.
        if (inner_.Waits().size() == afterWaits_) {
            act_();
        }
    }
    std::chrono::microseconds Now() override { return inner_.Now(); }
    std::vector<std::chrono::microseconds> Waits() const { return inner_.Waits(); }

  private:
    platform::VirtualClock inner_;
    std::size_t afterWaits_;
    std::function<void()> act_;
};

}  // namespace testing_worker
