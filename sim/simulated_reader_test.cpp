/*
 * Drives the simulated reader through its QD calls and checks the results against its flash, code
 * state, log and counters. The fixture installs a virtual clock as the platform clock, so Wait
 * moves simulated time, and its helpers open a handle or read with success already expected. Most
 * tests follow one path: build a reader with a scheme and a version, switch it to ROM code if
 * flash is to be written, open a handle, make calls and inspect the outcome. Two parameterized
 * suites run one body over a table of status blocks and of resets. The last tests give the reader
 * a flash source that records its reads, or reach it through the in-process library binding.
 */
#include "sim/simulated_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "firmware/image_generator.h"
#include "platform/clock.h"
#include "reader/reader_library.h"

namespace sim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Every test runs on a virtual clock, so comebacks after resets are instant.
class SimTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetClock(&clock_); }
    // Uninstalls the clock, so that the platform keeps no pointer into a fixture that is about to
    // be destroyed.
    void TearDown() override { platform::SetClock(nullptr); }

    // Gives 0 when the reader is not to be found or its handle table is full, which is why tests
    // compare the result with 0 to tell presence from absence.
    QDHANDLE Open(SimulatedReader& reader) {
        uint32_t index = 0;
        return reader.QDOpenVktUsbStor(&index);
    }
    void Wait(milliseconds time) { clock_.Sleep(time); }

    static std::vector<std::uint8_t> Status(SimulatedReader& reader, QDHANDLE handle) {
        // The 0xEE filler shows up a byte the call failed to write, which a zeroed buffer would
        // hide.
        std::vector<std::uint8_t> status(16, 0xEE);
        // This has to be EXPECT: a fatal ASSERT does not compile in a function that returns a
        // value. After a failure the test goes on with what the buffer holds.
        EXPECT_EQ(reader.QDReadStatus(handle, status.data(), 16), 1);
        return status;
    }
    static std::vector<std::uint8_t> Extended(SimulatedReader& reader, QDHANDLE handle) {
        std::vector<std::uint8_t> extended(32, 0xEE);
        EXPECT_EQ(reader.QDPpStatus(handle, extended.data(), 32), 1);
        return extended;
    }
    static std::vector<std::uint8_t> Read(SimulatedReader& reader, QDHANDLE handle,
                                          std::uint32_t address, std::uint32_t count) {
        std::vector<std::uint8_t> buffer(count, 0);
        EXPECT_EQ(reader.QDReadFlash2(handle, address, count, buffer.data(), count), 1);
        return buffer;
    }

    platform::VirtualClock clock_;
};

// --- Flash -------------------------------------------------------------------------------

TEST_F(SimTest, FlashBehavesAsNorAndIsProgrammableOnlyInRomCode) {
    // No state is set here, and the reader starts in flash code, which the two refused calls below
    // depend on.
    SimulatedReader reader(2, 0x1140);
    QDHANDLE handle = Open(reader);
    const std::uint8_t data[4] = {0x0F, 0xF0, 0x00, 0xFF};
    // Flash code refuses to erase or write.
    EXPECT_EQ(reader.QDEraseFlash2(handle, 1, 0), 0);
    EXPECT_EQ(reader.QDWriteFlash2(handle, 0, 4, data, 4), 0);
    // A result of 0 alone would not prove that nothing happened, so the whole flash is compared
    // with the image the constructor generates for this version.
    EXPECT_EQ(reader.Flash(), firmware::GenerateFirmwareImage(0x1140));

    // The handle opened in flash code stays usable, since setting the state directly is not a
    // reset.
    reader.SetState(CodeState::kRomCode);
    ASSERT_EQ(reader.QDEraseFlash2(handle, 1, 0), 1);
    const auto erased = reader.Flash();
    EXPECT_TRUE(
        std::all_of(erased.begin(), erased.end(), [](std::uint8_t b) { return b == 0xFF; }));
    ASSERT_EQ(reader.QDWriteFlash2(handle, 0x100, 4, data, 4), 1);
    EXPECT_EQ(Read(reader, handle, 0x100, 4), std::vector<std::uint8_t>({0x0F, 0xF0, 0x00, 0xFF}));
    // Writing over unerased data can only clear bits: new = old AND data.
    const std::uint8_t over[4] = {0xF0, 0xF0, 0xFF, 0x3C};
    // Byte by byte: 0x0F AND 0xF0 is 0x00, 0xF0 AND 0xF0 is 0xF0, 0x00 AND 0xFF stays 0x00, and
    // 0xFF AND 0x3C is 0x3C. The other write call is used here, which shows that both act on the
    // same flash.
    ASSERT_EQ(reader.QDWriteFlash(handle, 0x100, 4, over, 4), 1);
    EXPECT_EQ(Read(reader, handle, 0x100, 4), std::vector<std::uint8_t>({0x00, 0xF0, 0x00, 0x3C}));
}

