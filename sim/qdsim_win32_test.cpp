// qdsim.exe on Windows: where the state lives when QDSIM_STATE does not say, what its help
// says about it, and a state whose name no ANSI code page holds.

#include "platform/testing/environment.h"
#include "platform/testing/temp_files.h"
#include "sim/testing/sim_process.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

TEST(Qdsim, WithoutQdsimStateTheStateLivesInLocalAppData) {
    StateDirectory state;
    testing_files::TempDir localAppData;
    testing_environment::Unset("QDSIM_STATE");
    testing_environment::Set("LOCALAPPDATA", localAppData.Path().string());
    const auto file = localAppData.Path() / "velquin" / "qdsim.state";
    // Only a command that acts on the reader makes a state there.
    EXPECT_EQ(state.Qdsim("status", false).code, 2);
    EXPECT_FALSE(std::filesystem::exists(localAppData.Path() / "velquin"));
    ASSERT_EQ(state.Qdsim("plug", false).code, 0);
    const Outcome outcome = state.Qdsim("status", false);
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("state file: " + file.string() + "\n"));
    for (const char* suffix : {"", ".flash", ".calls", ".lock"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(file.string() + suffix)) << suffix;
    }
    EXPECT_FALSE(std::filesystem::exists(state.State()));

    const Outcome help = state.Qdsim("--help", false);
    EXPECT_THAT(help.out, HasSubstr("the simulated card reader behind QdCRLib.dll"));
    EXPECT_THAT(help.out, HasSubstr("else %LOCALAPPDATA%\\velquin\\qdsim.state;\n"));
}

TEST(Qdsim, AStateWhoseNameNoAnsiCodePageHolds) {
    StateDirectory state;
    const std::filesystem::path directory =
        state.Directory() / L"\u0447\u0442\u0435\u043d\u0438\u0435-\u72b6\u614b";
    std::error_code error;
    if (!std::filesystem::create_directory(directory, error)) {
        // wine keeps names in the Unix locale's character set, which may lack these letters.
        GTEST_SKIP() << "this file system takes no such name: " << error.message()
                     << " (under wine: run with a UTF-8 locale that exists)";
    }
    const std::filesystem::path file = directory / "reader.state";
    const std::string named = "--state " + StateDirectory::Quoted(file) + " ";
    Outcome outcome = state.Qdsim(named + "reset --scheme 1");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    outcome = state.Qdsim(named + "status");
    EXPECT_THAT(outcome.out, HasSubstr("state file: " + file.string() + "\n"));
    EXPECT_THAT(outcome.out, HasSubstr("scheme: 1\n"));

    // The same file named by QDSIM_STATE.
    ::SetEnvironmentVariableW(L"QDSIM_STATE", file.wstring().c_str());
    outcome = state.Qdsim("unplug", false);
    ::SetEnvironmentVariableW(L"QDSIM_STATE", nullptr);
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_THAT(state.Qdsim(named + "status").out, HasSubstr("plugged: no\n"));
    EXPECT_FALSE(std::filesystem::exists(state.State()));
}

}  // namespace
}  // namespace sim::testing
