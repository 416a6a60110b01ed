// Every fault the simulated reader can inject, at every call of an update where it can
// strike, in each programming scheme; then the same update again once the fault is gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/image_generator.h"
#include "reader/flash_update.h"
#include "reader/testing/installed_image.h"
#include "sim/testing/sim_reader_fixture.h"

namespace {

using sim::CodeState;
using sim::FaultKind;
using sim::Operation;
using testing_sim::MakeFault;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kOldVersion = 0x1140;
constexpr std::size_t kMaxCalls = 20000;  // far above any update: more means a runaway loop
constexpr std::chrono::minutes kMaxTime{5};

bool IsWrite(Operation op) {
    return op == Operation::QDWriteFlash || op == Operation::QDWriteFlash2 ||
           op == Operation::QDDmWriteFlashWithRetry;
}
bool IsRead(Operation op) {
    return op == Operation::QDReadFlash || op == Operation::QDReadFlash2 ||
           op == Operation::QDDmVerifyFlashWithRetry;
}
bool IsReset(Operation op) {
    return op == Operation::QDRst2FlashCode || op == Operation::QDDmResetFlash ||
           op == Operation::QDResetRom;
}
bool IsErase(Operation op) {
    return op == Operation::QDEraseFlash || op == Operation::QDEraseFlash2 ||
           op == Operation::QDDmEraseFlash;
}
bool IsStatus(Operation op) {
    return op == Operation::QDReadStatus || op == Operation::QDPpStatus;
}

// The flash range a read covers, as the reader sees it.
std::pair<std::uint32_t, std::uint32_t> ReadRange(const sim::Call& call) {
    if (call.operation == Operation::QDDmVerifyFlashWithRetry) {
        return {static_cast<std::uint32_t>(call.arguments[1]) * 4096,
                static_cast<std::uint32_t>(call.arguments[2] - 1)};
    }
    return {static_cast<std::uint32_t>(call.arguments[1]),
            static_cast<std::uint32_t>(call.arguments[2])};
}

// A kind of reader: its programming scheme, and whether it has the extended status block
// (scheme 2 always has it; schemes 0 and 1 with it need register 0xFE3A cleared before a
// ROM reset).
struct ReaderKind {
    int scheme;
    bool extendedBlock;

    std::string Name() const {
        return "Scheme" + std::to_string(scheme) + (extendedBlock ? "Extended" : "");
    }
    friend void PrintTo(const ReaderKind& kind, std::ostream* out) { *out << kind.Name(); }
};

const Bytes& ShippedImage() {
    static const Bytes image = firmware::GenerateFirmwareImage(firmware::kShippedVersion);
    return image;
}

struct Scenario {
    std::vector<sim::Fault> faults;
    std::uint64_t seed = 0;
    // The faults are there from the worker's open and ROM switch on, not from Flash_Update.
    bool whilePreparing = false;

    std::string Describe() const {
        std::string text =
            (whilePreparing ? "while preparing, seed " : "seed ") + std::to_string(seed);
        for (const sim::Fault& fault : faults) {
            text += "; " + fault.ToString();
        }
        return text;
    }
};

// One run of the worker's steps against a fresh reader of the scheme that runs the old
// firmware: open, switch to ROM code, then Flash_Update with the faults in place.
class MatrixRun {
  public:
    explicit MatrixRun(const ReaderKind& kind)
        : image_(ShippedImage()), pristine_(image_), reader_(kind.scheme, kOldVersion) {
        reader_.SetExtendedBlock(kind.extendedBlock);
        platform::SetClock(&clock_);
        SetLibrary(sim::BindInProcess(reader_));
        g_pReaderDevice = &device_;
        g_pMainDlg = &dialog_;
        testing_image::InstallImage(image_);
    }
    ~MatrixRun() {
        testing_image::RemoveImage();
        g_pMainDlg = nullptr;
        g_pReaderDevice = nullptr;
        SetLibrary(FailingReaderLibrary());
        platform::SetClock(nullptr);
    }

    // The worker's steps before Flash_Update; false when the worker would stop there. The
    // update watches its reader from the open on, as the worker's does.
    bool Prepare() {
        if (device_.Open() != 1) {
            return false;
        }
        device_.BeginUpdate(image_.data(), static_cast<std::int32_t>(image_.size()));
        return device_.SwitchToRomCode() != 0;
    }

    // With one reader attached, no fault may make it look like another one.
    void EndUpdate(std::ostringstream& broken) {
        if (device_.EndUpdate()) {
            broken << "another reader reported with one attached; ";
        }
    }