TEST_F(SimTest, FlashCallsOutsideTheFlashOrLargerThanABlockFail) {
    SimulatedReader reader(1, 0x1140);
    reader.SetState(CodeState::kRomCode);
    QDHANDLE handle = Open(reader);
    std::vector<std::uint8_t> buffer(8192, 0);
    struct Case {
        std::uint32_t address, count, size;
    };
    // The cases are one byte more than a 4096-byte block, a range that runs 4 bytes past the end,
    // a count of zero, a buffer smaller than the count, and an address where 0xFFFFFFF0 + 32 wraps
    // to 0x10 in 32 bits and would pass a check made on the wrapped sum.
    for (const Case& c : {Case{0, 4097, 4097}, Case{kFlashSize - 4, 8, 8}, Case{0, 0, 0},
                          Case{0, 16, 8}, Case{0xFFFFFFF0u, 32, 32}}) {
        SCOPED_TRACE(testing::Message() << c.address << " " << c.count << " " << c.size);
        EXPECT_EQ(reader.QDWriteFlash(handle, c.address, c.count, buffer.data(), c.size), 0);
        EXPECT_EQ(reader.QDReadFlash(handle, c.address, c.count, buffer.data(), c.size), 0);
    }
    // The last block ends exactly at the end of the flash and must be accepted, so the bound is
    // inclusive of kFlashSize.
    EXPECT_EQ(reader.QDReadFlash(handle, kFlashSize - 4096, 4096, buffer.data(), 4096), 1);
    EXPECT_EQ(reader.QDEraseFlash(handle, 0), 0) << "only mode 1 erases";
    EXPECT_EQ(reader.QDEraseFlash2(handle, 2, 0), 0);
}

TEST_F(SimTest, SchemeZeroPacketsWriteAndVerifyBlockByBlock) {
    SimulatedReader reader(0, 0x1140);
    reader.SetState(CodeState::kRomCode);
    QDHANDLE handle = Open(reader);
    ASSERT_EQ(reader.QDDmEraseFlash(handle), 1);
    // One sequence byte followed by up to 4096 bytes of data, hence 4097 for a full block.
    std::vector<std::uint8_t> packet(4097);
    auto make = [&](std::uint8_t sequence, std::uint8_t fill) {
        packet[0] = sequence;
        std::fill(packet.begin() + 1, packet.end(), fill);
    };
    make(0, 0x11);
    ASSERT_EQ(reader.QDDmWriteFlashWithRetry(handle, packet.data(), 4097), 1);
    // The refused packet does not advance the sequence: packet 1 is still the one expected next,
    // and it lands in the second block.
    make(2, 0x22);
    EXPECT_EQ(reader.QDDmWriteFlashWithRetry(handle, packet.data(), 4097), 0) << "out of order";
    make(1, 0x22);
    // A short last packet: 101 bytes are the sequence byte and 100 of data, which fill offsets
    // 4096 to 4195 and leave 4196 erased.
    ASSERT_EQ(reader.QDDmWriteFlashWithRetry(handle, packet.data(), 101), 1);
    const auto flash = reader.Flash();
    EXPECT_EQ(flash[0], 0x11);
    EXPECT_EQ(flash[4095], 0x11);
    EXPECT_EQ(flash[4096], 0x22);
    EXPECT_EQ(flash[4096 + 99], 0x22);
    EXPECT_EQ(flash[4096 + 100], 0xFF);

    // The verify pass starts again at sequence 0 and compares block by block.
    make(0, 0x11);
    EXPECT_EQ(reader.QDDmVerifyFlashWithRetry(handle, packet.data(), 4097), 1);
    // One data value differs from the flash, so the compare fails. The sequence stays where it
    // was, and the correct packet 1 passes right after.
    make(1, 0x23);
    EXPECT_EQ(reader.QDDmVerifyFlashWithRetry(handle, packet.data(), 101), 0);
    make(1, 0x22);
    EXPECT_EQ(reader.QDDmVerifyFlashWithRetry(handle, packet.data(), 101), 1);
    // Sequence 0 is accepted although packet 1 came last, because it takes the pass back to the
    // first block.
    make(0, 0x11);
    EXPECT_EQ(reader.QDDmVerifyFlashWithRetry(handle, packet.data(), 4097), 1) << "restart";
}

// --- Status blocks -----------------------------------------------------------------------

struct StatusCase {
    int scheme;
    bool extended;
    CodeState state;
    // The expected bytes, named by their place in the status block or the extended block. The two
    // ext values are compared only when byte15 has bit 0x80, so rows without it hold 0 there.
    std::uint8_t pidHigh, pidLow, byte14, byte15, ext21, ext29;
};

class StatusBits : public SimTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusBits, MatchSchemeAndCodeState) {
    const StatusCase& c = GetParam();
    SimulatedReader reader(c.scheme, 0x1148);
    reader.SetExtendedBlock(c.extended);
    reader.SetState(c.state);
    QDHANDLE handle = Open(reader);
    const auto status = Status(reader, handle);
    EXPECT_EQ(status[2], c.pidHigh);
    EXPECT_EQ(status[3], c.pidLow);
    const bool rom = c.state == CodeState::kRomCode;
    // The version 0x1148 is split into its high byte at 7 and its low byte at 8. ROM code reports
    // zeros in both places, whatever version the flash holds.
    EXPECT_EQ(status[7], rom ? 0x00 : 0x11);
    EXPECT_EQ(status[8], rom ? 0x00 : 0x48);
    EXPECT_EQ(status[14], c.byte14);
    EXPECT_EQ(status[15], c.byte15);
    // Bit 0x80 of byte 15 announces the extended block. Without it the extended status call has to
    // fail, not return a block of zeros.
    if (c.byte15 & 0x80) {
        const auto extended = Extended(reader, handle);
        EXPECT_EQ(extended[21], c.ext21);
        EXPECT_EQ(extended[29], c.ext29);
    } else {
        std::uint8_t extended[32];
        EXPECT_EQ(reader.QDPpStatus(handle, extended, 32), 0);
    }
    // Starts from a value that neither code state reports, so a call that returned 1 without
    // storing the PID would be noticed. Scheme 0 must answer here too, although its status bytes 2
    // and 3 are 0.
    uint32_t pid = 0x1234;
    EXPECT_EQ(reader.QDDmGetPID(handle, &pid), 1);
    EXPECT_EQ(pid, rom ? 0x0105u : kFlashProductId);
}

