// The record of whole updates against the in-process simulated reader on the virtual clock,
// read back as JSON.

#include "reader/update_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "firmware/image_generator.h"
#include "platform/testing/temp_files.h"
#include "platform/trace.h"
#include "reader/testing/installed_image.h"
#include "sim/testing/sim_reader_fixture.h"

namespace {

using nlohmann::json;
using sim::FaultKind;
using sim::Operation;
using testing_sim::MakeFault;

// Appears as "1148" in the expected header and result lines: four hex digits without a prefix.
constexpr std::uint16_t kImageVersion = 0x1148;

// SHA-256 of "abc".
constexpr char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Two lower-case digits with a leading zero, as in the record's byte strings: 10 gives "0a". Meant
// for values up to 0xff, since the buffer has room for three digits and the terminator.
std::string Hex2(unsigned byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

// One recorded update: what UpdateReader returned, what End returned, and the record's text parsed
// line by line in its order.
struct Recorded {
    ReaderUpdate update;
    UpdateRecording::Finished finished;
    std::vector<json> lines;

    // Taken by position, which relies on the order that CheckForm checks: header first, result
    // last.
    const json& Header() const { return lines.front(); }
    const json& Result() const { return lines.back(); }
    // Returns copies, so the found lines can be kept and changed apart from the record.
    std::vector<json> OfType(const std::string& type) const {
        std::vector<json> found;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                     [&](const json& line) { return line["type"] == type; });
        return found;
    }
};

class UpdateRecord : public testing_sim::SimReaderTest {
  protected:
    void SetUp() override {
        SimReaderTest::SetUp();
        // Installed before the test body runs, because the recording reads the image's version,
        // size and hash as soon as it is made.
        testing_image::InstallImage(image_);
        // Stands in for the library file with three known bytes, so that the header's size and
        // hash can be checked exactly. The unnamed stream closes at the end of the statement, so
        // the file is complete before it is read.
        std::ofstream(library_) << "abc";
    }
    // Undoes SetUp in reverse, the image before the base fixture.
    void TearDown() override {
        testing_image::RemoveImage();
        SimReaderTest::TearDown();
    }

    // A reader of this scheme and firmware version, with these faults.
    void Reader(int scheme, std::uint16_t version, const std::vector<sim::Fault>& faults) {
        sim::SimulatedReader& reader = UseReader(scheme, version);
        for (const sim::Fault& fault : faults) {
            // A failed ASSERT returns from this helper only; the test that called it goes on,
            // already marked as failed.
            ASSERT_TRUE(reader.AddFault(fault));
        }
    }

    // The update as the tools run it, recorded; every line of the text checked for the
    // record's form.
    Recorded Update(std::size_t maxBytes = UpdateRecording::kMaxBytes) {
        Recorded recorded;
        {
            // The recording takes the table installed at this moment as the one to forward to, so
            // Reader has to be called before Update.
            UpdateRecording recording({"velquinctl", library_, maxBytes});
            recorded.update = UpdateReader();
            // Comes before End, so that any library call made while closing is still recorded.
            device_.Close();
            recorded.finished = recording.End(recorded.update);
        }
        const std::string& text = recorded.finished.text;
        // The cap covers the whole text, the header, omitted and result lines included.
        EXPECT_LE(text.size(), maxBytes);
        // The loop below finds the end of each line by its line break, the last line's too.
        EXPECT_EQ(text.back(), '\n');
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            // With false as the last argument a malformed line gives a discarded value instead of
            // an exception, so the check below can report its text.
            json line = json::parse(text.substr(at, end - at), nullptr, false);
            EXPECT_TRUE(line.is_object() && line.contains("type")) << text.substr(at, end - at);
            // An empty object takes the place of a line that did not parse, so the later lines
            // keep their positions.
            recorded.lines.push_back(line.is_discarded() ? json::object() : std::move(line));
            at = end + 1;
        }
        CheckForm(recorded.lines);
        return recorded;
    }

