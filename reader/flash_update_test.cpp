/*
 * Runs Flash_Update and its helper steps against a simulated reader and compares the recorded
 * library calls, waits, progress positions and flash contents with what each scheme must produce.
 * The fixture installs an image, opens the device, switches it to ROM code and then clears the
 * records, so a log starts with the update's own first call. Faults are added to the simulator
 * after that point and strike chosen calls of the update. TearDown then checks that the image was
 * left unchanged. The packet test at the end does without the fixture and records what a
 * hand-built library receives.
 */
#include "reader/flash_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "firmware/image_generator.h"
#include "firmware/image_marker.h"
#include "platform/trace.h"
#include "reader/flash_steps.h"
#include "reader/testing/installed_image.h"
#include "sim/testing/sim_reader_fixture.h"

namespace {

using sim::CodeState;
using sim::FaultKind;
using sim::Operation;
using Strings = std::vector<std::string>;
using Waits = std::vector<long>;
using Bytes = std::vector<std::uint8_t>;
using testing_sim::MakeFault;

// The marker's two bytes, 0x55 0xAA, lie 0xFEF0 - 0xF000 = 0xEF0 bytes into block 15, the block
// that starts at kMarkerBlock.
constexpr std::int32_t kMarker = 0xFEF0;
constexpr std::int32_t kMarkerBlock = 0xF000;
// Milliseconds waited, in order, by a restart that succeeds. After a recovery its own 128 comes
// before these four.
const Waits kRestartWaits = {128, 256, 2000, 128};

// Builds the expected text with the simulator's own ToString, so that whole sequences can be
// compared with Calls() as strings. The data field stays unset; payloads are checked separately
// through CallsOf.
std::string Call(const char* operation, std::initializer_list<std::int64_t> arguments,
                 std::int64_t result) {
    sim::Call call;
    // The name must be one that OperationFromName knows, because its result is dereferenced
    // unchecked.
    call.operation = *sim::OperationFromName(operation);
    call.arguments = arguments;
    call.result = result;
    return call.ToString();
}

// With a braced list as the second argument, T is deduced from the first alone, so callers can
// append literal calls without naming the vector type.
template <typename T>
void Append(std::vector<T>& all, const std::vector<T>& more) {
    all.insert(all.end(), more.begin(), more.end());
}

// Progress of a pass over the 32 blocks of a 128 KiB image.
std::vector<int> PassProgress() {
    std::vector<int> positions;
    for (int block = 1; block <= 32; ++block) {
        // The multiplication comes before the integer division: block 1 gives 20 + 286720 / 131072
        // = 22, block 6 gives 20 + 13 = 33, and block 32 ends at 90.
        positions.push_back(20 + block * 4096 * 70 / 131072);
    }
    return positions;
}

// The worker's order: the image in place, the reader open and in ROM code, then the update.
class FlashUpdate : public testing_sim::SimReaderTest {
  protected:
    void SetUp() override {
        SimReaderTest::SetUp();
        UseImage(firmware::GenerateFirmwareImage(firmware::kShippedVersion));
    }
    // The comparison comes first, while image_ is still installed; the base fixture is taken down
    // last, in the reverse order of SetUp.
    void TearDown() override {
        EXPECT_EQ(image_, pristine_) << "the shared image was changed";
        testing_image::RemoveImage();
        SimReaderTest::TearDown();
    }

    // Replaces the installed image together with its reference copy. Both must change at once, or
    // the comparison in TearDown and the flash checks would use the wrong bytes.
    void UseImage(Bytes image) {
        image_ = std::move(image);
        pristine_ = image_;
        testing_image::InstallImage(image_);
    }

    // Starts over with a new reader of the given scheme. Opening yields handle 1 and the switch to
    // ROM code reopens it as handle 2, which is why expected calls begin with 2. A fault added to
    // the returned reader cannot disturb these preparations.
    sim::SimulatedReader& ReaderInRomCode(int scheme) {
        sim::SimulatedReader& reader = UseReader(scheme);
        EXPECT_EQ(device_.Open(), 1);
        EXPECT_NE(device_.SwitchToRomCode(), 0);
        EXPECT_EQ(reader.State(), CodeState::kRomCode);
        ClearRecords();
        return reader;
    }

    // Copies the matching calls in log order, counting only from the last clearing of the records.
    // UseReader must have run before, since reader_ is dereferenced.
    std::vector<sim::Call> CallsOf(Operation operation) const {
        std::vector<sim::Call> calls;
        for (const sim::Call& call : reader_->Log()) {
            if (call.operation == operation) {
                calls.push_back(call);
            }
        }
        return calls;
    }