// In these rows the PID bytes and byte 14 are filled in for schemes 1 and 2 and are zero for
// scheme 0. Extended byte 21 is 0x40 in flash code and 0x00 in ROM code, while byte 29 depends on
// the scheme: 0x42 for scheme 2 and 0x40 for the others.
INSTANTIATE_TEST_SUITE_P(
    Schemes, StatusBits,
    ::testing::Values(
        StatusCase{2, true, CodeState::kFlashCode, 0x01, 0x20, 0x01, 0x80, 0x40, 0x42},
        StatusCase{2, true, CodeState::kRomCode, 0x01, 0x05, 0x01, 0x80, 0x00, 0x42},
        StatusCase{1, false, CodeState::kFlashCode, 0x01, 0x20, 0x01, 0x00, 0, 0},
        StatusCase{1, false, CodeState::kRomCode, 0x01, 0x05, 0x01, 0x00, 0, 0},
        StatusCase{1, true, CodeState::kFlashCode, 0x01, 0x20, 0x01, 0x80, 0x40, 0x40},
        StatusCase{0, false, CodeState::kFlashCode, 0x00, 0x00, 0x00, 0x00, 0, 0},
        StatusCase{0, true, CodeState::kRomCode, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40}));

// --- Discovery ---------------------------------------------------------------------------

TEST_F(SimTest, UsbDiskEnumerationShowsOtherDisksAndTheReader) {
    SimulatedReader reader;
    // With false here the direct open finds nothing, and the reader can be reached only as the
    // disk at index 3.
    reader.SetDiscovery(false, {DiskKind::kCannotOpen, DiskKind::kOtherDisk,
                                DiskKind::kInquiryFails, DiskKind::kReader});
    EXPECT_EQ(Open(reader), 0);
    std::vector<QDHANDLE> handles;
    std::vector<std::int32_t> inquiries;
    std::vector<std::vector<std::uint8_t>> data;
    for (uint32_t index = 0;; ++index) {
        QDHANDLE handle = reader.QDOpenUsbDisk(&index);
        handles.push_back(handle);
        // 0 ends the enumeration, while -1 says only that the disk at this index cannot be opened.
        // A caller that stopped at -1 would miss the reader, which comes last.
        if (handle == 0) {
            break;
        }
        std::vector<std::uint8_t> inquiry(36, 0);
        // The -9 records that no inquiry was made, and the untouched buffer is stored all the
        // same, so both vectors stay indexed by disk.
        inquiries.push_back(handle == -1 ? -9 : reader.QDInquiry(handle, inquiry.data(), 36));
        data.push_back(inquiry);
    }
    ASSERT_EQ(handles.size(), 5u);
    EXPECT_EQ(handles[0], -1);
    EXPECT_EQ(handles[4], 0);
    EXPECT_EQ(inquiries, (std::vector<std::int32_t>{-9, 1, 0, 1}));
    // Needs all bits of 0x0D in byte 1 and at least one of the two low bits in byte 5. A byte 1 of
    // 0x0F would do, for instance, while 0x09 would not, since bit 2 is missing.
    auto passes = [](const std::vector<std::uint8_t>& d) {
        return (d[1] & 0x0D) == 0x0D && (d[5] & 0x03) != 0;
    };
    EXPECT_FALSE(passes(data[1]));
    EXPECT_TRUE(passes(data[3]));
    std::uint8_t status[16];
    EXPECT_EQ(reader.QDReadStatus(handles[1], status, 16), 0) << "another disk has no status";
    EXPECT_EQ(reader.QDReadStatus(handles[3], status, 16), 1);

    // Unplugged, the reader drops out of the enumeration.
    reader.Unplug();
    // Index 3 was the reader's own place, with no disk behind it, so the list now ends there.
    uint32_t index = 3;
    EXPECT_EQ(reader.QDOpenUsbDisk(&index), 0);
}

// --- Resets ------------------------------------------------------------------------------

struct ResetCase {
    const char* name;
    Operation operation;
    // False removes the marker from the flash before the reset, so that the image no longer counts
    // as complete.
    bool validImage;
    CodeState after;
};

