/*
 * Drives the reader device against a simulated reader and pins down the exact library calls,
 * handle values and waits that result. A test picks a reader with UseReader, may give it faults or
 * another state, acts on device_, and then compares Calls, CallNames or WaitsMs with literal
 * lists. ClearRecords drops what has been recorded so far, so a test that opens the device first
 * can compare only the step it is about. The simulator hands out rising handle numbers: 2 after an
 * open that gave 1 means the device was opened again, and 0 means it holds no handle. The groups
 * build on each other: finding the reader, reading its version, switching it to ROM code, then the
 * reset and reopen that the switch relies on.
 */
#include "reader/reader_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/testing/sim_reader_fixture.h"

namespace {

using sim::CodeState;
using sim::DiskKind;
using sim::FaultKind;
using sim::Operation;
using testing_sim::SimReaderTest;
using Strings = std::vector<std::string>;
using Waits = std::vector<long>;

// The waits of a reset that returns 1 at once, then 2000 ms off the bus, then the reopen.
const Waits kResetAndReopenWaits = {128, 256, 2000, 128};

// The defaults hit the first call of the operation once. A retry test passes first 1 and times 2
// to make two calls in a row fail, and value carries a number that some kinds need, such as the
// result to return.
sim::Fault FaultOn(FaultKind kind, Operation operation, std::uint32_t first = 1,
                   std::uint32_t times = 1, std::int64_t value = 0) {
    return testing_sim::MakeFault(kind, operation, first, times, value);
}

class ReaderDevice : public SimReaderTest {};

// A handle from QDOpenVktUsbStor is accepted as it is: no inquiry and no status read follow,
// unlike the disk path in the next test.
TEST_F(ReaderDevice, VktUsbStorHandleIsTakenWithoutAnyTest) {
    UseReader(2);
    EXPECT_EQ(device_.Open(), 1);
    EXPECT_EQ(device_.Handle(), 1);
    EXPECT_EQ(Calls(), Strings({"QDOpenVktUsbStor(0) = 1"}));

    // A second open releases the first handle before it looks again.
    ClearRecords();
    EXPECT_EQ(device_.Open(), 1);
    EXPECT_EQ(Calls(), Strings({"QDClose(1) = 1", "QDOpenVktUsbStor(0) = 2"}));
    EXPECT_EQ(reader_->OpenHandles(), std::set<QDHANDLE>({2}));
    EXPECT_TRUE(WaitsMs().empty());
}

// Candidates are tried by rising index until one passes both inquiry and status, and each rejected
// one is closed before the next open. The fifth disk is never opened because index 3 is already
// taken. Index 0 yields -1 and uses up no handle number, which is why index 3 gets handle 3.
TEST_F(ReaderDevice, DiskEnumerationSkipsDisksThatAreNotTheReader) {
    UseReader(2).SetDiscovery(false,
                              {DiskKind::kCannotOpen, DiskKind::kInquiryFails, DiskKind::kOtherDisk,
                               DiskKind::kReader, DiskKind::kOtherDisk});
    EXPECT_EQ(device_.Open(), 1);
    EXPECT_EQ(device_.Handle(), 3);
    EXPECT_EQ(Calls(), Strings({
                           "QDOpenVktUsbStor(0) = 0",
                           "QDOpenUsbDisk(0) = -1",  // -1 is never closed
                           "QDInquiry(-1, 36) = 0",
                           "QDOpenUsbDisk(1) = 1",
                           "QDInquiry(1, 36) = 0",
                           "QDClose(1) = 1",
                           "QDOpenUsbDisk(2) = 2",
                           "QDInquiry(2, 36) = 1",  // another device's inquiry data
                           "QDClose(2) = 1",
                           "QDOpenUsbDisk(3) = 3",
                           "QDInquiry(3, 36) = 1",
                           "QDReadStatus(3, 16) = 1",
                       }));
    EXPECT_EQ(reader_->OpenHandles(), std::set<QDHANDLE>({3}));
    EXPECT_TRUE(WaitsMs().empty()) << "no delay between candidates";
}

// Only a result of 0 from QDOpenUsbDisk ends the list. The disk that cannot be opened comes last
// here, at index 2, and the search still goes on to index 3, so -1 means a bad candidate and not
// the end.
TEST_F(ReaderDevice, DiskEnumerationWithoutTheReaderEndsClosedAtTheListsEnd) {
    UseReader(2).SetDiscovery(
        false, {DiskKind::kOtherDisk, DiskKind::kInquiryFails, DiskKind::kCannotOpen});
    EXPECT_EQ(device_.Open(), 0);
    EXPECT_EQ(device_.Handle(), 0);
    EXPECT_TRUE(reader_->OpenHandles().empty());
    EXPECT_EQ(Calls().back(), "QDOpenUsbDisk(3) = 0");

    // A reader whose status cannot be read is not taken either.
    reader_->SetDiscovery(false, {DiskKind::kReader});
    // This disk passes the inquiry and fails only at the status read, so its handle 3 must be
    // closed before index 1 is tried. The number is 3 because the two disks opened above used 1
    // and 2.
    reader_->AddFault(FaultOn(FaultKind::kStatusUnreadable, Operation::QDReadStatus));
    ClearRecords();
    EXPECT_EQ(device_.Open(), 0);
    EXPECT_EQ(Calls(),
              Strings({"QDOpenVktUsbStor(0) = 0", "QDOpenUsbDisk(0) = 3", "QDInquiry(3, 36) = 1",
                       "QDReadStatus(3, 16) = 0", "QDClose(3) = 1", "QDOpenUsbDisk(1) = 0"}));
}

TEST_F(ReaderDevice, UnpluggedReaderIsNotFound) {
    UseReader(2).Unplug();
    EXPECT_EQ(device_.Open(), 0);
    EXPECT_EQ(device_.Handle(), 0);
    EXPECT_EQ(Calls(), Strings({"QDOpenVktUsbStor(0) = 0", "QDOpenUsbDisk(0) = 0"}));
}

// Close makes a library call only while a handle is held. It also sets the handle to 0, so the
// second Close in a row adds no call to the log.
TEST_F(ReaderDevice, CloseNeverPassesNoHandleToTheLibrary) {
    UseReader(2);
    device_.Close();
    EXPECT_TRUE(Calls().empty());
    ASSERT_EQ(device_.Open(), 1);
    device_.Close();
    device_.Close();
    EXPECT_EQ(device_.Handle(), 0);
    EXPECT_EQ(Calls(), Strings({"QDOpenVktUsbStor(0) = 1", "QDClose(1) = 1"}));
}

// ReadFirmwareVersion is complete in itself: it opens the reader, reads the status and closes
// again, so a successful read leaves handle 0. The scheme 2 reader has the extended block, hence
// the added QDPpStatus.
TEST_F(ReaderDevice, VersionComesFromStatusBytesSevenAndEight) {
    UseReader(2, 0x1148);
    EXPECT_EQ(device_.ReadFirmwareVersion(), 0x1148);
    EXPECT_EQ(Calls(), Strings({"QDOpenVktUsbStor(0) = 1", "QDReadStatus(1, 16) = 1",
                                "QDPpStatus(1, 32) = 1", "QDClose(1) = 1"}));
    EXPECT_EQ(device_.Handle(), 0);

    // Without the extended block only the status block is read.
    UseReader(1, 0x0987);
    EXPECT_EQ(device_.ReadFirmwareVersion(), 0x0987);
    EXPECT_EQ(CallNames(), Strings({"QDOpenVktUsbStor", "QDReadStatus", "QDClose"}));
}

// A failed read returns at once without closing, so the one handle stays open until the caller
// closes it. This holds whichever of the two status calls fails.
TEST_F(ReaderDevice, UnreadableStatusGivesFFFFAndLeavesTheHandleToTheNextClose) {
    for (Operation failing : {Operation::QDReadStatus, Operation::QDPpStatus}) {
        SCOPED_TRACE(std::string(sim::OperationName(failing)));
        UseReader(2, 0x1148).AddFault(FaultOn(FaultKind::kStatusUnreadable, failing));
        device_.Close();
        ClearRecords();
        EXPECT_EQ(device_.ReadFirmwareVersion(), kUnreadableVersion);
        EXPECT_NE(CallNames().back(), "QDClose");
        EXPECT_EQ(reader_->OpenHandles().size(), 1u);
        device_.Close();
        EXPECT_TRUE(reader_->OpenHandles().empty());
    }
    // With no reader to open the result is the same value, so a caller cannot tell an absent
    // reader from one whose status is unreadable.
    UseReader(2).Unplug();
    device_.Close();
    EXPECT_EQ(device_.ReadFirmwareVersion(), kUnreadableVersion);
}

// --- SwitchToRomCode --------------------------------------------------------------------

struct SwitchCase {
    const char* name;
    int scheme;
    bool extendedBlock;
    CodeState before;
    Strings calls;  // after the open
    // Decides the expected handle and waits: true means handle 2 and the full reset waits, false
    // means handle 1 kept and no wait at all.
    bool resets;
};

// GoogleTest finds this overload through the type's namespace and prints the name in failure
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const SwitchCase& c, std::ostream* out) {
    *out << c.name;
}

