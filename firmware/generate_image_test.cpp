// The generator's command line: help is help, and an option or a bad version never becomes a
// file written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing/temp_files.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Case {
    const char* name;
    const char* arguments;  // after the program, in the scratch directory
    int exitCode;
    // Matched as a substring, so a case needs only the start of the usage text.
    const char* outputHolds;  // on standard output
};

class GenerateImage : public ::testing::TestWithParam<Case> {};

TEST_P(GenerateImage, WritesOnlyTheFileItIsGiven) {
    testing_files::TempDir dir;
    const std::string out = dir.File("out.txt");
    // The shell changes to the scratch directory first, so a relative name such as image.bin lands
    // there. The arguments stay unquoted for the shell to split them into words.
    const std::string command = "cd '" + dir.Path().string() + "' && '" + GENERATE_IMAGE + "' " +
                                GetParam().arguments + " >'" + out + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    // system() returns a wait status, and WEXITSTATUS means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().exitCode);
    EXPECT_THAT(testing_files::ReadFileBytes(out), HasSubstr(GetParam().outputHolds));
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        // The shell's redirection creates out.txt in each run, so it is always allowed; image.bin
        // is allowed only where the case expects success.
        EXPECT_TRUE(name == "out.txt" || (GetParam().exitCode == 0 && name == "image.bin"))
            << "wrote " << name;
    }
}

// 10000 is read as hexadecimal, 65536, one more than the 0xFFFF limit. In 11zz the parse stops at
// the first z, and the leftover text makes the version bad.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateImage,
    ::testing::Values(Case{"help", "--help", 0, "usage: generate_image OUTPUT"},
                      Case{"short_help", "-h", 0, "usage: generate_image OUTPUT"},
                      Case{"unknown_option", "--version", 2, ""}, Case{"no_output", "", 2, ""},
                      Case{"empty_version", "image.bin ''", 2, ""},
                      Case{"version_not_hex", "image.bin 11zz", 2, ""},
                      Case{"version_too_big", "image.bin 10000", 2, ""},
                      Case{"image", "image.bin 1148", 0, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
