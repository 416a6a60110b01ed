// qdsim.exe on Windows: where the state lives when QDSIM_STATE does not say, and what its help
// says about it.

#include "platform/testing/environment.h"
#include "platform/testing/temp_files.h"
#include "sim/sim_process_test.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

TEST(Qdsim, WithoutQdsimStateTheStateLivesInLocalAppData) {
    StateDirectory state;
    testing_files::TempDir localAppData;
    testing_environment::Unset("QDSIM_STATE");
    testing_environment::Set("LOCALAPPDATA", localAppData.Path().string());
    const Outcome outcome = state.Qdsim("status", false);
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const auto file = localAppData.Path() / "velquin" / "qdsim.state";
    EXPECT_THAT(outcome.out, HasSubstr("state file: " + file.string() + "\n"));
    for (const char* suffix : {"", ".flash", ".calls", ".lock"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(file.string() + suffix)) << suffix;
    }
    EXPECT_FALSE(std::filesystem::exists(state.State()));

    const Outcome help = state.Qdsim("--help", false);
    EXPECT_THAT(help.out, HasSubstr("the simulated card reader behind QdCRLib.dll"));
    EXPECT_THAT(help.out, HasSubstr("else %LOCALAPPDATA%\\velquin\\qdsim.state;\n"));
}

}  // namespace
}  // namespace sim::testing