    // Runs the update with the scenario's faults and returns what broke, if anything.
    std::string Check(const Scenario& scenario) {
        std::ostringstream broken;
        const Bytes oldFlash = reader_.Flash();
        reader_.SetSeed(scenario.seed);
        auto addFaults = [&] {
            for (const sim::Fault& fault : scenario.faults) {
                reader_.AddFault(fault);
            }
        };
        if (scenario.whilePreparing) {
            addFaults();
        }
        if (!Prepare()) {
            if (!scenario.whilePreparing) {
                return "the reader could not be prepared";
            }
            // The worker gives up before programming: nothing may have been written.
            EndUpdate(broken);
            device_.Close();
            outcome_ = "not prepared";
            if (reader_.Flash() != oldFlash) {
                broken << "flash changed before programming; ";
            }
            CheckSecondUpdate(scenario, broken);
            return broken.str();
        }
        if (!scenario.whilePreparing) {
            if (reader_.State() != CodeState::kRomCode) {
                return "the reader did not switch to ROM code";
            }
            reader_.ClearLog();
            addFaults();
        }
        dialog_.Clear();
        const std::chrono::microseconds start = clock_.Now();

        const int result = Flash_Update(g_nImageLength);
        // Out of reach: the tool lost its handle, or the reader left (unplugged, or away
        // after a reset).
        const bool lost = device_.Handle() == 0 || !reader_.OnBus();
        EndUpdate(broken);
        device_.Close();

        const Bytes flash = reader_.Flash();
        const std::size_t calls = reader_.Log().size();
        if (calls > kMaxCalls || clock_.Now() - start > kMaxTime) {
            broken << "runaway: " << calls << " calls; ";
        }
        if (image_ != pristine_) {
            broken << "shared image changed; ";
        }
        if (result != 0 && result != 1) {
            broken << "result " << result << "; ";
        }
        // Scheme 0's restart after a verified image may fail: the update has succeeded all
        // the same, and the reader starts the image at its next power-on.
        const bool runsImage =
            reader_.State() == CodeState::kFlashCode && flash == pristine_ && reader_.OnBus();
        const bool restartStruck = reader_.Scheme() == 0 && RestartStruck(reader_.Log());
        if (result == 1 && flash != pristine_) {
            broken << "success, but the flash does not hold the image; ";
        } else if (result == 1 && !runsImage && !restartStruck) {
            broken << "success, but the reader does not run the image; ";
        }
        const bool erased =
            std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; });
        outcome_ = result == 1 && runsImage ? "updated"
                   : result == 1            ? "updated, not restarted"
                   : erased                 ? "failed, erased"
                   : lost                   ? "failed, reader out of reach"
                                            : "failed, flash kept";
        // Only an erase that keeps failing may leave a reachable reader unerased (its flash
        // then holds no marker, see below).
        const bool eraseBroken =
            std::any_of(scenario.faults.begin(), scenario.faults.end(), [](const sim::Fault& f) {
                return f.kind == FaultKind::kFail && f.times == 0 && f.operation &&
                       IsErase(*f.operation);
            });
        if (result == 0 && !erased && !lost && flash != oldFlash && !eraseBroken) {
            broken << "failure with a reachable reader whose flash is neither erased nor "
                      "untouched; ";
        }
        // Schemes 1 and 2 write the marker last: no mix of old and new ever boots.
        if (reader_.Scheme() != 0 && reader_.FlashHasValidImage() && flash != pristine_ &&
            flash != oldFlash) {
            broken << "a bootable flash that is neither image; ";
        }
        const bool closeFaulted =
            std::any_of(scenario.faults.begin(), scenario.faults.end(), [](const sim::Fault& f) {
                return f.kind == FaultKind::kFail &&
                       (!f.operation || *f.operation == Operation::QDClose);
            });
        if (!closeFaulted && !reader_.OpenHandles().empty()) {
            broken << "handle left open; ";
        }
        for (int position : dialog_.Progress()) {
            if (position < 20 || position > 100) {
                broken << "progress " << position << "; ";
            }
        }

