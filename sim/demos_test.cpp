// The demonstrations of sim/README.md: each is a script in sim/demos that the README shows
// word for word, followed by what it prints. Each runs here as shown, on a virtual display
// (the ones that press START drive the real dialog), and must print exactly that.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/testing/sim_process.h"

namespace sim::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = VELQUIN_SOURCE_DIR;

std::vector<std::string> DemoNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kSource / "sim" / "demos")) {
        if (entry.path().extension() == ".sh") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool OnPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class Demo : public ::testing::TestWithParam<std::string> {};

TEST_P(Demo, RunsAsTheReadmeShowsItAndPrintsWhatTheReadmeSays) {
    const std::string readme = ReadFileBytes(kSource / "sim" / "README.md");
    const std::string script = "sim/demos/" + GetParam() + ".sh";
    const std::string shown =
        "```sh\n" + ReadFileBytes(kSource / script) + "```\n\nIt prints:\n\n```text\n";
    const std::size_t at = readme.find(shown);
    ASSERT_NE(at, std::string::npos) << "sim/README.md shows " << script << " word for word";
    const std::size_t output = at + shown.size();
    const std::string expected = readme.substr(output, readme.find("```", output) - output);
    if (!OnPath("xvfb-run") || !OnPath("xdotool")) {
        GTEST_SKIP() << "xvfb-run and xdotool are needed (scripts/deps installs them)";
    }
    StateDirectory state;
    const Outcome run = state.Shell("cd '" + kSource.string() +
                                    "' && timeout 600 xvfb-run -a -s '-screen 0 1024x768x24' " +
                                    script + " '" + VELQUIN_BUILD_DIR + "'");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, expected) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Readme, Demo, ::testing::ValuesIn(DemoNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace sim::testing