class Resets : public SimTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(Resets, LeaveTheBusAndComeBackInTheStateTheKindImplies) {
    const ResetCase& c = GetParam();
    SimulatedReader reader(2, 0x1140);
    reader.SetState(CodeState::kRomCode);
    if (!c.validImage) {
        auto flash = reader.Flash();
        // Erasing this one byte is enough to make the image invalid; the rest of the generated
        // image stays in place.
        flash[firmware::kMarkerOffset] = 0xFF;  // the marker is written last: missing here
        reader.SetFlash(flash);
    }
    QDHANDLE handle = Open(reader);
    std::uint8_t buffer[16] = {};
    std::int32_t result = 0;
    switch (c.operation) {
        case Operation::QDSwReset:
            result = reader.QDSwReset(handle, buffer, 16);
            break;
        case Operation::QDResetRom:
            result = reader.QDResetRom(handle, buffer, 16);
            break;
        case Operation::QDDmResetRom:
            result = reader.QDDmResetRom(handle);
            break;
        case Operation::QDDmResetFlash:
            result = reader.QDDmResetFlash(handle);
            break;
        // Takes the one remaining operation of the table, QDRst2FlashCode. A new kind of reset
        // needs its own case, or it would silently be run as this one.
        default:
            result = reader.QDRst2FlashCode(handle, 1);
            break;
    }
    ASSERT_EQ(result, 1);
    // The handle is dead from the moment of the reset, not from the comeback: status and close
    // both return 0 for it, and a new open is needed later.
    EXPECT_EQ(reader.QDReadStatus(handle, buffer, 16), 0) << "the handle died";
    EXPECT_EQ(reader.QDClose(handle), 0);
    EXPECT_EQ(reader.QDReadStatus(0, buffer, 16), 0);
    // The comeback takes 1500 ms. One millisecond short of it the open must still fail, and the
    // virtual clock makes that boundary exact.
    Wait(milliseconds(1499));
    EXPECT_EQ(Open(reader), 0) << "still away";
    Wait(milliseconds(1));
    handle = Open(reader);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(reader.State(), c.after);
}

// The ROM resets return to ROM code even with a valid image. The other three boot into flash code
// if the marker is there and fall back to ROM code if it is not.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Resets,
    ::testing::Values(
        ResetCase{"RomValid", Operation::QDResetRom, true, CodeState::kRomCode},
        ResetCase{"DmRomValid", Operation::QDDmResetRom, true, CodeState::kRomCode},
        ResetCase{"FlashValid", Operation::QDRst2FlashCode, true, CodeState::kFlashCode},
        ResetCase{"DmFlashValid", Operation::QDDmResetFlash, true, CodeState::kFlashCode},
        ResetCase{"SwValid", Operation::QDSwReset, true, CodeState::kFlashCode},
        ResetCase{"FlashNoMarker", Operation::QDRst2FlashCode, false, CodeState::kRomCode},
        ResetCase{"DmFlashNoMarker", Operation::QDDmResetFlash, false, CodeState::kRomCode},
        ResetCase{"SwNoMarker", Operation::QDSwReset, false, CodeState::kRomCode}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, RegisterBitKeepsARomResetInFlashCodeUntilCleared) {
    // The reader starts in flash code with the register bit set, so the first ROM reset comes back
    // in flash code even though the call itself returns 1.
    SimulatedReader reader(1, 0x1140);
    reader.SetExtendedBlock(true);
    std::uint8_t buffer[16] = {};
    QDHANDLE handle = Open(reader);
    ASSERT_EQ(reader.QDResetRom(handle, buffer, 16), 1);
    Wait(milliseconds(1500));
    handle = Open(reader);
    EXPECT_EQ(reader.State(), CodeState::kFlashCode) << "bit 0 of 0xFE3A was still set";

    // Starting from 0 makes sure that the 0x01 checked below came from the reader.
    std::uint8_t value = 0;
    ASSERT_EQ(reader.QDReadMem(handle, kRegisterAddress, 1, &value, 1), 1);
    EXPECT_EQ(value, 0x01);
    // Clears bit 0 alone and keeps the others: 0x01 AND 0xFE gives 0x00. The write has to come
    // before the second reset, which then ends in ROM code.
    value &= 0xFE;
    ASSERT_EQ(reader.QDWriteMem(handle, kRegisterAddress, 1, &value, 1), 1);
    EXPECT_EQ(reader.QDReadMem(handle, 0x1234, 1, &value, 1), 0) << "no other memory";
    ASSERT_EQ(reader.QDResetRom(handle, buffer, 16), 1);
    Wait(milliseconds(1500));
    Open(reader);
    EXPECT_EQ(reader.State(), CodeState::kRomCode);
}

TEST_F(SimTest, PlugIsAPowerOn) {
    SimulatedReader reader(2, 0x1148);
    QDHANDLE handle = Open(reader);
    reader.Unplug();
    EXPECT_EQ(Open(reader), 0);
    std::uint8_t status[16];
    EXPECT_EQ(reader.QDReadStatus(handle, status, 16), 0);
    reader.SetFlash({});  // blank flash cannot boot
    // Plugging in decides the code state from the flash as it is now. With the image gone the
    // reader comes up in ROM code and reports the ROM version, not 0x1148.
    reader.Plug();
    EXPECT_EQ(reader.State(), CodeState::kRomCode);
    EXPECT_EQ(reader.ReportedVersion(), kRomVersion);
    EXPECT_NE(Open(reader), 0);
}

// --- Faults ------------------------------------------------------------------------------

TEST_F(SimTest, FailStrikesTheNthCallOrEveryCall) {
    SimulatedReader reader;
    // The numbers are the first call to strike, counted from 1, and how many calls to strike. Only
    // status reads count for this fault, so the open does not shift it, and reads 2 and 3 fail.
    reader.AddFault(MakeFault(FaultKind::kFail, Operation::QDReadStatus, 2, 2));
    QDHANDLE handle = Open(reader);
    std::uint8_t status[16];
    std::vector<int> results;
    for (int i = 0; i < 5; ++i) {
        results.push_back(reader.QDReadStatus(handle, status, 16));
    }
    EXPECT_EQ(results, (std::vector<int>{1, 0, 0, 1, 1}));

    reader.ClearFaults();
    // Without an operation the fault hits both status calls, and 0 times means that it does not
    // run out.
    reader.AddFault(MakeFault(FaultKind::kStatusUnreadable, std::nullopt, 1, 0));
    std::uint8_t extended[32];
    EXPECT_EQ(reader.QDReadStatus(handle, status, 16), 0);
    EXPECT_EQ(reader.QDPpStatus(handle, extended, 32), 0);
    EXPECT_EQ(reader.QDReadStatus(handle, status, 16), 0);
    const auto log = reader.Log();
    EXPECT_FALSE(log.back().fault.empty()) << "the log says what was injected";
}