        CheckSecondUpdate(scenario, broken);
        return broken.str();
    }

    // The fault goes away (the user replugs a reader that stays away); the next update
    // must succeed: the reader is never bricked.
    void CheckSecondUpdate(const Scenario& scenario, std::ostringstream& broken) {
        const bool closeFaulted = CloseFaulted(scenario);
        reader_.ClearFaults();
        reader_.Plug();
        clock_.Sleep(std::chrono::seconds(2));
        if (!reader_.OnBus()) {
            reader_.Unplug();
            reader_.Plug();
        }
        if (!Prepare()) {
            broken << "reader unreachable after the fault; ";
        } else if (Flash_Update(g_nImageLength) != 1 || reader_.State() != CodeState::kFlashCode ||
                   reader_.Flash() != pristine_) {
            broken << "second update failed; ";
        }
        EndUpdate(broken);
        device_.Close();
        if (!closeFaulted && !reader_.OpenHandles().empty()) {
            broken << "handle left open after the second update; ";
        }
    }

    // Whether a fault struck scheme 0's restart or anything after it.
    static bool RestartStruck(const std::vector<sim::Call>& log) {
        const auto restart = std::find_if(log.begin(), log.end(), [](const sim::Call& call) {
            return call.operation == Operation::QDDmResetFlash;
        });
        return std::any_of(restart, log.end(),
                           [](const sim::Call& call) { return !call.fault.empty(); });
    }

    // A failing close leaves the reader's handle open; that is the fault, not the tool.
    static bool CloseFaulted(const Scenario& scenario) {
        return std::any_of(scenario.faults.begin(), scenario.faults.end(), [](const sim::Fault& f) {
            return f.kind == FaultKind::kFail &&
                   (!f.operation || *f.operation == Operation::QDClose);
        });
    }

    // The calls of a fault-free update.
    // The calls of the worker's open and ROM switch.
    std::vector<sim::Call> PreparationLog() {
        EXPECT_TRUE(Prepare());
        return reader_.Log();
    }

    std::vector<sim::Call> CleanLog() {
        EXPECT_TRUE(Prepare());
        reader_.ClearLog();
        EXPECT_EQ(Flash_Update(g_nImageLength), 1);
        return reader_.Log();
    }

    sim::SimulatedReader& Reader() { return reader_; }
    const char* Outcome() const { return outcome_; }

  private:
    Bytes image_;
    Bytes pristine_;
    platform::VirtualClock clock_;
    sim::SimulatedReader reader_;
    CReaderDevice device_;
    testing_sim::RecordingDialog dialog_;
    const char* outcome_ = "";
};

// Every fault at every call of the given update where it can strike.
std::vector<Scenario> FaultsAlong(const std::vector<sim::Call>& log) {
    std::vector<Scenario> scenarios;
    auto add = [&](sim::Fault fault) { scenarios.push_back({{fault}}); };
    std::map<Operation, std::uint32_t> seen;
    std::uint32_t index = 0;
    for (const sim::Call& call : log) {
        ++index;
        const Operation op = call.operation;
        const std::uint32_t n = ++seen[op];
        add(MakeFault(FaultKind::kUnplug, std::nullopt, index));
        add(MakeFault(FaultKind::kFail, op, n, 1));
        add(MakeFault(FaultKind::kFail, op, n, 0));
        if (IsWrite(op)) {
            add(MakeFault(FaultKind::kWriteNothing, op, n, 1));
            add(MakeFault(FaultKind::kWritePartial, op, n, 1, -1));
            add(MakeFault(FaultKind::kWritePartial, op, n, 0, 1));
        }
        if (IsRead(op)) {
            // A bit flipped in this read: the n-th read that covers its address.
            const auto [address, count] = ReadRange(call);
            const std::uint32_t flipped = address + (n * 2654435761u) % count;
            std::uint32_t covering = 0;
            for (std::uint32_t i = 0; i < index; ++i) {
                const sim::Call& earlier = log[i];
                if (IsRead(earlier.operation)) {
                    const auto [a, c] = ReadRange(earlier);
                    covering += flipped >= a && flipped < a + c ? 1 : 0;
                }
            }
            sim::Fault flip = MakeFault(FaultKind::kFlipBit, op, covering, 1);
            flip.address = flipped;
            flip.bit = static_cast<std::uint8_t>(n % 8);
            add(flip);
        }
        if (IsReset(op)) {
            add(MakeFault(FaultKind::kResetResult, op, n, 1, 0));
            add(MakeFault(FaultKind::kResetResult, op, n, 1, 2));
            add(MakeFault(FaultKind::kResetResult, op, n, 0, 2));
            add(MakeFault(FaultKind::kNoComeback, op, n, 1));
            for (std::int64_t opens : {1, 96, 97}) {
                add(MakeFault(FaultKind::kComebackAfterOpens, op, n, 1, opens));
            }
        }
        if (IsStatus(op)) {
            add(MakeFault(FaultKind::kStatusUnreadable, op, n, 1));
            add(MakeFault(FaultKind::kStatusUnreadable, op, n, 0));
        }
        if (IsErase(op)) {
            add(MakeFault(FaultKind::kFail, op, n, 8));  // a whole round of tries
            for (std::uint32_t sector : {0x0000u, 0xF000u, 0x1F000u}) {
                sim::Fault keep = MakeFault(FaultKind::kEraseIncomplete, op, n, 1);
                keep.address = sector;
                add(keep);
            }
        }
    }
    return scenarios;
}