    // Fits only an image that fills the whole flash and carries kShippedVersion, as both are
    // compared in full.
    void ExpectRunsTheImage() {
        EXPECT_EQ(reader_->State(), CodeState::kFlashCode);
        EXPECT_EQ(reader_->Flash(), pristine_);
        EXPECT_EQ(reader_->ReportedVersion(), firmware::kShippedVersion);
        EXPECT_NE(device_.Handle(), 0);
        // Exactly one handle may be open: an old one left behind by a reopen would show up here as
        // a second entry.
        EXPECT_EQ(reader_->OpenHandles(), std::set<QDHANDLE>({device_.Handle()}));
    }

    // Erased flash reads as 0xFF over its full size, not just over the length of the image.
    void ExpectErased() { EXPECT_EQ(reader_->Flash(), Bytes(sim::kFlashSize, 0xFF)); }

    Bytes image_;
    Bytes pristine_;
};

TEST_F(FlashUpdate, Scheme2WritesBlockZeroLastAndTheMarkerAfterTheComparison) {
    ReaderInRomCode(2);  // handle 2 after the ROM switch
    EXPECT_EQ(Flash_Update(g_nImageLength), 1);

    // The log is compared as a whole, so an extra, missing or reordered call fails the test.
    // QDPpStatus reads the extended block, whose bits take part in choosing scheme 2.
    Strings expected = {Call("QDReadStatus", {2, 16}, 1), Call("QDPpStatus", {2, 32}, 1),
                        Call("QDEraseFlash2", {2, 1, 0}, 1)};
    std::vector<std::int64_t> writeOrder;
    for (std::int64_t offset = 4096; offset < 131072; offset += 4096) {
        writeOrder.push_back(offset);
    }
    writeOrder.push_back(0);
    // Each write is followed at once by its own read-back, the work of WriteFlash2WithReadBack.
    for (std::int64_t offset : writeOrder) {
        Append(expected, {Call("QDWriteFlash2", {2, offset, 4096, 4096}, 1),
                          Call("QDReadFlash2", {2, offset, 4096, 4096}, 1)});
    }
    // The comparison pass runs in plain offset order from block 0, unlike the writes.
    for (std::int64_t offset = 0; offset < 131072; offset += 4096) {
        expected.push_back(Call("QDReadFlash2", {2, offset, 4096, 4096}, 1));
    }
    // Of the two marker reads, the first is the read-back belonging to the write and the second is
    // the final check. QDClose returns 0 here, after the reset, whereas the recovery's QDClose,
    // with no reset before it, returns 1.
    Append(
        expected,
        {Call("QDWriteFlash2", {2, kMarker, 2, 2}, 1), Call("QDReadFlash2", {2, kMarker, 2, 2}, 1),
         Call("QDReadFlash2", {2, kMarker, 2, 2}, 1), Call("QDRst2FlashCode", {2, 1}, 1),
         Call("QDClose", {2}, 0), Call("QDOpenVktUsbStor", {0}, 3)});
    EXPECT_EQ(Calls(), expected);

    // The marker goes out as 0xFF 0xFF with its block, and as 0x55 0xAA only at the end.
    const std::vector<sim::Call> writes = CallsOf(Operation::QDWriteFlash2);
    // 32 blocks and the separate write of the marker.
    ASSERT_EQ(writes.size(), 33u);
    // Block 0 is written last, so block n is write number n - 1: 0xF000 / 4096 - 1 = 14.
    const sim::Call& markerBlock = writes[kMarkerBlock / 4096 - 1];
    ASSERT_EQ(markerBlock.arguments[1], kMarkerBlock);
    Bytes expectedBlock(pristine_.begin() + kMarkerBlock, pristine_.begin() + kMarkerBlock + 4096);
    expectedBlock[kMarker - kMarkerBlock] = 0xFF;
    expectedBlock[kMarker - kMarkerBlock + 1] = 0xFF;
    EXPECT_EQ(markerBlock.data, expectedBlock);
    EXPECT_EQ(writes.back().data, Bytes({0x55, 0xAA}));

    // Only the write pass moves the bar in scheme 2; the comparison pass adds no positions of its
    // own, just the single 100.
    std::vector<int> progress = PassProgress();
    progress.push_back(100);
    EXPECT_EQ(dialog_.Progress(), progress);
    EXPECT_EQ(progress[0], 22);
    EXPECT_EQ(progress[5], 33);
    EXPECT_EQ(WaitsMs(), kRestartWaits);
    ExpectRunsTheImage();
}

TEST_F(FlashUpdate, ImageWithoutMarkerIsWrittenAndComparedUnchanged) {
    Bytes image = firmware::GenerateFirmwareImage(firmware::kShippedVersion);
    image[firmware::kMarkerAnchorOffset] = 0x00;  // the search now finds nothing
    ASSERT_FALSE(FindImageMarker(image.data(), static_cast<std::int32_t>(image.size())));
    UseImage(image);
    ReaderInRomCode(2);

    // The reader restarts, but its boot code refuses an image without a marker.
    EXPECT_EQ(Flash_Update(g_nImageLength), 1);
    EXPECT_EQ(reader_->Flash(), pristine_);
    for (Operation operation : {Operation::QDWriteFlash2, Operation::QDReadFlash2}) {
        for (const sim::Call& call : CallsOf(operation)) {
            // A marker step would show up as a 2-byte call.
            EXPECT_EQ(call.arguments[2], 4096) << call.ToString();
        }
    }
    EXPECT_EQ(CallsOf(Operation::QDWriteFlash2).size(), 32u);
    // 32 read-backs of the writes and 32 reads of the comparison pass.
    EXPECT_EQ(CallsOf(Operation::QDReadFlash2).size(), 64u);
    const sim::Call markerBlock = CallsOf(Operation::QDWriteFlash2)[kMarkerBlock / 4096 - 1];
    // Only the anchor was cleared, so 0x55 0xAA is still in the image. With no marker found
    // nothing is masked, and the two bytes go out with their block.
    EXPECT_EQ(markerBlock.data[kMarker - kMarkerBlock], 0x55);
    EXPECT_EQ(markerBlock.data[kMarker - kMarkerBlock + 1], 0xAA);
}

TEST_F(FlashUpdate, Scheme2BlockThatCannotBeWrittenEndsTheUpdateErased) {
    // The fault starts at the third write and has no end, so the writes of blocks 1 and 2 succeed
    // and all eight tries at block 3 (offset 12288) fail.
    ReaderInRomCode(2).AddFault(MakeFault(FaultKind::kFail, Operation::QDWriteFlash2, 3, 0));
    EXPECT_EQ(Flash_Update(g_nImageLength), 0);

    Strings expected = {Call("QDReadStatus", {2, 16}, 1), Call("QDPpStatus", {2, 32}, 1),
                        Call("QDEraseFlash2", {2, 1, 0}, 1)};
    for (std::int64_t offset : {4096, 8192}) {
        Append(expected, {Call("QDWriteFlash2", {2, offset, 4096, 4096}, 1),
                          Call("QDReadFlash2", {2, offset, 4096, 4096}, 1)});
    }
    // Eight tries without a wait; the blocks after it and block 0 are never written.
    expected.insert(expected.end(), 8, Call("QDWriteFlash2", {2, 12288, 4096, 4096}, 0));
    // The reader is reopened, found in ROM code, erased; then the final erase.
    Append(expected, {Call("QDClose", {2}, 1), Call("QDOpenVktUsbStor", {0}, 3),
                      Call("QDReadStatus", {3, 16}, 1), Call("QDPpStatus", {3, 32}, 1),
                      Call("QDEraseFlash2", {3, 1, 0}, 1), Call("QDEraseFlash2", {3, 1, 0}, 1)});
    EXPECT_EQ(Calls(), expected);
    // The single wait is the recovery's; failed writes are repeated without one.
    EXPECT_EQ(WaitsMs(), Waits({128}));
    // The failing block's position is sent as well: 20 + 3 * 4096 * 70 / 131072 = 26 after integer
    // division.
    EXPECT_EQ(dialog_.Progress(), std::vector<int>({22, 24, 26}));
    ExpectErased();
    EXPECT_EQ(reader_->State(), CodeState::kRomCode);
}

TEST_F(FlashUpdate, Scheme1SecondAttemptWritesTheMarkerAgain) {
    // The first attempt fails on the marker's final read-back, after 0x55 0xAA was written.
    // Reads so far: 32 while writing, 32 read back, 1 for the marker's write.
    ReaderInRomCode(1).AddFault(MakeFault(FaultKind::kFail, Operation::QDReadFlash, 66, 8));
    EXPECT_EQ(Flash_Update(g_nImageLength), 1);

    // Read 66 is thus the marker's final check, and failing it 8 times uses up every try of
    // ReadFlashWithRetry. The fault is then spent, so the second attempt runs undisturbed.
    std::vector<sim::Call> markerWrites;
    std::vector<sim::Call> markerBlockWrites;
    for (const sim::Call& call : CallsOf(Operation::QDWriteFlash)) {
        if (call.arguments[1] == kMarker) {
            markerWrites.push_back(call);
        } else if (call.arguments[1] == kMarkerBlock) {
            markerBlockWrites.push_back(call);
        }
    }
    ASSERT_EQ(markerWrites.size(), 2u);
    ASSERT_EQ(markerBlockWrites.size(), 2u);
    // The second attempt must mask the marker's block again and write the two bytes separately,
    // just as the first did, because the recovery has erased the flash in between.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(markerWrites[attempt].data, Bytes({0x55, 0xAA}));
        EXPECT_EQ(markerBlockWrites[attempt].data[kMarker - kMarkerBlock], 0xFF);
        EXPECT_EQ(markerBlockWrites[attempt].data[kMarker - kMarkerBlock + 1], 0xFF);
    }
    const Strings names = CallNames();
    // One QDEraseFlash opens each attempt. The recovery uses QDEraseFlash2 even in scheme 1, so
    // the two counts tell attempts from recoveries.
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDEraseFlash"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDEraseFlash2"), 1);  // the recovery
    // The recovery's wait, then the restart.
    EXPECT_EQ(WaitsMs(), Waits({128, 128, 256, 2000, 128}));
    ExpectRunsTheImage();
}