class SwitchToRomCode : public SimReaderTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchToRomCode, ResetsOnlyAReaderThatRunsItsFlashCode) {
    const SwitchCase& c = GetParam();
    sim::SimulatedReader& reader = UseReader(c.scheme);
    // Set apart from the scheme, so that a case can pair scheme 1 with an extended block.
    reader.SetExtendedBlock(c.extendedBlock);
    reader.SetState(c.before);
    ASSERT_EQ(device_.Open(), 1);
    ClearRecords();

    EXPECT_NE(device_.SwitchToRomCode(), 0);
    EXPECT_EQ(CallNames(), c.calls);
    EXPECT_EQ(reader.State(), CodeState::kRomCode);
    // The reset costs the device its first handle and the reopen brings the second one. A reader
    // already in ROM code is left alone and keeps handle 1.
    EXPECT_EQ(device_.Handle(), c.resets ? 2 : 1);
    EXPECT_EQ(reader.OpenHandles(), std::set<QDHANDLE>({device_.Handle()}));
    EXPECT_EQ(WaitsMs(), c.resets ? kResetAndReopenWaits : Waits{});
}

// The common tail of every case that resets. One open is enough here because the simulated reader
// is back by the first try.
const Strings kResetAndReopen = {"QDResetRom", "QDClose", "QDOpenVktUsbStor"};