// A fault strikes from its `--at` call for `--times` calls, however far those reach.
TEST_F(SimTest, AFaultStrikesFromItsCallForItsTimes) {
    struct Case {
        std::uint32_t at;
        std::uint32_t times;
        std::vector<int> results;  // of five status reads
    };
    // The huge counts guard against an end computed in 32 bits: 2 + 4294967294 wraps to 0 and 2 +
    // 4294967295 wraps to 1, which would stop the fault before it began. In the last row the first
    // call lies far beyond the five reads, so none fails.
    const Case cases[] = {
        {2, 2, {1, 0, 0, 1, 1}},           {3, 0, {1, 1, 0, 0, 0}},
        {2, 4294967294u, {1, 0, 0, 0, 0}}, {2, 4294967295u, {1, 0, 0, 0, 0}},
        {1, 4294967295u, {0, 0, 0, 0, 0}}, {4294967295u, 4294967295u, {1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("--at " + std::to_string(c.at) + " --times " + std::to_string(c.times));
        // A new reader for each case, so that its count of status reads starts again from 1.
        SimulatedReader reader;
        reader.AddFault(MakeFault(FaultKind::kFail, Operation::QDReadStatus, c.at, c.times));
        const QDHANDLE handle = Open(reader);
        std::uint8_t status[16];
        std::vector<int> results;
        for (int i = 0; i < 5; ++i) {
            results.push_back(reader.QDReadStatus(handle, status, 16));
        }
        EXPECT_EQ(results, c.results);
    }
}

TEST_F(SimTest, LyingWritesAndFlippedReadsCorruptOnlyWhatTheySay) {
    SimulatedReader reader(2, 0x1140);
    reader.SetState(CodeState::kRomCode);
    QDHANDLE handle = Open(reader);
    ASSERT_EQ(reader.QDEraseFlash2(handle, 1, 0), 1);
    // Zeros over erased flash make a written byte tell itself apart from one that was skipped.
    std::vector<std::uint8_t> zeros(4096, 0);
    // Both faults count the same calls: the first write stores nothing and the second only its
    // first 1000 bytes, yet both report 1. Offset 4096 + 999 is therefore the last byte
    // programmed.
    reader.AddFault(MakeFault(FaultKind::kWriteNothing, Operation::QDWriteFlash2, 1));
    reader.AddFault(MakeFault(FaultKind::kWritePartial, Operation::QDWriteFlash2, 2, 1, 1000));
    EXPECT_EQ(reader.QDWriteFlash2(handle, 0, 4096, zeros.data(), 4096), 1);
    EXPECT_EQ(reader.Flash()[0], 0xFF);
    EXPECT_EQ(reader.QDWriteFlash2(handle, 4096, 4096, zeros.data(), 4096), 1);
    EXPECT_EQ(reader.Flash()[4096 + 999], 0x00);
    EXPECT_EQ(reader.Flash()[4096 + 1000], 0xFF);

    Fault flip = MakeFault(FaultKind::kFlipBit, std::nullopt, 1, 1);
    // The address selects the reads that cover it, and only those use up the single strike.
    flip.address = 0x2010;
    flip.bit = 3;
    reader.AddFault(flip);
    EXPECT_EQ(Read(reader, handle, 0, 16)[0], 0xFF) << "a read elsewhere does not count";
    // Address 0x2010 is byte 0x10 of a read from 0x2000, and bit 3 is 0x08, so the erased 0xFF
    // arrives as 0xF7.
    EXPECT_EQ(Read(reader, handle, 0x2000, 4096)[0x10], 0xF7);
    EXPECT_EQ(Read(reader, handle, 0x2000, 4096)[0x10], 0xFF) << "struck once";
    EXPECT_EQ(reader.Flash()[0x2010], 0xFF) << "the flash itself is sound";
}

TEST_F(SimTest, UnplugAfterNCallsAndIncompleteErase) {
    SimulatedReader reader(2, 0x1140);
    reader.SetState(CodeState::kRomCode);
    Fault incomplete = MakeFault(FaultKind::kEraseIncomplete, std::nullopt);
    // The address picks the whole 4096-byte sector around it: 0x3005 lies in 0x3000 to 0x3FFF,
    // which the erase leaves as it was while both neighbours are cleared.
    incomplete.address = 0x3005;
    reader.AddFault(incomplete);
    // With no operation named, the open and the erase count towards the fourth call as well.
    // Taking a copy of the flash does not, as it is not a reader call.
    reader.AddFault(MakeFault(FaultKind::kUnplug, std::nullopt, 4));
    const auto before = reader.Flash();
    QDHANDLE handle = Open(reader);                    // call 1
    ASSERT_EQ(reader.QDEraseFlash2(handle, 1, 0), 1);  // call 2
    const auto after = reader.Flash();
    EXPECT_TRUE(
        std::equal(after.begin() + 0x3000, after.begin() + 0x4000, before.begin() + 0x3000));
    EXPECT_EQ(after[0x2FFF], 0xFF);
    EXPECT_EQ(after[0x4000], 0xFF);
    std::uint8_t status[16];
    EXPECT_EQ(reader.QDReadStatus(handle, status, 16), 1);  // call 3
    EXPECT_EQ(reader.QDReadStatus(handle, status, 16), 0);  // call 4: pulled out first
    EXPECT_FALSE(reader.Plugged());
}

TEST_F(SimTest, ResetFaults) {
    std::uint8_t buffer[16] = {};
    {
        SimulatedReader reader;
        // The last argument is the result to return. These faults count resets only, so the open
        // before them does not matter, and the first reset gives 0 and the second 7.
        reader.AddFault(MakeFault(FaultKind::kResetResult, std::nullopt, 1, 1, 0));
        reader.AddFault(MakeFault(FaultKind::kResetResult, std::nullopt, 2, 1, 7));
        QDHANDLE handle = Open(reader);
        EXPECT_EQ(reader.QDResetRom(handle, buffer, 16), 0);
        EXPECT_TRUE(reader.OnBus()) << "a reset returning 0 did nothing";
        // The handle is used again here, which works because the reset that returned 0 left it
        // alive.
        EXPECT_EQ(reader.QDResetRom(handle, buffer, 16), 7);
        EXPECT_FALSE(reader.OnBus()) << "any nonzero result has reset the reader";
    }
    {
        SimulatedReader reader;
        reader.AddFault(MakeFault(FaultKind::kNoComeback, std::nullopt));
        ASSERT_EQ(reader.QDResetRom(Open(reader), buffer, 16), 1);
        // A minute is 40 times the usual 1500 ms, so the reader is gone for good and not just
        // slow.
        Wait(milliseconds(60000));
        EXPECT_EQ(Open(reader), 0);
        reader.Plug();  // pulled out and plugged in again
        EXPECT_NE(Open(reader), 0);
    }
    {
        SimulatedReader reader;
        reader.AddFault(MakeFault(FaultKind::kComebackAfterOpens, std::nullopt, 1, 1, 3));
        ASSERT_EQ(reader.QDResetRom(Open(reader), buffer, 16), 1);
        // Longer than the ordinary comeback, to show that time alone does not bring the reader
        // back. The last argument of the fault is 3, so three opens fail and the fourth succeeds.
        Wait(milliseconds(2000));
        EXPECT_EQ(Open(reader), 0);
        EXPECT_EQ(Open(reader), 0);
        EXPECT_EQ(Open(reader), 0);
        EXPECT_NE(Open(reader), 0);
    }
}

TEST_F(SimTest, ChanceFaultsRepeatFromTheSeed) {
    // Each run builds its own reader, so two runs share nothing but the seed.
    auto pattern = [&](std::uint64_t seed) {
        SimulatedReader reader;
        reader.SetSeed(seed);
        Fault fault = MakeFault(FaultKind::kFail, Operation::QDReadStatus, 1, 0);
        // 300 in 1000 over 64 reads makes about 19 failures. The limits of 5 and 40 below are
        // wide, and with fixed seeds the outcome does not change from run to run.
        fault.per_mille = 300;
        reader.AddFault(fault);
        QDHANDLE handle = Open(reader);
        std::string results;
        std::uint8_t status[16];
        for (int i = 0; i < 64; ++i) {
            results += reader.QDReadStatus(handle, status, 16) ? '1' : '0';
        }
        return results;
    };
    const std::string first = pattern(42);
    EXPECT_EQ(first, pattern(42));
    EXPECT_NE(first, pattern(43));
    const auto failures = std::count(first.begin(), first.end(), '0');
    EXPECT_GT(failures, 5);
    EXPECT_LT(failures, 40);
}

TEST(FaultText, ParsesWhatItPrintsAndRejectsNonsense) {
    Fault fault;
    fault.kind = FaultKind::kFlipBit;
    fault.operation = Operation::QDReadFlash2;
    fault.first = 3;
    fault.times = 0;
    fault.per_mille = 500;
    fault.address = 0xFEF0;
    fault.bit = 7;
    // Parse takes separate words, as a command line would give them, so the printed text is split
    // at white space before the round trip.
    std::istringstream words(fault.ToString());
    std::vector<std::string> split;
    for (std::string word; words >> word;) {
        split.push_back(word);
    }
    std::string error;
    auto parsed = Fault::Parse(split, &error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(*parsed, fault);

    using Words = std::vector<std::string>;
    // These fail for different reasons: no words, an unknown kind, operation or option, a call
    // number of 0 where counting starts at 1, an option or kind without its value, bit 8 where 7
    // is the highest, a write fault on a read, and a chance above 1000.
    for (const Words& bad :
         {Words{}, Words{"melt"}, Words{"fail", "--op", "QDFly"}, Words{"fail", "--at", "0"},
          Words{"fail", "--at"}, Words{"flip-bit", "--bit", "8"},
          Words{"write-nothing", "--op", "QDReadFlash"}, Words{"comeback-after-opens"},
          Words{"fail", "--chance", "1001"}, Words{"fail", "--colour", "red"}}) {
        // Cleared before each attempt, so that a message left by the previous one cannot pass for
        // this one's.
        error.clear();
        EXPECT_FALSE(Fault::Parse(bad, &error));
        EXPECT_FALSE(error.empty());
    }
}

// --- Call log, persistence, binding ------------------------------------------------------

TEST_F(SimTest, CallLogHoldsArgumentsResultsAndWrittenBytes) {
    SimulatedReader reader(2, 0x1140);
    reader.SetState(CodeState::kRomCode);
    QDHANDLE handle = Open(reader);
    std::uint8_t status[16];
    reader.QDReadStatus(handle, status, 16);
    const std::uint8_t marker[2] = {0x55, 0xAA};
    reader.QDWriteFlash2(handle, 0xFEF0, 2, marker, 2);
    reader.QDClose(handle);
    // Closing a second time is deliberate: a call that fails is logged too, with its result 0.
    reader.QDClose(handle);
    std::vector<std::string> lines;
    for (const Call& call : reader.Log()) {
        lines.push_back(call.ToString());
    }
    const std::string h = std::to_string(handle);
    // Buffers do not appear in the text, only numbers do: the write shows the handle, the address
    // 0xFEF0 as 65264, the count and the size.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "QDOpenVktUsbStor(0) = " + h, "QDReadStatus(" + h + ", 16) = 1",
                         "QDWriteFlash2(" + h + ", 65264, 2, 2) = 1", "QDClose(" + h + ") = 1",
                         "QDClose(" + h + ") = 0"}));
    // Entry 2 is the write, after the open and the status read. Its bytes are kept in a field of
    // their own.
    EXPECT_EQ(reader.Log()[2].data, (std::vector<std::uint8_t>{0x55, 0xAA}));
}

