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
    EXPECT_EQ(platform::TraceSourceName("velquin"), "velquin");
}