TEST_F(FlashUpdate, Scheme1ProgressRunsTwiceFrom20And100IsNotSent) {
    ReaderInRomCode(1);
    EXPECT_EQ(Flash_Update(g_nImageLength), 1);
    // Scheme 1 reports positions in its write pass and again in its read-back pass, so the bar
    // goes from 90 back to 22.
    std::vector<int> progress = PassProgress();
    Append(progress, PassProgress());
    EXPECT_EQ(dialog_.Progress(), progress);

    // Scheme 1 writes in plain offset order and reads back with QDReadFlash.
    std::vector<std::int64_t> order;
    for (const sim::Call& call : CallsOf(Operation::QDWriteFlash)) {
        order.push_back(call.arguments[1]);
    }
    ASSERT_EQ(order.size(), 33u);
    // The last write is left out: it is the marker at 0xFEF0, which follows the block at 0x1F000
    // and would break the order.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end() - 1));
    EXPECT_EQ(order.front(), 0);
    EXPECT_TRUE(CallsOf(Operation::QDReadFlash2).empty());
    ExpectRunsTheImage();
}

TEST_F(FlashUpdate, ReadBackPassMismatchFailsTheAttempt) {
    // The block's own read-back is right; the pass that reads everything back sees a bit
    // flipped (the second read covering the address).
    sim::Fault flip = MakeFault(FaultKind::kFlipBit, std::nullopt, 2, 1);
    // The address lies in block 2, which starts at 0x2000. The fault names no operation, so it
    // counts reads that cover this address, whichever call makes them.
    flip.address = 0x2345;
    flip.bit = 6;
    ReaderInRomCode(2).AddFault(flip);
    // Scheme 2 has one attempt only, so a single bad read in the comparison pass ends the update.
    EXPECT_EQ(Flash_Update(g_nImageLength), 0);
    const Strings names = CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDRst2FlashCode"), 0);
    EXPECT_EQ(CallsOf(Operation::QDWriteFlash2).size(), 32u) << "no marker after a mismatch";
    // 100 is sent even though the comparison fails, so it does not mean success.
    EXPECT_EQ(dialog_.Progress().back(), 100);
    ExpectErased();

    // The same fault in scheme 1 costs one attempt of three: the flip happens once, and the second
    // erase and write pass goes through.
    ReaderInRomCode(1).AddFault(flip);
    EXPECT_EQ(Flash_Update(g_nImageLength), 1);
    EXPECT_EQ(CallsOf(Operation::QDEraseFlash).size(), 2u);
    ExpectRunsTheImage();
}