TEST_F(SimTest, TheHandleTableHoldsAtMost256OpenHandles) {
    SimulatedReader reader;
    reader.SetDiscovery(true, {DiskKind::kOtherDisk});
    std::vector<QDHANDLE> handles;
    for (std::size_t i = 0; i < kMaxOpenHandles; ++i) {
        handles.push_back(Open(reader));
        ASSERT_NE(handles.back(), 0);
    }
    EXPECT_EQ(Open(reader), 0) << "the table is full";
    uint32_t index = 0;
    // A full table is reported differently here: 0 would end the enumeration, so the disk is given
    // as one that cannot be opened.
    EXPECT_EQ(reader.QDOpenUsbDisk(&index), -1) << "this disk cannot be opened now";
    ASSERT_EQ(reader.QDClose(handles.front()), 1);
    // Closing the first handle frees a place but not its number. The next handle is one past the
    // maximum, so a stale handle is not mistaken for a new one.
    EXPECT_EQ(Open(reader), static_cast<QDHANDLE>(kMaxOpenHandles + 1));
    EXPECT_EQ(reader.GetCallCounters().openHandles.size(), kMaxOpenHandles);
}

TEST_F(SimTest, AReaderHoldsAtMost256Faults) {
    SimulatedReader reader;
    for (std::size_t i = 0; i < kMaxFaults; ++i) {
        ASSERT_TRUE(reader.AddFault(MakeFault(FaultKind::kFail, Operation::QDClose)));
    }
    // The refused fault is not stored and pushes no older one out, as the size below confirms.
    EXPECT_FALSE(reader.AddFault(MakeFault(FaultKind::kFail, Operation::QDClose)));
    EXPECT_EQ(reader.Faults().size(), kMaxFaults);
}

