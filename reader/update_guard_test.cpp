// An update touches only the reader it began on: readers swapped or plugged in while it runs,
// and more than one reader at START, on a bench of simulated readers driven by the worker.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "firmware/image_generator.h"
#include "reader/reader_identity.h"
#include "sim/bench.h"
#include "sim/testing/worker_fixture.h"

namespace {

using namespace testing_worker;
using sim::Operation;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kOldVersion = 0x1140;

// What changes a reader: a reset, an erase, a write, its register.
bool Changes(Operation op) {
    switch (op) {
        case Operation::QDSwReset:
        case Operation::QDResetRom:
        case Operation::QDDmResetRom:
        case Operation::QDDmResetFlash:
        case Operation::QDRst2FlashCode:
        case Operation::QDEraseFlash:
        case Operation::QDEraseFlash2:
        case Operation::QDDmEraseFlash:
        case Operation::QDWriteFlash:
        case Operation::QDWriteFlash2:
        case Operation::QDDmWriteFlashWithRetry:
        case Operation::QDWriteMem:
            return true;
        default:
            return false;
    }
}

// The calls that would have changed the reader, as "QDResetRom(3, 16) = 1".
std::vector<std::string> ChangingCalls(const sim::SimulatedReader& reader) {
    std::vector<std::string> calls;
    for (const sim::Call& call : reader.Log()) {
        if (Changes(call.operation)) {
            calls.push_back(call.ToString());
        }
    }
    return calls;
}

Operation WriteOf(int scheme) {
    return scheme == 0   ? Operation::QDDmWriteFlashWithRetry
           : scheme == 1 ? Operation::QDWriteFlash
                         : Operation::QDWriteFlash2;
}

struct ReaderKind {
    int scheme;
    bool extendedBlock;
};

void PrintTo(const ReaderKind& kind, std::ostream* out) {
    *out << "scheme " << kind.scheme << (kind.extendedBlock ? " extended" : "");
}

std::string KindName(const ::testing::TestParamInfo<ReaderKind>& info) {
    return "Scheme" + std::to_string(info.param.scheme) +
           (info.param.extendedBlock ? "Extended" : "");
}

// Two readers of one kind on a bench, the first of them the one updated; the worker runs
// START against the bench.
class UpdateGuardTest : public DLThreadTest, public ::testing::WithParamInterface<ReaderKind> {
  protected:
    // `second` first on the bus when `secondFirst`; it starts unplugged unless `bothAttached`.
    void MakeBench(bool secondFirst, bool bothAttached) {
        const ReaderKind kind = GetParam();
        for (auto* reader : {&updated_, &second_}) {
            *reader = std::make_unique<sim::SimulatedReader>(kind.scheme, kOldVersion);
            (*reader)->SetExtendedBlock(kind.extendedBlock);
        }
        updated_->SetSerial(1);
        second_->SetSerial(2);
        if (!bothAttached) {
            second_->Unplug();
        }
        std::vector<sim::SimulatedReader*> order = {updated_.get(), second_.get()};
        if (secondFirst) {
            std::reverse(order.begin(), order.end());
        }
        bench_ = std::make_unique<sim::Bench>(order);
        SetLibrary(sim::BindInProcess(*bench_));
    }

    // At the scheme's fifth write the updated reader is pulled out and the second one is
    // plugged in, in its place.
    void SwapReadersAtTheFifthWrite() {
        const Operation write = WriteOf(GetParam().scheme);
        bench_->BeforeEachCall([this, write](Operation op) {
            if (op == write && ++writes_ == 5) {
                updated_->Unplug();
                second_->Plug();
            }
        });
    }

    // START, as the dialog sends it; what the worker wrote to standard error.
    std::string Start() {
        {
            std::lock_guard lock(traceMutex_);
            traces_.clear();
        }
        dialog_.Take();
        worker_.m_bUpdating = true;
        worker_.PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(worker_.PumpMessage());
        return ::testing::internal::GetCapturedStderr();
    }

    // The second reader is as it was: no call changed it, and it runs its old firmware.
    void ExpectSecondUntouched() {
        EXPECT_EQ(ChangingCalls(*second_), std::vector<std::string>{});
        EXPECT_EQ(second_->Flash(), firmware::GenerateFirmwareImage(kOldVersion));
        EXPECT_EQ(second_->State(), sim::CodeState::kFlashCode);
        EXPECT_EQ(second_->ReportedVersion(), kOldVersion);
        EXPECT_EQ(second_->Serial(), 2u);
    }