// What the trace says at the first mismatch: the absolute address of the first differing
// byte, the byte expected and the byte read, and how many differ, so that a flipped bit
// (one byte, one bit off) reads differently from a write over an incomplete erase (many
// bytes, read as what the old bytes let through).
TEST_F(FlashUpdate, TheFirstMismatchNamesItsAddressBytesAndCount) {
    // With first = 1 the flip strikes the block's own read-back, with first = 2 the pass over the
    // whole flash.
    const auto flip = [](std::uint32_t first) {
        sim::Fault fault = MakeFault(FaultKind::kFlipBit, std::nullopt, first, 1);
        fault.address = 0x2345;
        fault.bit = 6;
        return fault;
    };
    sim::Fault unerased = MakeFault(FaultKind::kEraseIncomplete, Operation::QDEraseFlash2, 1, 1);
    unerased.address = 0x3000;
    // For byte values only: four characters and the terminator fit the buffer. The XOR with 0x40
    // (bit 6) yields an int but stays within a byte.
    const auto hex = [](int value) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02x", value);
        return std::string(text);
    };
    // Under the incomplete erase the old flash is all 0x00: every byte of the image's block
    // that is not 0x00 reads back as 0x00.
    const auto nonZero = std::find_if(image_.begin() + 0x3000, image_.begin() + 0x4000,
                                      [](std::uint8_t byte) { return byte != 0; });
    // Bytes of the image that are 0x00 match the unerased flash and must not be counted as
    // differing.
    const auto unerasedCount = std::count_if(image_.begin() + 0x3000, image_.begin() + 0x4000,
                                             [](std::uint8_t byte) { return byte != 0; });
    char unerasedAt[16];
    std::snprintf(unerasedAt, sizeof unerasedAt, "0x%zx",
                  static_cast<std::size_t>(nonZero - image_.begin()));

    struct Case {
        const char* name;
        sim::Fault fault;
        std::string line;
    };
    const Case cases[] = {
        {"a bit flipped in the block's read-back", flip(1),
         "write 0x2000 (4096 bytes) try 1: read back other bytes at 0x2345 (expected " +
             hex(image_[0x2345]) + ", read " + hex(image_[0x2345] ^ 0x40) + "; 1 byte differs)"},
        {"a bit flipped in the pass that reads everything back", flip(2),
         "verification: the flash differs from the image at 0x2345 (expected " +
             hex(image_[0x2345]) + ", read " + hex(image_[0x2345] ^ 0x40) + "; 1 byte differs)"},
        {"a write over an incomplete erase", unerased,
         "write 0x3000 (4096 bytes) try 1: read back other bytes at " + std::string(unerasedAt) +
             " (expected " + hex(*nonZero) + ", read 0x00; " + std::to_string(unerasedCount) +
             " bytes differ)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strings mismatches;
        platform::SetTraceSink([&](std::string_view, int, std::string_view text) {
            if (text.find("other bytes") != std::string_view::npos ||
                text.find("differs from the image") != std::string_view::npos) {
                // Drops the newline that ends the trace text.
                mismatches.emplace_back(text.substr(0, text.size() - 1));
            }
        });
        sim::SimulatedReader& reader = ReaderInRomCode(2);
        // The old contents must be 0x00 for the incomplete erase to leave something the write
        // cannot overwrite; the flip cases erase this fully.
        reader.SetFlash(Bytes(sim::kFlashSize, 0x00));
        reader.AddFault(c.fault);
        // The result is ignored because it depends on the case: a flip in the block's read-back is
        // cured by the second try, while a flip in the full pass fails the only attempt.
        Flash_Update(g_nImageLength);
        // The sink refers to the local mismatches, so it is removed before that goes out of scope,
        // and before the ASSERT that may return early.
        platform::SetTraceSink({});
        ASSERT_FALSE(mismatches.empty());
        // Only the first line counts; further tries at the same block can trace their own
        // mismatches after it.
        EXPECT_EQ(mismatches.front(), c.line);
    }
    // Guards the plural wording in the expected line and the contrast with the one-byte cases.
    EXPECT_GT(unerasedCount, 1);
}

