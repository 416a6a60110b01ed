// qdsim replay: a record refused for what it is, a replay put into the state, and two records
// compared call by call.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "sim/testing/record_text.h"
#include "sim/testing/sim_process.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

std::string WriteRecord(const StateDirectory& state, const std::string& name,
                        const std::string& text) {
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // before a command reads it. Binary mode keeps the line ends as given, and an existing file of
    // the same name is overwritten.
    const std::filesystem::path path = state.Directory() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// The small update with one line replaced.
std::string SmallUpdateWith(const std::string& from, const std::string& to) {
    std::string text = SmallUpdate();
    // Only the first occurrence changes, so `from` must be long enough to pick out the intended
    // line. If it does not occur at all, replace throws std::out_of_range instead of leaving the
    // text silently unchanged.
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(QdsimReplay, ARefusedRecordSaysWhyAndMakesNoState) {
    StateDirectory state;
    // Trace lines of a little over 4000 bytes each are added until the text alone passes the
    // limit, which takes about a thousand of them.
    std::string huge = HeaderLine();
    while (huge.size() <= kLargestRecord) {
        huge += R"({"type":"trace","t_us":1,"source":"s","line":1,"text":")" +
                std::string(4000, 'x') + "\"}\n";
    }
    struct Case {
        const char* name;
        std::string arguments;
        const char* message;
    };
    // The truncated record lacks just its result line. The x.jsonl of the last two cases is never
    // written: the bad option has to be reported before the record's file is looked for.
    const Case cases[] = {
        {"nonsense", "replay " + WriteRecord(state, "a.jsonl", "hello\n"),
         "a.jsonl: line 1: not a JSON object: 'hello'"},
        {"over 4 MiB", "replay " + WriteRecord(state, "b.jsonl", huge + ResultLine()),
         "b.jsonl: larger than a record can be (4194304 bytes)"},
        {"another image",
         "replay " +
             WriteRecord(state, "c.jsonl",
                         HeaderLine(std::string(64, '0')) + SmallUpdateCalls() + ResultLine()),
         "c.jsonl: a record of another image"},
        {"truncated", "replay " + WriteRecord(state, "d.jsonl", HeaderLine() + SmallUpdateCalls()),
         "d.jsonl: no result line at the end"},
        {"a missing file", "replay " + (state.Directory() / "none.jsonl").string(),
         "none.jsonl: no such file"},
        {"no record", "replay --speed 2", "needs a RECORD"},
        {"speed 0", "replay --speed 0 x.jsonl", "--speed takes 1 to 1000000, not '0'"},
        {"an unknown option", "replay --fast x.jsonl", "unknown option '--fast'"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = state.Qdsim(c.arguments);
        EXPECT_EQ(outcome.code, 2) << c.name;
        EXPECT_THAT(outcome.err, HasSubstr(c.message)) << c.name;
    }
    // One check after the loop is enough, since a state made by one of the refused commands would
    // still be there.
    EXPECT_FALSE(std::filesystem::exists(state.State())) << "nothing was made";
}

TEST(QdsimReplay, CheckComparesCallByCallButNotTimes) {
    StateDirectory state;
    // This record stays the same for all the cases; the other side is a variation of it.
    const std::string original = WriteRecord(state, "original.jsonl", SmallUpdate());
    struct Case {
        const char* name;
        std::string replayed;
        int code;
        std::string out;
    };
    // The flipped byte shows the whole report, the replayed side (7f) above the original (7e),
    // with calls counted from 1. A different took_us must still agree, because times are not
    // compared. The shortened record is cut at its last "args" object, which leaves 5 calls
    // against 6, so the sixth is reported as absent on its side.
    const Case cases[] = {
        {"the same", SmallUpdate(), 0, "the records agree: 6 calls\n"},
        {"other times", SmallUpdateWith("\"took_us\":12000", "\"took_us\":99"), 0,
         "the records agree: 6 calls\n"},
        {"a flipped read-back byte", SmallUpdateWith("\"7e\"", "\"7f\""), 1,
         "the records differ at call 5:\n  " + (state.Directory() / "replayed.jsonl").string() +
             ": QDReadFlash2(handle=3, address=40960, count=4096, bufferSize=4096) = 1, differs "
             "[[17,\"7f\"]]\n  " +
             original +
             ": QDReadFlash2(handle=3, address=40960, count=4096, bufferSize=4096) = 1, differs "
             "[[17,\"7e\"]]\n"},
        {"another result",
         SmallUpdateWith("\"op\":\"QDEraseFlash2\",\"result\":1",
                         "\"op\":\"QDEraseFlash2\",\"result\":0"),
         1, "differ at call 3:"},
        {"other arguments",
         SmallUpdateWith("\"address\":40960,\"bufferSize\"", "\"address\":0,\"bufferSize\""), 1,
         "differ at call 5:"},
        {"a call fewer",
         HeaderLine() + SmallUpdateCalls().substr(0, SmallUpdateCalls().rfind("{\"args\"")) +
             ResultLine(),
         1, ": no call (the record has ended)"},
    };
    for (const Case& c : cases) {
        // The same file name is written anew for each case, which lets the expected text above
        // spell out its path before the file exists.
        const std::string replayed = WriteRecord(state, "replayed.jsonl", c.replayed);
        const Outcome outcome = state.Qdsim("replay --check " + replayed + " " + original);
        EXPECT_EQ(outcome.code, c.code) << c.name << ": " << outcome.err;
        EXPECT_THAT(outcome.out, HasSubstr(c.out)) << c.name;
    }
    // A record that cannot be parsed gives 2, not 1, so a script can tell a failed comparison from
    // a real difference.
    const Outcome refused =
        state.Qdsim("replay --check " + WriteRecord(state, "bad.jsonl", "[]\n") + " " + original);
    EXPECT_EQ(refused.code, 2);
    EXPECT_THAT(refused.err, HasSubstr("bad.jsonl: line 1: not a JSON object"));
    // No command in this test acts on a reader, so a state found here could only come from
    // --check.
    EXPECT_FALSE(std::filesystem::exists(state.State())) << "a check touches no reader";
}

}  // namespace
}  // namespace sim::testing
