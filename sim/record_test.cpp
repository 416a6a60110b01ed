// The update record's reader: a record is read field by field, and anything that is not a
// record of the simulator's image is refused with a message that says why.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/record.h"
#include "sim/testing/record_text.h"

namespace sim {
namespace {

using ::testing::HasSubstr;
using namespace sim::testing;

// SmallUpdate holds six calls numbered from 1, so calls[0] is call 1 and calls[4] is call 5, the
// read-back. The replay tests count on these same six calls in this order.
TEST(Record, ASmallUpdateIsReadCallByCall) {
    std::string error;
    const auto record = ParseRecord(SmallUpdate(), ImageSha256(), &error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->outcome, "updated");
    // An assertion and not an expectation, because the lines below index into calls up to 4.
    ASSERT_EQ(record->calls.size(), 6u);
    const RecordedCall& open = record->calls[0];
    EXPECT_EQ(open.operation, Operation::QDOpenVktUsbStor);
    // The result of an open is the handle, and the later calls of the record carry it as handle=3.
    EXPECT_EQ(open.result, 3);
    // The index is optional in the outputs, so this holds only when the open recorded one and it
    // is 0; a missing index would not compare equal.
    EXPECT_EQ(open.outputs.index, 0);
    const RecordedCall& read = record->calls[4];
    EXPECT_EQ(DescribeCall(read.operation, read.arguments),
              "QDReadFlash2(handle=3, address=40960, count=4096, bufferSize=4096)");
    EXPECT_EQ(read.tookUs, 12000);
    ASSERT_TRUE(read.outputs.differs);
    // A run's offset counts from the start of the read, not of the flash: offset 17 of a read at
    // 40960 is the byte at address 40977.
    EXPECT_EQ(*read.outputs.differs, (DifferingRuns{{17, {0x7e}}}));
    EXPECT_EQ(record->calls[1].outputs.bytes->size(), 16u);
}

// A null pointer that the tool passed is kept as an argument of its own, so a replay can tell it
// from a call with a real buffer. A call with a buffer is described without one, as in
// QDReadStatus(handle=3, length=16).
TEST(Record, NullPointersAndTheOpensIndexAreArguments) {
    // Both calls have result 0: a failed call is as much a part of the record as one that worked,
    // and so is an outcome of failed.
    const std::string text =
        HeaderLine() + CallLine(1, "QDOpenUsbDisk", {{"index", nullptr}}, 0, 1) +
        CallLine(2, "QDReadStatus", {{"handle", 3}, {"buffer", nullptr}, {"length", 16}}, 0, 1) +
        ResultLine("failed");
    std::string error;
    const auto record = ParseRecord(text, ImageSha256(), &error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(DescribeCall(Operation::QDOpenUsbDisk, record->calls[0].arguments),
              "QDOpenUsbDisk(index=null)");
    EXPECT_EQ(DescribeCall(Operation::QDReadStatus, record->calls[1].arguments),
              "QDReadStatus(handle=3, buffer=null, length=16)");
}

// Each case starts from a good record and spoils one thing, so the message can be tied to that one
// fault.
TEST(Record, WhatIsNotARecordOfThisImageIsRefusedWithAMessage) {
    const std::string good = SmallUpdate();
    const std::string header = HeaderLine();
    std::string huge = header;
    const std::string trace =
        R"({"type":"trace","t_us":1,"source":"flash_steps","line":1,"text":")" +
        std::string(1000, 'x') + "\"}\n";
    // Whole trace lines are added until the text first passes kLargestRecord, and a result line
    // closes it. Each line is well formed, which leaves the size as the reason to refuse it.
    while (huge.size() <= kLargestRecord) {
        huge += trace;
    }
    huge += ResultLine();
    // Works on a copy of good, so the cases do not disturb each other. Only the first occurrence
    // is replaced, and from must occur in the text: otherwise find gives npos and replace throws.
    auto withHeader = [&](std::string from, std::string to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The name labels a failure in the output; the message need only be a part of the error, since
    // the full text can also carry a line number or a hash.
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"empty", "", "empty, not a record"},
        {"nonsense", "{\"type\": \"header\", oops\n", "line 1: not a JSON object"},
        {"not an object", header + "[1, 2, 3]\n" + ResultLine(), "line 2: not a JSON object"},
        {"truncated in a line", good.substr(0, good.size() - 30), "not a JSON object"},
        {"truncated at a line's end", header + SmallUpdateCalls(), "no result line"},
        {"over 4 MiB", huge, "larger than a record can be (4194304 bytes)"},
        {"no header", SmallUpdateCalls() + ResultLine(), "line 1: not a record's header"},
        {"another format", withHeader("velquin-record", "other-record"), "not a velquin-record"},
        {"format version 2", withHeader("\"format_version\":1", "\"format_version\":2"),
         "a format_version this qdsim does not know (it reads 1)"},
        {"no format version", withHeader("\"format_version\":1,", ""),
         "a format_version this qdsim does not know"},
        {"another image", HeaderLine(std::string(64, 'a')) + SmallUpdateCalls() + ResultLine(),
         "a record of another image (sha256 'aaaaaaaaaaaaaaaa'...); the simulator's image is "},
        {"an unknown operation",
         header + CallLine(1, "QDMeltFlash", {{"handle", 3}}, 1, 1) + ResultLine(),
         "line 2: a call of an unknown operation 'QDMeltFlash'"},
        {"a call without args",
         header + R"({"type":"call","n":1,"t_us":0,"op":"QDClose","result":1,"took_us":1})" + "\n" +
             ResultLine(),
         "line 2: QDClose without its args"},
        {"an argument of the wrong type",
         header + CallLine(1, "QDClose", {{"handle", "3"}}, 1, 1) + ResultLine(),
         "QDClose's argument handle is missing or not an integer"},
        {"an argument the operation has not",
         header + CallLine(1, "QDClose", {{"handle", 3}, {"mode", 1}}, 1, 1) + ResultLine(),
         "QDClose has no argument 'mode'"},
        {"a result that is not a number",
         header +
             R"({"type":"call","n":1,"t_us":0,"op":"QDClose","args":{"handle":3},"result":"1","took_us":1})" +
             "\n" + ResultLine(),
         "a call without its number n, t_us, result or took_us as integers"},
        {"a negative time", header + CallLine(1, "QDClose", {{"handle", 3}}, 1, -5) + ResultLine(),
         "took_us as integers"},
        {"bytes beyond the buffer",
         header +
             CallLine(1, "QDReadStatus", {{"handle", 3}, {"length", 1}}, 1, 1,
                      {{"bytes", "0102"}}) +
             ResultLine(),
         "QDReadStatus's out holds more bytes than its buffer"},
        {"bytes that are not hex",
         header +
             CallLine(1, "QDReadStatus", {{"handle", 3}, {"length", 16}}, 1, 1, {{"bytes", "0G"}}) +
             ResultLine(),
         "out bytes are not lower-case hex"},
        {"a run beyond the read",
         header +
             CallLine(1, "QDReadFlash",
                      {{"handle", 3}, {"address", 0}, {"count", 16}, {"bufferSize", 16}}, 1, 1,
                      {{"differs", {{15, "0102"}}}}) +
             ResultLine(),
         "QDReadFlash's differs holds a run that is not [OFFSET,\"hex\"] inside the read"},
        {"an out the operation has not",
         header + CallLine(1, "QDClose", {{"handle", 3}}, 1, 1, {{"bytes", "00"}}) + ResultLine(),
         "QDClose with an out it does not have"},
        {"an unknown line type", header + R"({"type":"mystery"})" + "\n" + ResultLine(),
         "line 2: a line of unknown type 'mystery'"},
        {"a line after the result", good + CallLine(7, "QDClose", {{"handle", 3}}, 1, 1),
         "line 9: a line after the result"},
    };
    // Expectations only, so one wrong message does not hide the cases after it.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseRecord(c.text, ImageSha256(), &error)) << c.name;
        EXPECT_THAT(error, HasSubstr(c.message)) << c.name;
        // The message must stay short whatever the input, even for the record of over 4 MiB. The
        // fuzzer aborts on one above 300 characters; these known cases are held to less.
        EXPECT_LT(error.size(), 200u) << c.name;
    }
}

}  // namespace
}  // namespace sim