// A reader unplugged where the update looks for it again says so in one line; what the
// update does is unchanged (the reopen and the recovery fail as before).
TEST_F(FlashUpdate, AReaderUnpluggedWhereTheUpdateReopensItIsReportedLost) {
    struct Case {
        const char* name;
        // Returns 0 when the reader could not be reopened; the recovery's bool is mapped to the
        // same values.
        std::function<int()> step;
        std::string line;
    };
    const Case cases[] = {
        {"the reopen after a reset", [this] { return device_.ResetAndReopen(RESET_ROM); },
         "reopen after the reset: reader lost: no reader answers after 96 of 96 tries"},
        {"the recovery between attempts", [] { return RecoverReader() ? 1 : 0; },
         "recovery: reader lost: no reader answers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strings lost;
        platform::SetTraceSink([&](std::string_view, int, std::string_view text) {
            if (text.find("lost") != std::string_view::npos) {
                lost.emplace_back(text.substr(0, text.size() - 1));
            }
        });
        // The device is already open when the fault is added, so the unplugging hits the first
        // open made by the step itself.
        ReaderInRomCode(2).AddFault(MakeFault(FaultKind::kUnplug, Operation::QDOpenVktUsbStor));
        EXPECT_EQ(c.step(), 0);
        platform::SetTraceSink({});
        // Comparing the whole list also shows that the loss is reported once, not once per try.
        EXPECT_EQ(lost, Strings({c.line}));
    }
}

TEST_F(FlashUpdate, Scheme1GivesUpAfterThreeAttemptsAndErases) {
    // Start 1 and no end: every read covering 0x1234 has bit 3 flipped, so no try at that block
    // can ever read back equal.
    sim::Fault flip = MakeFault(FaultKind::kFlipBit, std::nullopt, 1, 0);
    flip.address = 0x1234;
    flip.bit = 3;
    ReaderInRomCode(1).AddFault(flip);
    EXPECT_EQ(Flash_Update(g_nImageLength), 0);
    const Strings names = CallNames();
    // One erase for each attempt, and the final one that leaves the flash empty.
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDEraseFlash"), 3 + 1);
    // A recovery follows the third attempt too, since the final erase needs the reader back in ROM
    // code.
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDEraseFlash2"), 3);
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDRst2FlashCode"), 0);
    EXPECT_EQ(WaitsMs(), Waits({128, 128, 128}));
    ExpectErased();
}

TEST_F(FlashUpdate, Scheme0EveryCycleFailing) {
    ReaderInRomCode(0).AddFault(
        MakeFault(FaultKind::kFail, Operation::QDDmVerifyFlashWithRetry, 1, 0));
    EXPECT_EQ(Flash_Update(g_nImageLength), 0);

    Strings expected = {Call("QDReadStatus", {2, 16}, 1)};
    // Three cycles on handles 2, 3 and 4: each recovery closes the current handle and gets the
    // next number, which leaves handle 5 for the final erase.
    for (QDHANDLE handle = 2; handle < 5; ++handle) {
        expected.push_back(Call("QDDmEraseFlash", {handle}, 1));
        for (std::int64_t block = 0; block < 32; ++block) {
            // A packet is one sequence byte and 4096 bytes of image, hence 4097.
            expected.push_back(Call("QDDmWriteFlashWithRetry", {handle, block, 4097}, 1));
        }
        // The first failed verify packet ends the cycle, with no second call from the tool. The
        // recovery then erases with QDEraseFlash2, though the cycles themselves use
        // QDDmEraseFlash.
        Append(
            expected,
            {Call("QDDmVerifyFlashWithRetry", {handle, 0, 4097}, 0), Call("QDClose", {handle}, 1),
             Call("QDOpenVktUsbStor", {0}, handle + 1), Call("QDReadStatus", {handle + 1, 16}, 1),
             Call("QDDmGetPID", {handle + 1, 0}, 1), Call("QDEraseFlash2", {handle + 1, 1, 0}, 1)});
    }
    expected.push_back(Call("QDDmEraseFlash", {5}, 1));
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(WaitsMs(), Waits({128, 128, 128}));
    EXPECT_TRUE(dialog_.Messages().empty());
    ExpectErased();
}

TEST_F(FlashUpdate, Scheme0PacketsThenRestartInTheNewFlashCode) {
    ReaderInRomCode(0);
    EXPECT_EQ(Flash_Update(g_nImageLength), 1);

    Strings expected = {Call("QDReadStatus", {2, 16}, 1), Call("QDDmEraseFlash", {2}, 1)};
    // The verify pass starts only after all 32 blocks are written, and sends the same sequence
    // numbers again from 0.
    for (const char* pass : {"QDDmWriteFlashWithRetry", "QDDmVerifyFlashWithRetry"}) {
        for (std::int64_t block = 0; block < 32; ++block) {
            expected.push_back(Call(pass, {2, block, 4097}, 1));
        }
    }
    Append(expected, {Call("QDDmResetFlash", {2}, 1), Call("QDClose", {2}, 0),
                      Call("QDOpenVktUsbStor", {0}, 3)});
    EXPECT_EQ(Calls(), expected);
    for (const sim::Call& packet : CallsOf(Operation::QDDmWriteFlashWithRetry)) {
        // The log keeps the sequence number as an argument and the data without it, so the number
        // gives the block's offset in the image.
        const std::int64_t offset = packet.arguments[1] * 4096;
        EXPECT_EQ(packet.data,
                  Bytes(pristine_.begin() + offset, pristine_.begin() + offset + 4096));
    }
    EXPECT_EQ(WaitsMs(), kRestartWaits);
    EXPECT_TRUE(dialog_.Messages().empty());
    ExpectRunsTheImage();
}

TEST_F(FlashUpdate, Scheme0RestartThatFailsAfterAVerifiedImageIsStillASuccess) {
    Strings traces;
    platform::SetTraceSink([&](std::string_view source, int, std::string_view text) {
        if (source == "flash_schemes") {
            traces.emplace_back(text);
        }
    });
    ReaderInRomCode(0).AddFault(MakeFault(FaultKind::kFail, Operation::QDDmResetFlash, 1, 0));
    EXPECT_EQ(Flash_Update(g_nImageLength), 1);
    platform::SetTraceSink({});

    // One erase, one write and one verify pass; then eight restart tries, and nothing is
    // erased or written again.
    const Strings names = CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDDmEraseFlash"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDDmWriteFlashWithRetry"), 32);
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDDmVerifyFlashWithRetry"), 32);
    EXPECT_EQ(std::count(names.begin(), names.end(), "QDDmResetFlash"), 8);
    // After the last failed restart there is no close or reopen, which is why the handle is still
    // valid below.
    EXPECT_EQ(names.back(), "QDDmResetFlash");
    EXPECT_EQ(traces, Strings({"image verified, but the restart in flash code failed: 0\n"}));
    EXPECT_EQ(reader_->Flash(), pristine_);
    // Still in ROM code with the handle open; at its next power-on it starts the image.
    EXPECT_EQ(reader_->State(), CodeState::kRomCode);
    EXPECT_NE(device_.Handle(), 0);
    reader_->Unplug();
    reader_->Plug();
    EXPECT_EQ(reader_->State(), CodeState::kFlashCode);
    EXPECT_EQ(reader_->ReportedVersion(), firmware::kShippedVersion);
}

