/*
 * Checks what a sink and a tap receive from the trace macros, and how a path becomes a source
 * name. Sink and tap are process-wide and their lambdas hold references to a test's local vectors,
 * so each test removes them before it returns.
 */
#include "platform/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Trace, SinkReceivesSourceNameLineAndFormattedText) {
    struct Line {
        std::string source;
        int line;
        std::string text;
    };
    std::vector<Line> lines;
    platform::SetTraceSink([&](std::string_view source, int line, std::string_view text) {
        lines.push_back({std::string(source), line, std::string(text)});
    });
    // The trace call must stay on the very next line, or the expected number no longer matches.
    const int expectedLine = __LINE__ + 1;
    VQ_TRACE("open devcie fail BusType:%x", 0);
    platform::SetTraceSink({});

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].source, "trace_test");
    EXPECT_EQ(lines[0].line, expectedLine);
    EXPECT_EQ(lines[0].text, "open devcie fail BusType:0");
}

TEST(Trace, SourceNameDropsDirectoryAndExtension) {
    EXPECT_EQ(platform::TraceSourceName("/src/app/general.cpp"), "general");
    EXPECT_EQ(platform::TraceSourceName("dlthread.cpp"), "dlthread");
    // With neither a slash nor a dot, the name comes back whole.
    EXPECT_EQ(platform::TraceSourceName("velquin"), "velquin");
}

// A tap sees the lines beside the sink, which still gets each of them, and turns on the
// detailed trace only while it is installed.
TEST(Trace, TapSeesEveryLineBesideTheSinkAndTurnsOnDetail) {
    std::vector<std::string> tapped;
    std::vector<std::string> sunk;
    // The variable is read once and the answer kept for the process, so it has to be unset before
    // the first trace call.
    ASSERT_FALSE(platform::TraceDetailOn()) << "a test run without VELQUIN_TRACE=1";
    platform::SetTraceTap([&](std::string_view source, int, std::string_view text) {
        tapped.push_back(std::string(source) + ": " + std::string(text));
    });
    EXPECT_TRUE(platform::TraceDetailOn());
    // The tap alone passes the macro's check; no sink is installed yet, so sunk misses this line.
    VQ_TRACE_DETAIL("alone %d", 1);
    platform::SetTraceSink(
        [&](std::string_view, int, std::string_view text) { sunk.emplace_back(text); });
    VQ_TRACE_DETAIL("with the sink %d", 2);
    platform::SetTraceTap({});
    // The plain macro does not test the detail flag, and with the tap gone only the sink records
    // it.
    VQ_TRACE("sink only");
    platform::SetTraceSink({});
    EXPECT_FALSE(platform::TraceDetailOn());

    EXPECT_EQ(tapped,
              (std::vector<std::string>{"trace_test: alone 1", "trace_test: with the sink 2"}));
    EXPECT_EQ(sunk, (std::vector<std::string>{"with the sink 2", "sink only"}));
}