    // Walks the lines between header and result and checks that call numbers run from 1 without a
    // gap, with an omitted line standing for the calls it counts, and that times never go back.
    static void CheckForm(const std::vector<json>& lines) {
        // Without two lines the header and the result would be the same line, or there would be
        // none to look at.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front()["type"], "header");
        EXPECT_EQ(lines.back()["type"], "result");
        std::int64_t expectedN = 1;
        std::int64_t lastTime = 0;
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            const json& line = lines[i];
            if (line["type"] == "omitted") {
                // The omitted run has to start just where the kept calls stopped. If the last call
                // before it was 40, from_n is 41, and with 3 calls omitted the next call is 44.
                EXPECT_EQ(line["from_n"], expectedN);
                expectedN += line["calls"].get<std::int64_t>();
                continue;
            }
            ASSERT_TRUE(line["type"] == "call" || line["type"] == "trace") << line;
            // Equal times are fine, as the virtual clock need not move between two lines. A call
            // carries its start time but is written when it returns, so this also fails if a line
            // traced during a call carries a later time than that start.
            EXPECT_GE(line["t_us"].get<std::int64_t>(), lastTime) << line;
            lastTime = line["t_us"];
            if (line["type"] == "call") {
                // The macro evaluates its arguments once, so the increment counts once per call.
                EXPECT_EQ(line["n"], expectedN++) << line;
                EXPECT_TRUE(line["args"].is_object() && line["result"].is_number_integer() &&
                            line["took_us"].is_number_integer())
                    << line;
            }
        }
        // expectedN is the next free number, so the total is one less, and the omitted calls are
        // part of it.
        EXPECT_EQ(lines.back()["calls"], expectedN - 1);
    }

    std::vector<std::uint8_t> image_ = firmware::GenerateFirmwareImage(kImageVersion);
    // Has to stay above library_: members are initialised in the order they are declared, and
    // library_ takes its path from this one.
    testing_files::TempDir dir_;
    std::filesystem::path library_ = dir_.Path() / "libQdCRLib.so";
};