// Scheme 0 has no marker step: the packets go out in offset order, and the marker's block
// (block 15) is the 16th packet. An update cut off after it leaves a partial image that the
// reader accepts and boots; the next update repairs it.
TEST_F(FlashUpdate, Scheme0UpdateInterruptedAfterTheMarkersBlockIsRepairedByTheNext) {
    // 16 packets are the fewest that include the marker, as block 15 ends at 0xFFFF. The fault
    // unplugs the reader at the packet after the given number.
    for (std::uint32_t packetsWritten = 16; packetsWritten <= 21; ++packetsWritten) {
        SCOPED_TRACE(packetsWritten);
        ReaderInRomCode(0).AddFault(
            MakeFault(FaultKind::kUnplug, Operation::QDDmWriteFlashWithRetry, packetsWritten + 1));
        EXPECT_EQ(Flash_Update(g_nImageLength), 0);
        device_.Close();

        // The fault must go before the reader is plugged in again, so that it cannot cut the
        // repairing update short.
        reader_->ClearFaults();
        reader_->Plug();
        // The unplugged reader could not be reached for an erase, so the blocks written so far are
        // still there and the rest is 0xFF.
        const Bytes partial = reader_->Flash();
        EXPECT_TRUE(std::equal(pristine_.begin(), pristine_.begin() + packetsWritten * 4096,
                               partial.begin()));
        EXPECT_TRUE(std::all_of(partial.begin() + packetsWritten * 4096, partial.end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
        EXPECT_TRUE(reader_->FlashHasValidImage());
        EXPECT_EQ(reader_->State(), CodeState::kFlashCode);
        EXPECT_EQ(device_.ReadFirmwareVersion(), firmware::kShippedVersion);

        ASSERT_EQ(device_.Open(), 1);
        ASSERT_NE(device_.SwitchToRomCode(), 0);
        EXPECT_EQ(Flash_Update(g_nImageLength), 1);
        ExpectRunsTheImage();
        device_.Close();
    }
}

TEST_F(FlashUpdate, ShortLastBlockAndNoDialog) {
    // 2.5 blocks, no marker; nobody to tell the progress to.
    Bytes image(10240);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    UseImage(image);
    g_pMainDlg = nullptr;
    for (int scheme : {0, 1, 2}) {
        SCOPED_TRACE(scheme);
        ReaderInRomCode(scheme);
        EXPECT_EQ(Flash_Update(g_nImageLength), 1);
        Bytes flash = reader_->Flash();
        // The simulated flash is larger than this image; only the part the image covers is
        // compared.
        flash.resize(image.size());
        EXPECT_EQ(flash, image);
        std::vector<std::int64_t> counts;
        for (const sim::Call& call : reader_->Log()) {
            if (call.operation == Operation::QDWriteFlash ||
                call.operation == Operation::QDWriteFlash2) {
                counts.push_back(call.arguments[2]);
            } else if (call.operation == Operation::QDDmWriteFlashWithRetry) {
                // Takes off the sequence byte, so that packets and plain writes compare by image
                // bytes.
                counts.push_back(call.arguments[2] - 1);
            }
        }
        // Scheme 2 leaves block 0 for last, so the short block comes in the middle. Three counts
        // and no fourth show that there was no marker write.
        const std::vector<std::int64_t> expected =
            scheme == 2 ? std::vector<std::int64_t>{4096, 2048, 4096}
                        : std::vector<std::int64_t>{4096, 4096, 2048};
        EXPECT_EQ(counts, expected);
    }
}

TEST_F(FlashUpdate, EmptyImageFailsInEveryScheme) {
    for (int scheme : {0, 1, 2}) {
        SCOPED_TRACE(scheme);
        ReaderInRomCode(scheme);
        // A length of 0 is a failure, not an update with nothing to do, and the flash still ends
        // up erased.
        EXPECT_EQ(Flash_Update(0), 0);
        ExpectErased();
    }
}

TEST_F(FlashUpdate, WriteWithReadBackRetriesAMismatchAndReportsTheLastTry) {
    ReaderInRomCode(2).AddFault(
        MakeFault(FaultKind::kWritePartial, Operation::QDWriteFlash2, 1, 1, 100));
    ASSERT_EQ(EraseFlash2WithRetry(), 1);
    // The partial write reports success, as the read-back after it shows, so only the comparison
    // catches it. The second try writes the same bytes over the block without another erase.
    EXPECT_EQ(WriteFlash2WithReadBack(4096, 4096, image_.data() + 4096), 1);
    EXPECT_EQ(CallNames(), Strings({"QDEraseFlash2", "QDWriteFlash2", "QDReadFlash2",
                                    "QDWriteFlash2", "QDReadFlash2"}));

    // A flash that cannot hold the data (written over unerased bytes) fails after 8 tries.
    ClearRecords();
    // Programming can only turn 1 bits into 0, so after a block of zeros other data cannot be
    // stored without an erase.
    const Bytes zeros(4096, 0x00);
    ASSERT_EQ(WriteFlash2WithReadBack(8192, 4096, zeros.data()), 1);
    EXPECT_EQ(WriteFlash2WithReadBack(8192, 4096, image_.data() + 8192), 0);
    // One read-back for the zeros and one for each of the eight failing tries.
    EXPECT_EQ(CallsOf(Operation::QDReadFlash2).size(), 1u + 8u);
    EXPECT_TRUE(WaitsMs().empty());
}

// Pairs an erase helper with the library operation it has to call.
struct EraseCase {
    int (*erase)();
    Operation operation;
};

TEST_F(FlashUpdate, ErasesRetryAfter128MsAndReturnTheLastResult) {
    for (const EraseCase& c : {EraseCase{&EraseFlash1WithRetry, Operation::QDEraseFlash},
                               EraseCase{&EraseFlash2WithRetry, Operation::QDEraseFlash2},
                               EraseCase{&DmEraseFlashWithRetry, Operation::QDDmEraseFlash}}) {
        SCOPED_TRACE(std::string(sim::OperationName(c.operation)));
        ReaderInRomCode(2).AddFault(MakeFault(FaultKind::kFail, c.operation, 1, 3));
        EXPECT_EQ(c.erase(), 1);
        // Three failures and the success; a wait follows a failure only, which leaves three waits.
        EXPECT_EQ(CallsOf(c.operation).size(), 4u);
        EXPECT_EQ(WaitsMs(), Waits({128, 128, 128}));

        // Erasing is refused outside ROM code: eight tries, a wait after each.
        reader_->SetState(CodeState::kFlashCode);
        ClearRecords();
        EXPECT_EQ(c.erase(), 0);
        EXPECT_EQ(CallsOf(c.operation).size(), 8u);
        EXPECT_EQ(WaitsMs(), Waits(8, 128));
    }
}

TEST_F(FlashUpdate, NoDeviceObjectMeansNoUpdate) {
    UseReader(2);
    g_pReaderDevice = nullptr;
    EXPECT_EQ(Flash_Update(g_nImageLength), 0);
    EXPECT_FALSE(RecoverReader());
    // The missing device object is noticed before the library is called, so the reader keeps the
    // contents it started with.
    EXPECT_TRUE(reader_->Log().empty());
    EXPECT_EQ(reader_->Flash(), firmware::GenerateFirmwareImage(sim::kFreshVersion));
}

// Scheme 0's sequence number is 8 bits wide: it wraps after 255, and the verify pass
// starts again at 0. A recording library, since no reader holds that many blocks.
struct PacketLog {
    // Pairs of sequence byte and packet length in call order. They are static because the
    // recording lambdas capture nothing.
    static inline std::vector<std::pair<int, std::uint32_t>> writes;
    static inline std::vector<std::pair<int, std::uint32_t>> verifies;
};

TEST(DmPackets, SequenceWrapsAfter255AndTheLastPacketIsShort) {
    // Starts from a library whose calls fail, so only the operations replaced below can succeed.
    ReaderLibrary library = FailingReaderLibrary();
    library.QDDmEraseFlash = [](QDHANDLE) { return 1; };
    library.QDDmWriteFlashWithRetry = [](QDHANDLE, const std::uint8_t* packet,
                                         std::uint32_t length) {
        PacketLog::writes.emplace_back(packet[0], length);
        return 1;
    };
    library.QDDmVerifyFlashWithRetry = [](QDHANDLE, const std::uint8_t* packet,
                                          std::uint32_t length) {
        PacketLog::verifies.emplace_back(packet[0], length);
        return 1;
    };
    library.QDDmResetFlash = [](QDHANDLE) { return 1; };
    library.QDOpenVktUsbStor = [](std::uint32_t*) { return 9; };
    SetLibrary(library);
    // The restart's waits pass on the virtual clock instead of in real time.
    platform::VirtualClock clock;
    platform::SetClock(&clock);
    CReaderDevice device;
    g_pReaderDevice = &device;

    // 257 full blocks and 10 bytes make 258 packets, enough to pass number 255.
    const Bytes image(257 * 4096 + 10, 0x3C);
    EXPECT_EQ(Flash_UpdateDm(image.data(), static_cast<std::int32_t>(image.size())), 1);

    std::vector<std::pair<int, std::uint32_t>> expected;
    for (int block = 0; block < 258; ++block) {
        // Block 255 has number 255, block 256 is 0 again and block 257 is 1; the last packet is 10
        // bytes and the sequence byte, 11.
        expected.emplace_back(block % 256, block < 257 ? 4097 : 11);
    }
    EXPECT_EQ(PacketLog::writes, expected);
    EXPECT_EQ(PacketLog::verifies, expected);
    // Handle 9 can only come from the reopen after the reset, as the test itself never opens the
    // device.
    EXPECT_EQ(device.Handle(), 9);

    // The globals point at locals of this test and must be reset before these are destroyed.
    g_pReaderDevice = nullptr;
    platform::SetClock(nullptr);
    SetLibrary(FailingReaderLibrary());
}

}  // namespace