// A source that serves a reader's flash and records what was read.
struct RecordingSource {
    std::vector<std::uint8_t> flash = firmware::GenerateFirmwareImage(0x1148);
    std::vector<std::pair<std::size_t, std::size_t>> reads;
    bool fails = false;

    FlashSource Source() {
        // The callback holds a pointer to this object, which must therefore stay in place and
        // outlive the reader's use of it.
        return [this](std::size_t offset, std::uint8_t* bytes, std::size_t count) {
            reads.emplace_back(offset, count);
            std::copy_n(flash.begin() + static_cast<std::ptrdiff_t>(offset), count, bytes);
            // The bytes have been copied even when failure is reported, so a reader that kept them
            // would be caught by the test below.
            return !fails;
        };
    }
};

TEST_F(SimTest, TheFlashIsReadFromItsSourceOnlyWhereACallTouchesIt) {
    using Reads = std::vector<std::pair<std::size_t, std::size_t>>;
    RecordingSource source;
    // Built without an image, so that bytes of the source's image can have come only through the
    // callback.
    SimulatedReader reader{SimulatedReader::ErasedFlash{}};
    reader.SetFlashSource(source.Source());
    const QDHANDLE handle = Open(reader);
    ASSERT_EQ(reader.QDClose(handle), 1);
    EXPECT_TRUE(source.reads.empty()) << "an open and a close need no flash";

    const QDHANDLE again = Open(reader);
    EXPECT_EQ(Status(reader, again)[8], 0x48) << "the version from the sector that holds it";
    EXPECT_EQ(source.reads, (Reads{{0xF000, 4096}}));
    // The 0x20 bytes from 0xEFF0 straddle two sectors. 0xF000 is already loaded, so only 0xE000 is
    // fetched, and byte 0x10 of the result is the first of the loaded sector.
    EXPECT_EQ(Read(reader, again, 0xEFF0, 0x20)[0x10], source.flash[0xF000]);
    EXPECT_EQ(source.reads, (Reads{{0xF000, 4096}, {0xE000, 4096}})) << "each sector once";
    EXPECT_TRUE(reader.TakeFlashChange().Empty()) << "reading changes nothing";

    reader.SetState(CodeState::kRomCode);
    const std::uint8_t bytes[4] = {0x0F, 0xF0, 0x00, 0xFF};
    ASSERT_EQ(reader.QDWriteFlash2(again, 0x20100, 4, bytes, 4), 0) << "past the flash";
    ASSERT_EQ(reader.QDWriteFlash2(again, 0x1FFFE, 2, bytes, 2), 1);
    const FlashChange written = reader.TakeFlashChange();
    // The change is a half-open range: the two bytes written are 0x1FFFE and 0x1FFFF, and the end
    // is one past them.
    EXPECT_EQ(written.begin, 0x1FFFEu);
    EXPECT_EQ(written.end, 0x20000u);
    ASSERT_EQ(reader.QDEraseFlash2(again, 1, 0), 1);
    // The third read belongs to the write before it, which combines the new bytes with the old
    // ones and so needs its sector.
    EXPECT_EQ(source.reads.size(), 3u) << "an erase needs nothing of the old flash";
    const FlashChange erased = reader.TakeFlashChange();
    EXPECT_EQ(erased.begin, 0u);
    EXPECT_EQ(erased.end, kFlashSize);
    EXPECT_EQ(reader.FlashPart(0x1FFFE, 0x20000), (std::vector<std::uint8_t>{0xFF, 0xFF}));
}

