// The state file's text: what a reader writes it reads back, and a text that makes no sense
// is refused with a short message, leaving the reader as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/simulated_reader.h"

namespace sim {
namespace {

using ::testing::HasSubstr;

// A reader with something in every line of the text.
void Populate(SimulatedReader& reader) {
    reader.SetSerial(9);
    reader.SetExtendedBlock(true);
    // The list must not be empty for the tests that replace this line: WithLine looks for a key
    // followed by a space, and a reader without disks writes a bare "disks".
    reader.SetDiscovery(false, {DiskKind::kOtherDisk, DiskKind::kReader});
    reader.SetSeed(7);
    reader.SetRegister(0x5A);
    reader.SetComebackTime(std::chrono::milliseconds(250));
    reader.SetLatency(Latency::Realistic());
    // Due at the second QDReadStatus. In the fault after it, 5 is the call it waits for and 0 sets
    // no end to its strikes, written as "--times always".
    reader.AddFault(MakeFault(FaultKind::kFail, Operation::QDReadStatus, 2));
    reader.AddFault(MakeFault(FaultKind::kUnplug, std::nullopt, 5, 0));
}

// The text with the line that starts with `key` replaced by `line` (removed when empty).
std::string WithLine(const std::string& text, const std::string& key, const std::string& line) {
    // The newline keeps the search to line starts, and the space keeps "replay" from matching
    // "replay-record". The key must be present: otherwise find gives npos, npos + 1 is 0, and the
    // first line of the text would be replaced.
    const std::size_t at = text.find("\n" + key + " ") + 1;
    const std::size_t end = text.find('\n', at);
    // A replacement keeps the old newline, at which `end` points. A removal skips it too, or an
    // empty line would remain and be refused for that instead of for the missing key.
    return text.substr(0, at) + line + text.substr(line.empty() ? end + 1 : end);
}

// For a line WithLine cannot find, such as "replay-record" with no space after it. `from` must
// occur in the text, because replace throws when given npos.
std::string ReplacedOnce(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

TEST(StateText, RoundTripsEveryFieldButTheFlashCallCountersAndLog) {
    SimulatedReader reader(1, 0x1148);
    Populate(reader);
    uint32_t index = 1;
    const QDHANDLE handle = reader.QDOpenUsbDisk(&index);
    std::uint8_t status[16];
    reader.QDReadStatus(handle, status, 16);  // seen once by the first fault

    // Built with another scheme and version than the source, so the scheme 1 found below must have
    // come from the text, while the 0x1140 it still reports shows that the version did not.
    SimulatedReader copy(2, 0x1140);
    std::string error;
    ASSERT_TRUE(copy.Restore(reader.Serialize(), &error)) << error;
    EXPECT_EQ(copy.Serialize(), reader.Serialize());
    EXPECT_EQ(copy.Scheme(), 1);
    EXPECT_EQ(copy.Serial(), 9u);
    EXPECT_EQ(copy.Register(), 0x5A);
    EXPECT_EQ(copy.GetLatency(), Latency::Realistic());
    EXPECT_EQ(copy.ReportedVersion(), 0x1140) << "the flash is not in the text";
    EXPECT_TRUE(copy.OpenHandles().empty()) << "nor are the handles";
    EXPECT_TRUE(copy.Log().empty()) << "nor is the log";

    // The call counters are not in the text, so they are passed separately. The fault had seen one
    // of the two calls it waits for: the copy's first read is the second and fails with 0, and the
    // next one returns 1.
    copy.SetCallCounters(reader.GetCallCounters());
    EXPECT_EQ(copy.QDReadStatus(handle, status, 16), 0) << "the fault's count went along";
    EXPECT_EQ(copy.QDReadStatus(handle, status, 16), 1);
    EXPECT_THAT(reader.Serialize(), HasSubstr("fault unplug --at 5 --times always "));
}

TEST(StateText, AReplayKeepsItsPlaceAndDepartureButWaitsForItsRecord) {
    SimulatedReader reader;
    reader.StartReplay(nullptr, "/records/20261218T055355Z-77.jsonl", 3);
    std::string text = reader.Serialize();
    text = WithLine(text, "replay", "replay 1 17 1204 3");
    // Both descriptions hold spaces, so the parser has to work on the rest of the line instead of
    // its words: 18 ends at the first space, and the two texts part at " | ".
    text = WithLine(text, "departure",
                    "departure 18 QDWriteFlash2(handle=3, address=40960, count=4096, "
                    "dataSize=4096) | QDReadFlash2(handle=3, address=40960, count=4096, "
                    "bufferSize=4096)");
    SimulatedReader copy;
    std::string error;
    ASSERT_TRUE(copy.Restore(text, &error)) << error;
    EXPECT_EQ(copy.Serialize(), text);
    const auto replay = copy.GetReplay();
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->recordName, "/records/20261218T055355Z-77.jsonl");
    EXPECT_EQ(replay->position, 17u);
    EXPECT_EQ(replay->total, 1204u);
    EXPECT_EQ(replay->speed, 3u);
    ASSERT_TRUE(replay->departure);
    EXPECT_EQ(replay->departure->callNumber, 18);
    EXPECT_EQ(replay->departure->made,
              "QDReadFlash2(handle=3, address=40960, count=4096, bufferSize=4096)");
    EXPECT_TRUE(copy.ReplayNeedsRecord());
    uint32_t index = 0;
    EXPECT_EQ(copy.QDOpenVktUsbStor(&index), 0) << "no answer without the record";

    // A fresh reader writes "replay 0", and Restore answers that by dropping the replay, name and
    // departure included.
    ASSERT_TRUE(copy.Restore(SimulatedReader().Serialize(), &error)) << error;
    EXPECT_FALSE(copy.GetReplay()) << "a state without a replay ends it";
}

TEST(StateText, TextThatMakesNoSenseIsRefusedAndChangesNothing) {
    SimulatedReader reader(0, 0x1148);
    Populate(reader);
    const std::string good = reader.Serialize();
    const std::string manyFaults = [&] {
        std::string text = good;
        // `good` already has the two faults from Populate, so the limit of 256 is reached after
        // 254 of these lines and the 255th is refused.
        for (int i = 0; i < 257; ++i) {
            text += "fault fail\n";
        }
        return text;
    }();
    std::string seventeenDisks = "disks";
    for (int i = 0; i < 17; ++i) {
        seventeenDisks += " other";
    }
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"empty", "", "the state is empty"},
        {"another file", "#!/bin/sh\nrm -rf /\n",
         "not a simulated reader state (it begins '#!/bin/sh')"},
        {"an older state", "qdsim-state 1\nplugged 1\n", "another qdsim version ('qdsim-state 1')"},
        {"a state before serial numbers", "qdsim-state 2\nplugged 1\n",
         "another qdsim version ('qdsim-state 2')"},
        {"serial 0", WithLine(good, "serial", "serial 0"), "bad serial: 'serial 0'"},
        {"a serial past 32 bits", WithLine(good, "serial", "serial 4294967296"), "bad serial"},
        {"no serial", WithLine(good, "serial", ""), "no 'serial' line"},
        {"the old flash line", good + "flash ffff\n", "unknown key 'flash ffff'"},
        {"the old next-handle line", good + "next-handle 2147483647\n", "unknown key"},
        {"the old log-limit line", good + "log-limit -1\n", "unknown key 'log-limit -1'"},
        {"a key twice", good + "scheme 1\n", "a second 'scheme' line"},
        {"a key missing", WithLine(good, "seed", ""), "no 'seed' line"},
        {"an empty line", WithLine(good, "seed", "\nseed 0 0"), "line 13: an empty line"},
        {"a flag of 2", WithLine(good, "plugged", "plugged 2"), "bad plugged: 'plugged 2'"},
        {"scheme 9", WithLine(good, "scheme", "scheme 9"), "bad scheme"},
        {"a value too many", WithLine(good, "scheme", "scheme 1 1"), "bad scheme"},
        {"register 256", WithLine(good, "register", "register 256"), "bad register"},
        {"a negative time", WithLine(good, "away", "away 1 0 -5 0 flash"), "bad away"},
        {"opens of -1", WithLine(good, "away", "away 1 0 0 -1 flash"), "bad away"},
        {"a time beyond every clock", WithLine(good, "away", "away 1 0 9223372036854775807 0 rom"),
         "bad away"},
        {"an unknown code state", WithLine(good, "state", "state sideways"), "bad state"},
        {"a comeback over an hour", WithLine(good, "comeback-ms", "comeback-ms 3600001"),
         "bad comeback-ms"},
        {"the old dm-blocks line", good + "dm-blocks 0 0\n", "unknown key 'dm-blocks 0 0'"},
        {"a negative latency", WithLine(good, "latency-us", "latency-us 1 1 1 1 1 -1"),
         "bad latency-us"},
        {"a negative seed", WithLine(good, "seed", "seed -1 0"), "bad seed"},
        {"seventeen disks", WithLine(good, "disks", seventeenDisks), "bad disks"},
        {"an unknown disk", WithLine(good, "disks", "disks reader floppy"), "bad disks"},
        {"a carriage return", WithLine(good, "scheme", "scheme 1\r"), "'scheme 1\\x0d'"},
        {"a fault of an unknown kind", good + "fault melt\n", "unknown fault kind 'melt'"},
        {"a fault at call 0", good + "fault fail --at 0\n", "bad value '0' for --at"},
        {"comeback after 0 opens", good + "fault comeback-after-opens --value 0\n",
         "comeback-after-opens needs --value K"},
        {"a partial write past the block", good + "fault write-partial --value 5000\n",
         "write-partial takes --value 0 to 4096"},
        {"a reset result past 32 bits", good + "fault reset-result --value 4294967296\n",
         "--value must fit in 32 bits"},
        {"257 faults", manyFaults, "more than 256 faults"},
        {"a replay past its record's end", WithLine(good, "replay", "replay 1 7 6 1"),
         "bad replay: 'replay 1 7 6 1'"},
        {"a replay at speed 0", WithLine(good, "replay", "replay 1 0 6 0"), "bad replay"},
        {"a replay of more calls than a record holds",
         WithLine(good, "replay", "replay 1 0 99999999999 1"), "bad replay"},
        {"a replay without its numbers", WithLine(good, "replay", "replay 1"), "bad replay"},
        {"a record name with a control character",
         ReplacedOnce(good, "\nreplay-record\n", "\nreplay-record a\x01b\n"), "bad replay-record"},
        {"a departure without the call made",
         WithLine(good, "departure", "departure 3 QDClose(handle=3)"), "bad departure"},
        {"a departure at call 0",
         WithLine(good, "departure", "departure 0 QDClose(handle=3) | QDClose(handle=4)"),
         "bad departure"},
        {"no departure line", WithLine(good, "departure", ""), "no 'departure' line"},
    };
    // One reader serves the whole table and its text is compared after each row, so a refusal that
    // changed something shows up first under that row's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(reader.Restore(c.text, &error));
        EXPECT_THAT(error, HasSubstr(c.message));
        EXPECT_EQ(reader.Serialize(), good);
    }
}

