#pragma once

// Test fixture: the reader code runs against a simulated reader in this process, on a
// virtual clock, with a dialog that records the progress posted to it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "reader/message_target.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "sim/simulated_reader.h"

namespace testing_sim {

using sim::MakeFault;

class RecordingDialog final : public IMessageTarget {
  public:
    struct Message {
        unsigned message;
        WPARAM wParam;
        LPARAM lParam;
    };

    void PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({message, wParam, lParam});
    }
    std::vector<Message> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The positions of the progress messages, each checked for its form.
    std::vector<int> Progress() const {
        std::vector<int> positions;
        for (const Message& m : Messages()) {
            EXPECT_EQ(m.message, WM_DL_PROGRESS);
            EXPECT_EQ(m.lParam, 0);
            positions.push_back(static_cast<int>(m.wParam));
        }
        return positions;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
};

class SimReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetClock(&clock_);
        g_pReaderDevice = &device_;
        g_pMainDlg = &dialog_;
    }
    void TearDown() override {
        SetLibrary(FailingReaderLibrary());
        g_pReaderDevice = nullptr;
        g_pMainDlg = nullptr;
        platform::SetClock(nullptr);
    }

    // A fresh reader of this scheme running flash code of this version, bound in-process.
    sim::SimulatedReader& UseReader(int scheme, std::uint16_t version = sim::kFreshVersion) {
        reader_ = std::make_unique<sim::SimulatedReader>(scheme, version);
        SetLibrary(sim::BindInProcess(*reader_));
        return *reader_;
    }

    // Forgets the calls, waits and progress so far.
    void ClearRecords() {
        reader_->ClearLog();
        clock_.ClearWaits();
        dialog_.Clear();
    }

    // The calls since the last ClearRecords, as "QDReadStatus(1, 16) = 1" (what the reader
    // injected is left out).
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        for (sim::Call call : reader_->Log()) {
            call.fault.clear();
            calls.push_back(call.ToString());
        }
        return calls;
    }

    std::vector<std::string> CallNames() const {
        std::vector<std::string> names;
        for (const sim::Call& call : reader_->Log()) {
            names.emplace_back(sim::OperationName(call.operation));
        }
        return names;
    }

    // The waits since the last ClearRecords, in milliseconds.
    std::vector<long> WaitsMs() const {
        std::vector<long> waits;
        for (std::chrono::microseconds wait : clock_.Waits()) {
            waits.push_back(static_cast<long>(wait.count() / 1000));
            EXPECT_EQ(wait.count() % 1000, 0) << "a wait that is not whole milliseconds";
        }
        return waits;
    }

    platform::VirtualClock clock_;
    CReaderDevice device_;
    RecordingDialog dialog_;
    std::unique_ptr<sim::SimulatedReader> reader_;
};

}  // namespace testing_sim
