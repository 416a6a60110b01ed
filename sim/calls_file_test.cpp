// The calls file: the head and the records read back as written, and bytes that make no
// sense are refused with a message.

#include "sim/calls_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sim {
namespace {

using ::testing::HasSubstr;

// A head that passes every check, with the write block at its upper limit of 32. Its two handles
// make it 64 bytes long, which fixes the offsets patched below: 40 and 44 for the first handle and
// its kind, 48 for the second handle, 56 for the replay position.
CallsHead SomeHead() {
    CallsHead head;
    head.capacity = 1000;
    head.logged = 123456789012ull;
    head.counters.nextHandle = 42;
    head.counters.openHandles = {{7, DiskKind::kReader}, {9, DiskKind::kOtherDisk}};
    head.counters.dmWriteBlock = 32;
    head.counters.dmVerifyBlock = 3;
    head.counters.replayPosition = 17;
    return head;
}

// The head's bytes with a 32-bit field at `at` set to `value`.
std::string WithField(std::string bytes, std::size_t at, std::uint32_t value) {
    // Writes the low byte first, independently of the encoder's own helper: 257 becomes 01 01 00
    // 00. The field must lie within the string.
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
    return bytes;
}

TEST(CallsFile, HeadAndRecordsReadBackAsWritten) {
    CallsHead head;
    std::string error;
    ASSERT_TRUE(DecodeCallsHead(EncodeCallsHead(SomeHead()), head, &error)) << error;
    EXPECT_EQ(head.capacity, 1000u);
    EXPECT_EQ(head.logged, 123456789012ull);
    EXPECT_EQ(head.counters, SomeHead().counters);
    EXPECT_EQ(CallsFileSize(1000), kCallsHeadSize + 1000 * kCallRecordSize);

    Call call;
    call.operation = Operation::QDWriteFlash2;
    // 0xFFFFFFFF and -1 share their low 32 bits, so they come back different only if arguments
    // keep all 64.
    call.arguments = {3, 0xFFFFFFFF, -1, 4096};
    call.result = -1;
    call.latency = std::chrono::microseconds(40000);
    call.struckKinds = 1u << static_cast<unsigned>(FaultKind::kUnplug) |
                       1u << static_cast<unsigned>(FaultKind::kFail);
    call.data = {1, 2, 3};
    // An index above 2^32 shows that encoder and decoder shorten it in the same way.
    const std::string record = EncodeCallRecord(call, 5'000'000'123ull);
    ASSERT_EQ(record.size(), kCallRecordSize);
    Call back;
    ASSERT_TRUE(DecodeCallRecord(record, 5'000'000'123ull, back, &error)) << error;
    // The fault names follow the numbering of the kinds, so "fail" comes before "unplug" although
    // the bits were set the other way round.
    EXPECT_EQ(back.ToString(), "QDWriteFlash2(3, 4294967295, -1, 4096) = -1  [fail; unplug]");
    EXPECT_EQ(back.latency, call.latency);
    EXPECT_EQ(back.struckKinds, call.struckKinds);
    EXPECT_TRUE(back.data.empty()) << "the bytes written stay out of the file";
}

TEST(CallsFile, AHeadMadeBeforeTheReplayPositionHasNone) {
    const std::string bytes = EncodeCallsHead(SomeHead());
    CallsHead head;
    std::string error;
    // Cutting the last 8 bytes leaves 56, exactly the fixed fields and two handles, so the handles
    // must still decode.
    ASSERT_TRUE(DecodeCallsHead(bytes.substr(0, bytes.size() - 8), head, &error)) << error;
    EXPECT_EQ(head.counters.replayPosition, 0u);
    EXPECT_EQ(head.counters.openHandles, SomeHead().counters.openHandles);
}

TEST(CallsFile, AHeadThatMakesNoSenseIsRefused) {
    const std::string good = EncodeCallsHead(SomeHead());
    std::string tooMany = EncodeCallsHead(SomeHead());
    // Padded to the full head so that 257 handles, 40 + 257 * 8 = 2096 bytes, would fit; the
    // refusal then comes from the limit on handles and not from missing bytes.
    tooMany.resize(kCallsHeadSize, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // Each patch breaks one field of a good head, so the expected message shows which check
    // refused it. Four handles would need 72 bytes where 64 exist; 7 at offset 48 repeats the
    // first handle; at offset 56 the low half of the replay position alone is set, giving
    // 4294967295.
    const Case cases[] = {
        {"empty", "", "not a calls file"},
        {"another file", "qdsim-state 3\nserial 1\nplugged 1\n" + good, "not a calls file"},
        {"records of another size", WithField(good, 8, 64), "records of 64 bytes, not 48"},
        {"a ring of no calls", WithField(good, 12, 0), "a ring of 0 calls"},
        {"a ring too large", WithField(good, 12, kMostLoggedCalls + 1), "a ring of 100001 calls"},
        {"next handle 0", WithField(good, 24, 0), "next handle 0 "},
        {"next handle past the last", WithField(good, 24, 2147483647), "next handle 2147483647"},
        {"next handle negative", WithField(good, 24, 0xFFFFFFFF), "next handle -1"},
        {"a write stream past the flash", WithField(good, 28, 33),
         "scheme-0 streams at blocks 33 and 3 (0 to 32)"},
        {"a verify stream past the flash", WithField(good, 32, 0xFFFFFFFF),
         "scheme-0 streams at blocks 32 and 4294967295"},
        {"257 open handles", WithField(tooMany, 36, 257), "257 open handles (at most 256)"},
        {"more handles than bytes", WithField(good, 36, 4), "4 open handles"},
        {"handle 0", WithField(good, 40, 0), "a bad open handle 0"},
        {"a handle of a disk that cannot open", WithField(good, 44, 3), "of kind 3"},
        {"a handle of no kind", WithField(good, 44, 9), "of kind 9"},
        {"a handle twice", WithField(good, 48, 7), "a bad open handle 7"},
        {"a replay beyond any record", WithField(good, 56, 0xFFFFFFFF),
         "a replay at call 4294967295 (at most 4194304)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallsHead head = SomeHead();
        // Differs from the 123456789012 in the encoded bytes, so a decoder that wrote to `head`
        // before failing would be noticed.
        head.logged = 1;
        std::string error;
        EXPECT_FALSE(DecodeCallsHead(c.bytes, head, &error));
        EXPECT_THAT(error, HasSubstr(c.message));
        EXPECT_EQ(head.logged, 1u) << "left as it was";
    }
}

TEST(CallsFile, ARecordOutOfPlaceOrDamagedIsRefused) {
    Call call;
    call.operation = Operation::QDClose;
    call.arguments = {1};
    const std::string good = EncodeCallRecord(call, 4);
    // Works on a copy with one byte changed, so the index and the size stay right and the check on
    // that byte is the one reached.
    auto with = [&](std::size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t index;
        const char* message;
    };
    // The short record carries the right index and fails on its 47 bytes alone. Offset 7 is the
    // high byte of the struck kinds, so 0x04 there sets bit 10, the first one past the ten kinds
    // numbered 0 to 9.
    const Case cases[] = {
        {"another call's record", good, 5, "call record 5 is not where it belongs"},
        {"a short record", good.substr(0, 47), 4, "is not where it belongs"},
        {"no such operation", with(4, static_cast<char>(kOperationCount)), 4, "is damaged"},
        {"five arguments", with(5, 5), 4, "is damaged"},
        {"a fault kind beyond the last", with(7, 0x04), 4, "is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call decoded;
        std::string error;
        EXPECT_FALSE(DecodeCallRecord(c.bytes, c.index, decoded, &error));
        EXPECT_THAT(error, HasSubstr(c.message));
    }
}

}  // namespace
}  // namespace sim