TEST(StateText, AMessageQuotesOnlyAShortEscapedExcerpt) {
    SimulatedReader reader;
    const std::string good = reader.Serialize();
    // Long enough that a message copying the value, the operation or the key whole would break the
    // length limit below.
    const std::string huge(200'000, 'A');
    struct Case {
        std::string line;
        const char* message;
    };
    // The last row gives its length, 14, because the zero byte in it would end a plain C string
    // early: 8 characters for "plugged ", then ESC, "[2J", the zero and 0xff.
    const Case cases[] = {
        {"plugged " + huge, "bad plugged: 'plugged AAAA"},
        {"fault fail --op " + huge, "unknown operation 'AAAA"},
        {huge, "unknown key 'AAAA"},
        {std::string("plugged \x1b[2J\x00\xff", 14), "'plugged \\x1b[2J\\x00\\xff'"},
    };
    for (const Case& c : cases) {
        std::string error;
        // The bad line takes the place of "plugged", the third line, and parsing stops there. The
        // key now missing goes unreported, because that check comes after the last line.
        ASSERT_FALSE(reader.Restore(WithLine(good, "plugged", c.line), &error));
        EXPECT_THAT(error, HasSubstr(c.message));
        EXPECT_LT(error.size(), 120u) << error;
        for (const char letter : error) {
            // Works for either kind of char: a byte from 0x80 up is negative where char is signed
            // and fails the first comparison, and where char is unsigned it fails the second.
            EXPECT_TRUE(letter >= 0x20 && letter < 0x7F) << "unprintable in " << error;
        }
    }
}

}  // namespace
}  // namespace sim