Strings Concat(std::initializer_list<Strings> parts) {
    Strings all;
    for (const Strings& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The rows follow one pattern. A reader in ROM code is left after the first round of status calls,
// with QDDmGetPID added for scheme 0. One in flash code has its status read a second time, then
// has the register read and written unless it is scheme 2, and then goes through the common tail.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchToRomCode,
    ::testing::Values(
        // The extended block says whether flash code runs; scheme 2 needs no register.
        SwitchCase{
            "Scheme2InFlashCode", 2, true, CodeState::kFlashCode,
            Concat({{"QDReadStatus", "QDPpStatus", "QDReadStatus", "QDPpStatus"}, kResetAndReopen}),
            true},
        SwitchCase{"Scheme2InRomCode",
                   2,
                   true,
                   CodeState::kRomCode,
                   {"QDReadStatus", "QDPpStatus"},
                   false},
        // Without the register write this reader would come back in its flash code.
        SwitchCase{"ExtendedBlockWithoutScheme2Bit", 1, true, CodeState::kFlashCode,
                   Concat({{"QDReadStatus", "QDPpStatus", "QDReadStatus", "QDPpStatus", "QDReadMem",
                            "QDWriteMem"},
                           kResetAndReopen}),
                   true},
        // Product ID valid in the status block: no QDDmGetPID.
        SwitchCase{
            "Scheme1InFlashCode", 1, false, CodeState::kFlashCode,
            Concat({{"QDReadStatus", "QDReadStatus", "QDReadMem", "QDWriteMem"}, kResetAndReopen}),
            true},
        SwitchCase{"Scheme1InRomCode", 1, false, CodeState::kRomCode, {"QDReadStatus"}, false},
        SwitchCase{
            "Scheme0InFlashCode", 0, false, CodeState::kFlashCode,
            Concat({{"QDReadStatus", "QDDmGetPID", "QDReadStatus", "QDReadMem", "QDWriteMem"},
                    kResetAndReopen}),
            true},
        SwitchCase{"Scheme0InRomCode",
                   0,
                   false,
                   CodeState::kRomCode,
                   {"QDReadStatus", "QDDmGetPID"},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderDevice, RomSwitchClearsRegisterBitZeroAndReopens) {
    sim::SimulatedReader& reader = UseReader(1);
    reader.SetExtendedBlock(true);
    // 0xA5 has bit 0 set among a mix of other bits, so the expected 0xA4 shows both that bit 0 is
    // cleared and that the other seven are written back as they were read.
    reader.SetRegister(0xA5);
    ASSERT_EQ(device_.Open(), 1);
    ClearRecords();

    EXPECT_EQ(device_.SwitchToRomCode(), 1);
    EXPECT_EQ(Calls(), Strings({
                           "QDReadStatus(1, 16) = 1",
                           "QDPpStatus(1, 32) = 1",
                           "QDReadStatus(1, 16) = 1",
                           "QDPpStatus(1, 32) = 1",
                           "QDReadMem(1, 65082, 1, 1) = 1",
                           "QDWriteMem(1, 65082, 1, 1) = 1",
                           "QDResetRom(1, 16) = 1",
                           "QDClose(1) = 0",  // the reset took the handle with it
                           "QDOpenVktUsbStor(0) = 2",
                       }));
    // Entry 5 of the log, counted from 0, is the QDWriteMem call. Its data are checked here
    // because the text form of a call shows only the numbers.
    EXPECT_EQ(reader.Log()[5].data, std::vector<std::uint8_t>({0xA4}));
    EXPECT_EQ(reader.State(), CodeState::kRomCode);
}

TEST_F(ReaderDevice, RomSwitchPassesTheStatusProductIdToDmGetPid) {
    // A scheme-0 reader leaves bytes 2-3 zero; the variable is pre-set from them.
    UseReader(0).SetState(CodeState::kRomCode);
    ASSERT_EQ(device_.Open(), 1);
    ClearRecords();
    // The reader runs its ROM code already, so the switch succeeds with these two calls and no
    // reset.
    EXPECT_EQ(device_.SwitchToRomCode(), 1);
    EXPECT_EQ(Calls(), Strings({"QDReadStatus(1, 16) = 1", "QDDmGetPID(1, 0) = 1"}));
}

// The switch can fail at either end. If the status cannot be read, nothing is reset and the reader
// stays in its flash code; if the reader does not return after the reset, the device ends without
// a handle.
TEST_F(ReaderDevice, RomSwitchFailsWithoutAReadableStatusOrAComeback) {
    UseReader(2).AddFault(FaultOn(FaultKind::kStatusUnreadable, Operation::QDPpStatus));
    ASSERT_EQ(device_.Open(), 1);
    EXPECT_EQ(device_.SwitchToRomCode(), 0);
    EXPECT_EQ(reader_->State(), CodeState::kFlashCode);
    const Strings names = CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDResetRom"), 0);

    UseReader(2).AddFault(FaultOn(FaultKind::kNoComeback, Operation::QDResetRom));
    ASSERT_EQ(device_.Open(), 1);
    EXPECT_EQ(device_.SwitchToRomCode(), 0);
    EXPECT_EQ(device_.Handle(), 0);
}

// --- Reset and ResetAndReopen -----------------------------------------------------------

struct ResetKindCase {
    std::uint8_t kind;
    const char* call;
};

class ResetKinds : public SimReaderTest, public ::testing::WithParamInterface<ResetKindCase> {};

// The first result of 1 ends the attempts, so no 128 ms retry wait appears, only the closing 256
// ms. QDClose is still called, though it returns 0 because the reset has already ended the handle,
// and the device then holds none.
TEST_P(ResetKinds, EachKindMakesItsCallAndOneSuccessEndsTheAttempts) {
    UseReader(2);
    ASSERT_EQ(device_.Open(), 1);
    ClearRecords();
    EXPECT_EQ(device_.Reset(GetParam().kind), 1);
    EXPECT_EQ(Calls(), Strings({GetParam().call, "QDClose(1) = 0"}));
    EXPECT_EQ(device_.Handle(), 0);
    EXPECT_EQ(WaitsMs(), Waits({256}));
}

// The two flash code kinds share QDRst2FlashCode and differ only in its last argument; the other
// four each have an operation of their own.
INSTANTIATE_TEST_SUITE_P(
    Table, ResetKinds,
    ::testing::Values(ResetKindCase{RESET_SW, "QDSwReset(1, 16) = 1"},
                      ResetKindCase{RESET_ROM, "QDResetRom(1, 16) = 1"},
                      ResetKindCase{RESET_DM_ROM, "QDDmResetRom(1) = 1"},
                      ResetKindCase{RESET_DM_FLASH, "QDDmResetFlash(1) = 1"},
                      ResetKindCase{RESET_FLASH_CODE0, "QDRst2FlashCode(1, 0) = 1"},
                      ResetKindCase{RESET_FLASH_CODE1, "QDRst2FlashCode(1, 1) = 1"}));

// An unknown kind counts as a failed attempt. Eight attempts wait 128 ms each and 256 ms follow,
// 1280 ms in all, and the handle stays open since nothing was reset.
TEST_F(ReaderDevice, ResetKindOutsideTheTableCallsNothingAndWaitsEveryAttempt) {
    UseReader(2);
    ASSERT_EQ(device_.Open(), 1);
    for (std::uint8_t kind : {0x02, 0x10, 0x20, 0x23, 0xFF}) {
        ClearRecords();
        EXPECT_EQ(device_.Reset(kind), 0);
        EXPECT_TRUE(Calls().empty());
        EXPECT_EQ(WaitsMs(), Waits({128, 128, 128, 128, 128, 128, 128, 128, 256}));
        EXPECT_EQ(device_.Handle(), 1);
    }
    // And ResetAndReopen then does not try to reopen.
    ClearRecords();
    EXPECT_EQ(device_.ResetAndReopen(0x7F), 0);
    EXPECT_TRUE(Calls().empty());
    // Around the nine waits of the failed Reset stand one of 128 ms before and one of 128 ms
    // after. The 2000 ms wait is left out because no reset took place.
    EXPECT_EQ(WaitsMs(), Waits({128, 128, 128, 128, 128, 128, 128, 128, 128, 256, 128}));
}

// The fault makes the first two calls return 0. Each costs one 128 ms wait and keeps handle 1, so
// the third attempt still reaches the reader and succeeds.
TEST_F(ReaderDevice, FailedResetsAreRetriedAfter128Ms) {
    UseReader(2).AddFault(FaultOn(FaultKind::kFail, Operation::QDResetRom, 1, 2));
    ASSERT_EQ(device_.Open(), 1);
    ClearRecords();
    EXPECT_EQ(device_.Reset(RESET_ROM), 1);
    EXPECT_EQ(Calls(), Strings({"QDResetRom(1, 16) = 0", "QDResetRom(1, 16) = 0",
                                "QDResetRom(1, 16) = 1", "QDClose(1) = 0"}));
    EXPECT_EQ(WaitsMs(), Waits({128, 128, 256}));
}

// Only 1 counts as success, but any result other than 0 makes the device give up its handle. The
// result 2 therefore closes handle 1 and the loop goes on: one attempt on handle 1 and seven on
// handle 0 make up the eight.
TEST_F(ReaderDevice, ResetWithAnotherNonzeroResultGoesOnWithNoHandle) {
    // The reader left the bus, so the later attempts run on handle 0 and fail.
    UseReader(2).AddFault(FaultOn(FaultKind::kResetResult, Operation::QDResetRom, 1, 1, 2));
    ASSERT_EQ(device_.Open(), 1);
    ClearRecords();
    EXPECT_EQ(device_.Reset(RESET_ROM), 0);
    Strings expected = {"QDResetRom(1, 16) = 2", "QDClose(1) = 0"};
    expected.insert(expected.end(), 7, "QDResetRom(0, 16) = 0");
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(WaitsMs(), Waits({128, 128, 128, 128, 128, 128, 128, 128, 256}));
    EXPECT_EQ(device_.Handle(), 0);
}

TEST_F(ReaderDevice, ResetAndReopenWaitsThenFindsTheReaderAgain) {
    UseReader(2);
    ASSERT_EQ(device_.Open(), 1);
    ClearRecords();
    EXPECT_EQ(device_.ResetAndReopen(RESET_FLASH_CODE1), 1);
    EXPECT_EQ(Calls(),
              Strings({"QDRst2FlashCode(1, 1) = 1", "QDClose(1) = 0", "QDOpenVktUsbStor(0) = 2"}));
    EXPECT_EQ(WaitsMs(), kResetAndReopenWaits);
    EXPECT_EQ(device_.Handle(), 2);
}

// How many open calls the reader needs after the reset before it answers, and what ResetAndReopen
// must then return.
struct ComebackCase {
    std::int64_t opensNeeded;  // 0: never comes back
    int expected;
};

class ResetAndReopenComeback : public SimReaderTest,
                               public ::testing::WithParamInterface<ComebackCase> {};

TEST_P(ResetAndReopenComeback, TriesToOpen96TimesWithoutWaiting) {
    const ComebackCase& c = GetParam();
    sim::SimulatedReader& reader = UseReader(2);
    reader.AddFault(c.opensNeeded == 0 ? FaultOn(FaultKind::kNoComeback, Operation::QDRst2FlashCode)
                                       : FaultOn(FaultKind::kComebackAfterOpens,
                                                 Operation::QDRst2FlashCode, 1, 1, c.opensNeeded));
    // This open comes before the reset and is cleared from the records, so the count below holds
    // only the tries to reopen.
    ASSERT_EQ(device_.Open(), 1);
    ClearRecords();

    EXPECT_EQ(device_.ResetAndReopen(RESET_FLASH_CODE1), c.expected);
    const Strings names = CallNames();
    const auto opens = std::count(names.begin(), names.end(), "QDOpenVktUsbStor");
    // A success stops at the open that worked, so 95 needed means 95 made; a failure uses up all
    // 96.
    EXPECT_EQ(opens, c.expected == 1 ? c.opensNeeded : 96);
    // The waits are the same however many opens it takes: the tries follow each other without a
    // pause.
    EXPECT_EQ(WaitsMs(), kResetAndReopenWaits);
    EXPECT_EQ(device_.Handle() != 0, c.expected == 1);
}

// The cases lie around the limit: 96 is the last count that still succeeds, and 97 needs one try
// more than there are.
INSTANTIATE_TEST_SUITE_P(Cases, ResetAndReopenComeback,
                         ::testing::Values(ComebackCase{0, 0}, ComebackCase{1, 1},
                                           ComebackCase{95, 1}, ComebackCase{96, 1},
                                           ComebackCase{97, 0}));

// Needs no simulated reader, only the global pointer, which must be null after the first release
// and stay null through the second.
TEST(ReaderDeviceRelease, ReleaseFreesTheObjectOnceWithoutCallingTheLibrary) {
    g_pReaderDevice = new CReaderDevice;
    ReleaseReaderDevice();
    EXPECT_EQ(g_pReaderDevice, nullptr);
    ReleaseReaderDevice();  // a second release does nothing
    EXPECT_EQ(g_pReaderDevice, nullptr);
}

}  // namespace