TEST_F(SimTest, ASourceThatFailsLeavesErasedBytes) {
    RecordingSource source;
    source.fails = true;
    SimulatedReader reader{SimulatedReader::ErasedFlash{}};
    reader.SetFlashSource(source.Source());
    const std::vector<std::uint8_t> flash = reader.Flash();
    // Asking for the whole flash makes one request for all of it, not one for each sector.
    EXPECT_EQ(source.reads, (std::vector<std::pair<std::size_t, std::size_t>>{{0, kFlashSize}}));
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(SimTest, EachCallKeepsItsLatencyAndTheKindsOfFaultsThatStruckIt) {
    SimulatedReader reader(2, 0x1140);
    reader.SetLatency(Latency::Realistic());
    // Two faults are set on the same call to check that both are recorded, although either of them
    // would make the read fail.
    reader.AddFault(MakeFault(FaultKind::kUnplug, Operation::QDReadFlash2));
    reader.AddFault(MakeFault(FaultKind::kFail, Operation::QDReadFlash2));
    const QDHANDLE handle = Open(reader);
    std::vector<std::uint8_t> buffer(2048);
    EXPECT_EQ(reader.QDReadFlash2(handle, 0, 2048, buffer.data(), 2048), 0);
    const std::vector<Call> log = reader.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].latency, Latency::Realistic().open);
    EXPECT_EQ(log[0].struckKinds, 0);
    // The latency scales with the size: 2048 bytes are half a block and cost half of block_read,
    // and the failed call is charged for it all the same.
    EXPECT_EQ(log[1].latency, Latency::Realistic().block_read / 2);
    // Each kind of fault has the bit numbered by its enum value, so several kinds fit in one
    // number.
    EXPECT_EQ(log[1].struckKinds, 1u << static_cast<unsigned>(FaultKind::kFail) |
                                      1u << static_cast<unsigned>(FaultKind::kUnplug));
    EXPECT_EQ(reader.TakeLatency(), log[0].latency + log[1].latency);
}

TEST_F(SimTest, InProcessBindingSpendsLatencyOnTheClock) {
    SimulatedReader reader(2, 0x1140);
    const ReaderLibrary library = BindInProcess(reader);
    uint32_t index = 0;
    QDHANDLE handle = library.QDOpenVktUsbStor(&index);
    ASSERT_NE(handle, 0);
    std::uint8_t status[16];
    ASSERT_EQ(library.QDReadStatus(handle, status, 16), 1);
    EXPECT_EQ(status[7], 0x11);
    EXPECT_EQ(status[8], 0x40);
    EXPECT_TRUE(clock_.Waits().empty()) << "no latency by default";

    // The open and the status read were made before this, so only the read and the close below
    // leave waits on the clock.
    reader.SetLatency(Latency::Realistic());
    std::vector<std::uint8_t> buffer(2048);
    ASSERT_EQ(library.QDReadFlash2(handle, 0, 2048, buffer.data(), 2048), 1);
    ASSERT_EQ(library.QDClose(handle), 1);
    EXPECT_EQ(clock_.Waits(), (std::vector<microseconds>{Latency::Realistic().block_read / 2,
                                                         Latency::Realistic().command}));
    EXPECT_EQ(reader.Log().size(), 4u);
}

TEST_F(SimTest, AnotherThreadMayInspectAndUnplugWhileCallsRun) {
    SimulatedReader reader(2, 0x1140);
    const ReaderLibrary library = BindInProcess(reader);
    // Each of the 1000 rounds makes two calls, an open and a status read.
    constexpr int kCalls = 2000;
    std::thread worker([&] {
        std::uint8_t status[16];
        for (int i = 0; i < kCalls / 2; ++i) {
            uint32_t index = 0;
            // The handle is not checked on purpose: an open may well fail while the other thread
            // has unplugged the reader. The call is logged either way, which makes the final count
            // exact.
            const QDHANDLE handle = library.QDOpenVktUsbStor(&index);
            library.QDReadStatus(handle, status, 16);
        }
    });
    for (int i = 0; i < 50; ++i) {
        reader.Unplug();
        (void)reader.Log().size();
        reader.Plug();
    }
    // The log may be counted only once the worker has finished; before that the number is still
    // growing.
    worker.join();
    EXPECT_EQ(reader.Log().size(), static_cast<std::size_t>(kCalls));
}

}  // namespace
}  // namespace sim