TEST_F(UpdateRecord, HeaderNamesTheToolImageLibraryAndSystem) {
    Reader(2, 0x1140, {});
    // Header() refers into the temporary that Update() returns, so the line is copied before that
    // temporary goes at the end of the statement.
    const json header = Update().Header();
    EXPECT_EQ(header["format"], "velquin-record");
    EXPECT_EQ(header["format_version"], 1);
    EXPECT_EQ(header["tool"], "velquinctl");
    EXPECT_TRUE(header["tool_version"].is_string() && header["build"].is_string());
    EXPECT_EQ(header["image"]["version"], "1148");
    EXPECT_EQ(header["image"]["size"], image_.size());
    // A SHA-256 is 32 bytes, hence 64 hex digits. The digits themselves are not compared here; the
    // library's hash below is.
    EXPECT_EQ(header["image"]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(header["library"]["path"], library_.string());
    // The three bytes "abc" that SetUp wrote.
    EXPECT_EQ(header["library"]["size"], 3);
    EXPECT_EQ(header["library"]["sha256"], kAbcSha256);
#ifdef _WIN32
    EXPECT_EQ(header["os"], "windows");
#else
    EXPECT_EQ(header["os"], "linux");
    // The key is still there off Windows, with null as its value.
    EXPECT_EQ(header["library"]["file_version"], nullptr);
#endif
    EXPECT_TRUE(header["arch"] == "x86_64" || header["arch"] == "x86" ||
                header["arch"] == "aarch64");
    // "2026-12-18T05:53:55Z"
    const std::string started = header["started"];
    // An ASSERT, because the next line indexes into the string.
    ASSERT_EQ(started.size(), 20u);
    EXPECT_EQ(started[10], 'T');
    EXPECT_EQ(started.back(), 'Z');
}

// Each update's end, as the result line and its text tell it.
struct EndCase {
    const char* name;
    int scheme;
    std::uint16_t version;
    std::vector<sim::Fault> faults;
    const char* outcome;
    int attempts;
    const char* readerAfter;
    const char* text;  // the summary up to its time

    // Found by GoogleTest when it prints a parameter, so a failure shows the case's name instead
    // of the bytes of the struct.
    friend void PrintTo(const EndCase& end, std::ostream* out) { *out << end.name; }
};

// A fault on an address, tied to no operation. first is the occurrence it starts at and times how
// often it happens, where 0 means from then on without end. bit counts from the lowest, so 5
// changes the byte by 0x20.
sim::Fault Flip(std::uint32_t address, std::uint8_t bit, std::uint32_t first, std::uint32_t times) {
    sim::Fault flip = MakeFault(FaultKind::kFlipBit, std::nullopt, first, times);
    flip.address = address;
    flip.bit = bit;
    return flip;
}

// A class of its own, so that the plain tests on UpdateRecord need no parameter.
class UpdateRecordEnds : public UpdateRecord, public ::testing::WithParamInterface<EndCase> {};

TEST_P(UpdateRecordEnds, ResultLineTellsHowTheUpdateEnded) {
    const EndCase& end = GetParam();
    Reader(end.scheme, end.version, end.faults);
    const Recorded recorded = Update();
    const json& result = recorded.Result();
    EXPECT_EQ(result["outcome"], end.outcome);
    // The flag and the outcome text have to agree: true for "updated" and false for any other
    // outcome.
    EXPECT_EQ(recorded.finished.updated, std::string(end.outcome) == "updated");
    EXPECT_EQ(result["attempts"], end.attempts);
    EXPECT_EQ(result["scheme"], end.scheme);
    EXPECT_EQ(result["reader_after"], end.readerAfter);
    // A 16-bit version takes four hex digits and a terminator, so 8 characters are enough.
    char from[8];
    std::snprintf(from, sizeof from, "%04x", end.version);
    EXPECT_EQ(result["from_version"], from);
    EXPECT_EQ(result["to_version"], "1148");
    EXPECT_TRUE(result["seconds"].is_number());
    EXPECT_EQ(result["text"], recorded.finished.summaryLine);
    const std::string text = recorded.finished.summaryLine;
    // Cuts at the last "; ", because a failure's summary has others before it: in "...; reader
    // left in ROM code (0000); 1 attempt; ... s" only the time is taken off. The time itself is
    // not compared, only its unit below.
    EXPECT_EQ(text.substr(0, text.rfind("; ")), end.text);
    EXPECT_EQ(text.substr(text.size() - 2), " s");
}

// A flip that happens 8 times uses up the 8 tries of one write, so the first attempt fails and the
// second succeeds; one without end fails all attempts, which is 1 for scheme 2 and 3 for scheme 1.
// A failed write is named by the start of its block, so a bit at 0xa011 shows as 0xa000. The
// lambda makes the case names part of the test names, so they have to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRecordEnds,
    ::testing::Values(
        EndCase{"Scheme2FirstAttempt",
                2,
                0x1140,
                {},
                "updated",
                1,
                "flash",
                "result: updated from 1140 to 1148 in 1 attempt, scheme 2"},
        EndCase{"Scheme1SecondAttempt",
                1,
                0x1140,
                {Flip(0x1234, 3, 1, 8)},
                "updated",
                2,
                "flash",
                "result: updated from 1140 to 1148 in 2 attempts, scheme 1"},
        EndCase{"Scheme0Downgrade",
                0,
                0x1150,
                {},
                "updated",
                1,
                "flash",
                "result: updated from 1150 to 1148 (a downgrade) in 1 attempt, scheme 0"},
        EndCase{"SameVersion",
                2,
                0x1148,
                {},
                "updated",
                1,
                "flash",
                "result: updated from 1148 to 1148 (the same version) in 1 attempt, scheme 2"},
        EndCase{"Scheme2WriteFails",
                2,
                0x1140,
                {Flip(0xa011, 5, 1, 0)},
                "failed",
                1,
                "rom",
                "result: failed at write 0xa000 (8 of 8 tries, scheme 2); reader left in ROM "
                "code (0000); 1 attempt"},
        EndCase{"Scheme1EveryAttemptFails",
                1,
                0x1140,
                {Flip(0x3000, 0, 1, 0)},
                "failed",
                3,
                "rom",
                "result: failed at write 0x3000 (8 of 8 tries, scheme 1); reader left in ROM "
                "code (0000); 3 attempts"},
        EndCase{"Scheme0VerifyFails",
                0,
                0x1140,
                // The fifth packet of the first cycle, then every packet.
                {MakeFault(FaultKind::kFail, Operation::QDDmVerifyFlashWithRetry, 5, 0)},
                "failed",
                3,
                "rom",
                "result: failed at verify packet 0 (1 try, scheme 0); reader left in ROM code "
                "(0000); 3 attempts"},
        EndCase{"UnpluggedWhileWriting",
                2,
                0x1140,
                {MakeFault(FaultKind::kUnplug, Operation::QDWriteFlash2, 5)},
                "failed",
                1,
                "absent",
                "result: failed at write 0x5000 (8 of 8 tries, scheme 2); no reader answered at "
                "the end; 1 attempt"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// An update that found no reader: nothing about a scheme or a version is known.
TEST_F(UpdateRecord, NoReaderEndsAtOpenWithNothingKnown) {
    Reader(2, 0x1140, {});
    // Reader sets up the simulated reader first; unplugging it then leaves the open calls with
    // nothing to find.
    reader_->Unplug();
    const Recorded recorded = Update();
    const json& result = recorded.Result();
    EXPECT_EQ(recorded.update.end, ReaderUpdateEnd::kOpenFailed);
    EXPECT_EQ(result["outcome"], "failed");
    EXPECT_EQ(result["attempts"], 0);
    EXPECT_EQ(result["scheme"], nullptr);
    EXPECT_EQ(result["from_version"], nullptr);
    EXPECT_EQ(result["reader_after"], "absent");
    const std::string text = result["text"];
    // The time is cut off at the last "; ", as in the cases above.
    EXPECT_EQ(text.substr(0, text.rfind("; ")),
              "result: failed at open; no reader answered at the end; 0 attempts");
    // The attempts to open are calls too, so the record holds more than its header and result even
    // when no reader was there.
    EXPECT_FALSE(recorded.OfType("call").empty());
}

// A read that sees a flipped bit names exactly that byte, as read; every other read of the
// update returned the image's bytes.
TEST_F(UpdateRecord, ReadBackNamesTheFlippedByte) {
    // The flip never stops, so each read of that block shows it and the write is tried until its
    // tries run out.
    Reader(2, 0x1140, {Flip(0xa011, 5, 1, 0)});
    const Recorded recorded = Update();
    int flipped = 0;
    for (const json& call : recorded.OfType("call")) {
        if (call["op"] != "QDReadFlash2") {
            continue;
        }
        const json& differs = call["out"]["differs"];
        if (call["args"]["address"] == 0xa000) {
            // Offsets count from the read's address: 0xa011 - 0xa000 = 17. Bit 5 is 0x20, so the
            // expected byte is the image's byte with that bit turned over.
            EXPECT_EQ(differs, json::parse(R"([[17,")" + Hex2(image_[0xa011] ^ 0x20) + R"("]])"))
                << call;
            ++flipped;
        } else {
            // A read equal to the image is kept as an empty list, not left out.
            EXPECT_EQ(differs, json::array()) << call;
        }
    }
    // One read-back for each of the 8 tries of the failing write. The count also shows that the
    // branch above was taken at all.
    EXPECT_EQ(flipped, 8);
}

// Each kind of call with its arguments by name and its outputs as the record keeps them.
TEST_F(UpdateRecord, CallsKeepTheirArgumentsAndOutputs) {
    Reader(2, 0x1140, {});
    const Recorded recorded = Update();
    const std::vector<json> calls = recorded.OfType("call");
    // Gives the first call of that name, or a null value when there was none.
    const auto first = [&](const char* op) {
        const auto found = std::find_if(calls.begin(), calls.end(),
                                        [&](const json& call) { return call["op"] == op; });
        return found == calls.end() ? json() : *found;
    };
    const json open = first("QDOpenVktUsbStor");
    // The index as it was before the call; what the call made of it is under "out".
    EXPECT_EQ(open["args"], json::parse(R"({"index":0})"));
    EXPECT_TRUE(open["out"]["index"].is_number_integer());
    const json status = first("QDReadStatus");
    EXPECT_EQ(status["args"]["length"], 16);
    ASSERT_TRUE(status["out"]["bytes"].is_string());
    // Two digits stand for one byte, so characters 14 to 17 are bytes 7 and 8, where the status
    // has the firmware version.
    EXPECT_EQ(status["out"]["bytes"].get<std::string>().substr(14, 4), "1140") << status;
    const json write = first("QDWriteFlash2");
    // The handle is taken from the call itself, since its value is not known beforehand. The data
    // pointer is not null and so has no entry among the arguments.
    EXPECT_EQ(write["args"], json::parse(R"({"handle":)" + write["args"]["handle"].dump() +
                                         R"(,"address":4096,"count":4096,"dataSize":4096})"));
    // A write gives the tool nothing back, so the key is missing altogether.
    EXPECT_FALSE(write.contains("out"));
    const json erase = first("QDEraseFlash2");
    EXPECT_EQ(erase["args"]["mode"], 1);
    EXPECT_EQ(erase["args"]["reserved"], 0);
    EXPECT_EQ(erase["result"], 1);
}

// Calls made directly, as a tool may: a null pointer is named null and has no output; the
// bytes read from memory are kept.
TEST_F(UpdateRecord, NullPointersAreNamedAndMemoryReadsKept) {
    Reader(2, 0x1140, {});
    std::string text;
    {
        UpdateRecording recording({"velquin", library_});
        // Not 0, so that the check below can tell the value passed in from a default.
        std::uint32_t index = 7;
        const QDHANDLE handle = Library().QDOpenVktUsbStor(&index);
        Library().QDOpenUsbDisk(nullptr);
        Library().QDDmGetPID(handle, nullptr);
        Library().QDInquiry(handle, nullptr, 36);
        // Larger than the one byte asked for, to show that the count and not the buffer's size
        // decides how much is kept.
        std::uint8_t memory[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        Library().QDReadMem(handle, 0xFE3A, 1, memory, sizeof memory);
        Library().QDClose(handle);
        // UpdateReader did not run here, so End is given a made-up outcome; only the call lines
        // are looked at.
        text = recording.End({ReaderUpdateEnd::kOpenFailed, false}).text;
    }
    std::vector<json> calls;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const json line = json::parse(text.substr(at, end - at), nullptr, false);
        if (line.is_object() && line["type"] == "call") {
            calls.push_back(line);
        }
    }
    // An ASSERT, because the calls are indexed by position from here on.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0]["args"], json::parse(R"({"index":7})"));
    EXPECT_EQ(calls[1]["args"], json::parse(R"({"index":null})"));
    const json handle = calls[0]["result"];
    const struct {
        std::size_t call;
        json args;
    } nulls[] = {
        {1, json::parse(R"({"index":null})")},
        {2, {{"handle", handle}, {"productId", nullptr}}},
        {3, {{"handle", handle}, {"buffer", nullptr}, {"length", 36}}},
    };
    // A null pointer is named among the arguments, and as there is nothing behind it to show, the
    // call has no "out".
    for (const auto& expected : nulls) {
        EXPECT_EQ(calls[expected.call]["args"], expected.args);
        EXPECT_FALSE(calls[expected.call].contains("out")) << calls[expected.call];
    }
    const json& readMem = calls[4];
    EXPECT_EQ(readMem["args"],
              json({{"handle", handle}, {"address", 0xFE3A}, {"count", 1}, {"bufferSize", 4}}));
    ASSERT_TRUE(readMem["out"]["bytes"].is_string()) << readMem;
    EXPECT_EQ(readMem["out"]["bytes"].get<std::string>().size(), 2u)
        << "count bytes, not the buffer's";
}

// The step lines of the update are in the record, between the calls, as the trace has them;
// the calls' own trace lines are not. The summary line ends the trace.
TEST_F(UpdateRecord, StepTraceLinesAreKeptAndTheSummaryTraced) {
    std::vector<std::string> traced;
    // Set before the update starts, so that the sink and the record can be compared line for line.
    platform::SetTraceSink(
        [&](std::string_view, int, std::string_view text) { traced.emplace_back(text); });
    Reader(2, 0x1140, {});
    const Recorded recorded = Update();
    // The sink holds a reference to traced, so it is removed before that goes out of scope.
    platform::SetTraceSink({});

    const std::vector<json> traces = recorded.OfType("trace");
    ASSERT_FALSE(traces.empty());
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const json& line) {
        return line["source"] == "flash_update" &&
               line["text"].get<std::string>().starts_with("update: 131072 bytes by scheme 2");
    }));
    for (const json& line : traces) {
        EXPECT_NE(line["source"], "traced_library");
        EXPECT_TRUE(line["line"].is_number_integer());
        // The traced text ends with a line break, which the record drops; the sink still sees it,
        // as the check on the last line shows.
        EXPECT_FALSE(line["text"].get<std::string>().ends_with("\n"));
    }
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced.back(), recorded.finished.summaryLine + "\n");
    // The one line more is the summary, which End traces after its tap is removed.
    EXPECT_EQ(traced.size(), traces.size() + 1) << "the sink sees what the record keeps";
}

