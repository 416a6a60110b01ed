// The records kept in the sources (the cross-platform replay fixtures and the one the README
// replays) are of the format the tool writes now: a format change that leaves them behind
// fails here, and scripts/make_record_fixtures.sh makes them again.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/testing/temp_files.h"
#include "reader/record_header.h"
#include "sim/record.h"
#include "sim/testing/kept_records.h"
#include "sim/testing/record_text.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json FirstLine(const std::string& text) {
    return json::parse(text.substr(0, text.find('\n')), nullptr, false);
}

TEST(RecordFixtures, AreOfTheFormatTheToolWritesNow) {
    const json written = FirstLine(RecordHeaderLine("velquinctl", "libQdCRLib.so"));
    ASSERT_TRUE(written["format_version"].is_number_integer());
    EXPECT_EQ(written["format_version"], kRecordFormatVersion);

    const std::vector<fs::path> files = testing_records::KeptRecords();
    // The Linux and Windows x64 fixtures and the README's record at least.
    EXPECT_GE(files.size(), 3u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string text = testing_files::ReadFileBytes(file);
        const json header = FirstLine(text);
        EXPECT_EQ(header["format"], written["format"]);
        EXPECT_EQ(header["format_version"], written["format_version"]);
        std::string error;
        EXPECT_TRUE(ParseRecord(text, testing::ImageSha256(), &error)) << error;
    }
}

}  // namespace
}  // namespace sim