class FaultMatrix : public ::testing::TestWithParam<ReaderKind> {
  protected:
    void Run(const std::vector<Scenario>& scenarios) {
        std::vector<std::string> failures;
        std::map<std::string, int> outcomes;
        for (const Scenario& scenario : scenarios) {
            MatrixRun run(GetParam());
            const std::string broken = run.Check(scenario);
            if (!broken.empty()) {
                failures.push_back(scenario.Describe() + ": " + broken);
            }
            ++outcomes[run.Outcome()];
        }
        RecordProperty("scenarios", static_cast<int>(scenarios.size()));
        std::printf("%s: %zu scenarios:", GetParam().Name().c_str(), scenarios.size());
        for (const auto& [outcome, count] : outcomes) {
            std::printf(" %d %s;", count, outcome.c_str());
        }
        std::printf("\n");
        EXPECT_TRUE(failures.empty())
            << failures.size() << " of " << scenarios.size()
            << " scenarios broke an invariant, e.g.:\n"
            << [&] {
                   std::string text;
                   for (std::size_t i = 0; i < std::min<std::size_t>(failures.size(), 15); ++i) {
                       text += failures[i] + "\n";
                   }
                   return text;
               }();
    }
};

TEST_P(FaultMatrix, EveryFaultAtEveryCallOfAnUpdate) {
    std::vector<sim::Call> log = MatrixRun(GetParam()).CleanLog();
    ASSERT_GT(log.size(), 60u);
    Run(FaultsAlong(log));
}

// The worker's open and switch to ROM code before the update.
TEST_P(FaultMatrix, EveryFaultAtEveryCallOfThePreparation) {
    std::vector<sim::Call> log = MatrixRun(GetParam()).PreparationLog();
    ASSERT_GE(log.size(), 6u);
    std::vector<Scenario> scenarios = FaultsAlong(log);
    for (Scenario& scenario : scenarios) {
        scenario.whilePreparing = true;
    }
    Run(scenarios);
}

// A failing update walks another road (recovery, reopen, final erase): every fault along
// it as well, on top of the block write that keeps failing.
TEST_P(FaultMatrix, EveryFaultAtEveryCallOfAFailingUpdate) {
    const int scheme = GetParam().scheme;
    const Operation write = scheme == 0   ? Operation::QDDmWriteFlashWithRetry
                            : scheme == 1 ? Operation::QDWriteFlash
                                          : Operation::QDWriteFlash2;
    const sim::Fault failing = MakeFault(FaultKind::kFail, write, 3, 0);
    std::vector<sim::Call> log;
    {
        MatrixRun run(GetParam());
        ASSERT_TRUE(run.Prepare());
        run.Reader().ClearLog();
        run.Reader().AddFault(failing);
        EXPECT_EQ(Flash_Update(g_nImageLength), 0);
        log = run.Reader().Log();
    }
    std::vector<Scenario> scenarios = FaultsAlong(log);
    for (Scenario& scenario : scenarios) {
        scenario.faults.insert(scenario.faults.begin(), failing);
    }
    Run(scenarios);
}

// Random failures of any call, reproducible from their seed.
TEST_P(FaultMatrix, RandomFailuresFromASeed) {
    std::vector<Scenario> scenarios;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        sim::Fault fault = MakeFault(FaultKind::kFail, std::nullopt, 1, 0);
        fault.per_mille = static_cast<std::uint32_t>(5 + seed % 4 * 10);
        scenarios.push_back({{fault}, seed});
    }
    Run(scenarios);
}

// Scheme 0 after a verified image: however its restart fails, the result is 1 and the flash
// holds the image (and every invariant of the matrix holds, the next update included).
TEST(FaultMatrixScheme0, RestartFailureAfterAVerifiedImageIsASuccess) {
    const Operation restart = Operation::QDDmResetFlash;
    const std::vector<sim::Fault> faults = {
        MakeFault(FaultKind::kFail, restart, 1, 0),
        MakeFault(FaultKind::kResetResult, restart, 1, 0, 0),
        MakeFault(FaultKind::kResetResult, restart, 1, 0, 2),
        MakeFault(FaultKind::kNoComeback, restart, 1, 1),
        MakeFault(FaultKind::kComebackAfterOpens, restart, 1, 1, 97),
        MakeFault(FaultKind::kUnplug, restart, 1, 1),
    };
    for (const bool extendedBlock : {false, true}) {
        for (const sim::Fault& fault : faults) {
            SCOPED_TRACE(fault.ToString() + (extendedBlock ? ", extended block" : ""));
            MatrixRun run(ReaderKind{0, extendedBlock});
            EXPECT_EQ(run.Check({{fault}}), "");
            EXPECT_STREQ(run.Outcome(), "updated, not restarted");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, FaultMatrix,
                         ::testing::Values(ReaderKind{0, false}, ReaderKind{0, true},
                                           ReaderKind{1, false}, ReaderKind{1, true},
                                           ReaderKind{2, true}),
                         [](const auto& info) { return info.param.Name(); });

}  // namespace