    // The update failed, and the trace and standard error say that another reader was found.
    void ExpectFailedForAnotherReader(const std::string& errors) {
        EXPECT_EQ(dialog_.Results(), (std::vector<Posted>{{WM_DL_RESULT, 0, 0}}));
        const std::vector<std::string> traces = Traces();
        EXPECT_NE(std::find(traces.begin(), traces.end(),
                            "dlthread: another reader was found during the update: it was left "
                            "alone, and the update failed; leave one reader attached.\n"),
                  traces.end())
            << ::testing::PrintToString(traces);
        EXPECT_NE(errors.find(": another reader was found during the update"), std::string::npos)
            << errors;
    }

    // With the second reader gone and the updated one plugged in again, the next update of
    // it succeeds.
    void ExpectTheUpdatedReaderUpdatesAlone() {
        second_->Unplug();
        updated_->Plug();
        Start();
        EXPECT_EQ(dialog_.Results(), (std::vector<Posted>{{WM_DL_RESULT, 1, 0}}));
        EXPECT_EQ(updated_->Flash(), image_);
        EXPECT_EQ(updated_->ReportedVersion(), firmware::kShippedVersion);
    }

    std::unique_ptr<sim::SimulatedReader> updated_;
    std::unique_ptr<sim::SimulatedReader> second_;
    std::unique_ptr<sim::Bench> bench_;
    int writes_ = 0;  // the scheme's writes that SwapReadersAtTheFifthWrite saw
};

// While the flash is written, the reader is pulled out and a healthy one of the same model
// takes its place: the write fails, and neither recovery nor a restart nor the final erase
// may reach the newcomer.
TEST_P(UpdateGuardTest, AReaderSwappedInDuringTheWriteIsNeverResetOrErased) {
    MakeBench(false, false);
    SwapReadersAtTheFifthWrite();
    const std::string errors = Start();
    bench_->BeforeEachCall({});
    EXPECT_EQ(writes_ >= 5, true) << "the swap came during the write pass";
    ExpectFailedForAnotherReader(errors);
    ExpectSecondUntouched();
    ExpectTheUpdatedReaderUpdatesAlone();
}

// Recovery after a failed write opens the first reader on the bus: a reader plugged in just
// then, ahead of the updated one, must not be the one it resets and erases.
TEST_P(UpdateGuardTest, AReaderPluggedInDuringRecoveryIsNeverResetOrErased) {
    MakeBench(true, false);
    updated_->AddFault(sim::MakeFault(sim::FaultKind::kFail, WriteOf(GetParam().scheme), 3, 0));
    bool written = false;
    const Operation write = WriteOf(GetParam().scheme);
    bench_->BeforeEachCall([&](Operation op) {
        written = written || op == write;
        // Recovery begins by closing the reader.
        if (written && op == Operation::QDClose) {
            second_->Plug();
        }
    });
    const std::string errors = Start();
    bench_->BeforeEachCall({});
    ExpectFailedForAnotherReader(errors);
    ExpectSecondUntouched();
    updated_->ClearFaults();
    ExpectTheUpdatedReaderUpdatesAlone();
}

// Two readers at START: which one is meant cannot be told, so no update starts; the person
// sees the Fail box, and the trace and standard error say to leave one reader attached.
TEST_P(UpdateGuardTest, TwoReadersAttachedAtStartStartNoUpdate) {
    MakeBench(false, true);
    const std::string errors = Start();
    EXPECT_EQ(dialog_.Results(), (std::vector<Posted>{{WM_DL_RESULT, 0, 0}}));
    std::vector<std::string> expected = kStartTraces;
    expected.push_back(
        "dlthread: more than one reader is attached; leave one reader attached: this update "
        "does not start.\n");
    EXPECT_EQ(Traces(), expected);
    EXPECT_NE(errors.find(": more than one reader is attached; leave one reader attached: this "
                          "update does not start\n"),
              std::string::npos)
        << errors;
    ExpectSecondUntouched();
    EXPECT_EQ(ChangingCalls(*updated_), std::vector<std::string>{});
    EXPECT_EQ(updated_->Flash(), firmware::GenerateFirmwareImage(kOldVersion));
    EXPECT_TRUE(updated_->OpenHandles().empty());
    EXPECT_TRUE(second_->OpenHandles().empty());
    ExpectTheUpdatedReaderUpdatesAlone();
}

// The limit of what the library tells: a reader of the same model that, like the updated one
// after its erase, runs ROM code over an erased flash cannot be told from it. The update goes
// on with the reader that is there; it was erased already, so nothing is lost: it ends erased,
// or programmed with the image where an attempt follows the swap.
TEST_P(UpdateGuardTest, AnErasedReaderOfTheSameModelCannotBeToldApart) {
    MakeBench(false, false);
    second_->SetFlash({});  // it comes up in ROM code when it is plugged in
    SwapReadersAtTheFifthWrite();
    Start();
    bench_->BeforeEachCall({});
    const Bytes erased(sim::kFlashSize, 0xFF);
    const auto results = dialog_.Results();
    ASSERT_EQ(results.size(), 1u);
    // Scheme 2 makes one attempt only, so the newcomer is erased again; schemes 0 and 1 go
    // on with it and program it.
    if (GetParam().scheme == 2) {
        EXPECT_EQ(results[0], (Posted{WM_DL_RESULT, 0, 0}));
        EXPECT_EQ(second_->Flash(), erased);
    } else {
        EXPECT_EQ(results[0], (Posted{WM_DL_RESULT, 1, 0}));
        EXPECT_EQ(second_->Flash(), image_);
        EXPECT_EQ(second_->ReportedVersion(), firmware::kShippedVersion);
    }
    const std::vector<std::string> traces = Traces();
    EXPECT_EQ(std::count_if(traces.begin(), traces.end(),
                            [](const std::string& t) {
                                return t.find("another reader was found") != std::string::npos;
                            }),
              0);
}

INSTANTIATE_TEST_SUITE_P(Readers, UpdateGuardTest,
                         ::testing::Values(ReaderKind{0, false}, ReaderKind{0, true},
                                           ReaderKind{1, false}, ReaderKind{1, true},
                                           ReaderKind{2, true}),
                         KindName);

// What tells another reader from the updated one, and what does not.
TEST(ReaderDifference, ComparesWhatBothReadsGave) {
    auto inquiry = [](char vendorInitial) {
        std::array<std::uint8_t, 32> bytes{};
        bytes[1] = 0x8D;
        bytes[5] = 0x03;
        bytes[8] = static_cast<std::uint8_t>(vendorInitial);
        return bytes;
    };
    const std::array<std::uint8_t, 3> scheme2 = {0x01, 0x80, 0x42};
    const std::array<std::uint8_t, 3> scheme1 = {0x01, 0x80, 0x40};
    auto reader = [&](std::int64_t foundAt, bool romCode, std::uint16_t version) {
        ReaderIdentity identity;
        identity.foundAt = foundAt;
        identity.inquiry = inquiry('G');
        identity.modelBits = scheme2;
        identity.romCode = romCode;
        identity.version = version;
        return identity;
    };
    struct Case {
        const char* name;
        ReaderIdentity now;
        bool flashErased;
        bool imageMayRun;
        bool another;
    };
    ReaderIdentity otherVendor = reader(kFoundByVktUsbStor, false, 0x1140);
    otherVendor.inquiry = inquiry('X');
    ReaderIdentity otherScheme = reader(kFoundByVktUsbStor, true, 0);
    otherScheme.modelBits = scheme1;
    ReaderIdentity nothingRead;
    nothingRead.foundAt = 3;
    const Case cases[] = {
        {"the same, old firmware before the erase", reader(kFoundByVktUsbStor, false, 0x1140),
         false, false, false},
        {"old firmware after the erase", reader(kFoundByVktUsbStor, false, 0x1140), true, false,
         true},
        {"ROM code after the erase", reader(kFoundByVktUsbStor, true, 0), true, false, false},
        {"the new image before its marker", reader(kFoundByVktUsbStor, false, 0x1148), true, false,
         true},
        {"the new image after its marker", reader(kFoundByVktUsbStor, false, 0x1148), true, true,
         false},
        {"other firmware after the marker", reader(kFoundByVktUsbStor, false, 0x1200), true, true,
         true},
        {"found as a disk instead", reader(3, false, 0x1140), false, false, false},
        {"another vendor", otherVendor, false, false, true},
        {"another scheme", otherScheme, true, false, true},
        {"nothing read", nothingRead, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdatedReader update;
        update.identity = reader(3, false, 0x1140);
        update.identity.foundAt = kFoundByVktUsbStor;
        update.imageVersion = 0x1148;
        update.flashErased = c.flashErased;
        update.imageMayRun = c.imageMayRun;
        EXPECT_EQ(!ReaderDifference(update, c.now).empty(), c.another)
            << ReaderDifference(update, c.now);
    }
    // Among the USB disks, a reader keeps its place.
    UpdatedReader atDisk2;
    atDisk2.identity = reader(2, false, 0x1140);
    EXPECT_EQ(ReaderDifference(atDisk2, reader(0, false, 0x1140)),
              "found as USB disk 0, the updated one as USB disk 2");
    EXPECT_EQ(ReaderDifference(atDisk2, reader(2, false, 0x1140)), "");
}

}  // namespace