// A record that would pass its length keeps its start and the update's last calls, and says
// how many it left out between them.
TEST_F(UpdateRecord, ReaderThatKeepsFailingIsCutToTheCap) {
    // Leaves 6656 bytes for the start of the record and 1536 for the queue of last lines.
    constexpr std::size_t kCap = 12 * 1024;
    Reader(1, 0x1140, {Flip(0x3000, 0, 1, 0)});
    const Recorded full = Update();
    ASSERT_GT(full.finished.text.size(), 2 * kCap) << "the fixture must pass the cap";

    // A fresh reader with the same fault, so that both updates make the same calls and the two
    // records can be compared.
    Reader(1, 0x1140, {Flip(0x3000, 0, 1, 0)});
    const Recorded cut = Update(kCap);
    const std::vector<json> omitted = cut.OfType("omitted");
    ASSERT_EQ(omitted.size(), 1u);
    EXPECT_GT(omitted[0]["calls"].get<int>(), 0);
    EXPECT_EQ(cut.Result()["calls"], full.Result()["calls"]);
    // The first 40 characters reach just past the address of the failed write; the time at the end
    // may differ.
    EXPECT_EQ(cut.Result()["text"].get<std::string>().substr(0, 40),
              full.Result()["text"].get<std::string>().substr(0, 40));
    // The last call is the update's last call, as the full record has it (times aside).
    const auto lastCall = [](const Recorded& recorded) {
        // A copy, so that taking out the times leaves the record as it is.
        json call = recorded.OfType("call").back();
        call.erase("t_us");
        call.erase("took_us");
        return call;
    };
    EXPECT_EQ(lastCall(cut), lastCall(full));
}

TEST_F(UpdateRecord, TheTableInstalledBeforeIsBackAfterTheRecord) {
    Reader(2, 0x1140, {});
    // A copy of the whole table, taken while no recording is installed.
    const ReaderLibrary before = Library();
    {
        // Ends without a call to End, so it is the destructor that has to put the table back and
        // remove the tap.
        UpdateRecording recording({"velquin", library_});
        EXPECT_FALSE(Library().QDClose == before.QDClose);
        // The tap alone turns trace detail on; without it the step lines would not reach the
        // record.
        EXPECT_TRUE(platform::TraceDetailOn());
    }
    EXPECT_TRUE(Library().QDClose == before.QDClose);
    EXPECT_FALSE(platform::TraceDetailOn());
}

}  // namespace
