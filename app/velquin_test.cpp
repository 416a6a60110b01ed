#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/velquin_app.h"
#include "platform/testing/temp_files.h"
#include "platform/trace.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"

namespace {

// What the interactive runner saw of the start-up state.
struct Seen {
    bool called = false;
    std::int32_t imageLength = 0;
    bool imageMatches = false;
    bool deviceCreated = false;
    // Starts at -1 so that the handle 0 the test expects can only come from a real device.
    QDHANDLE handle = -1;
};
Seen g_seen;
int g_runnerResult = 0;
std::vector<std::string> g_failuresShown;

void RecordFailure(int, char**, const std::string& text) {
    g_failuresShown.push_back(text);
}

int FakeDialog(int, char**) {
    g_seen.called = true;
    g_seen.imageLength = g_nImageLength;
    const std::string image =
        testing_files::ReadFileBytes(std::string(VELQUIN_SOURCE_DIR) + "/firmware/image.bin");
    // The size is compared first, so memcmp never reads past either buffer.
    g_seen.imageMatches = g_pImageData != nullptr &&
                          image.size() == static_cast<std::size_t>(g_nImageLength) &&
                          std::memcmp(image.data(), g_pImageData, image.size()) == 0;
    g_seen.deviceCreated = g_pReaderDevice != nullptr;
    g_seen.handle = g_pReaderDevice != nullptr ? g_pReaderDevice->Handle() : -1;
    return g_runnerResult;
}

class InteractiveStart : public testing::Test {
  protected:
    void SetUp() override {
        g_seen = {};
        g_failuresShown.clear();
        platform::SetTraceSink([this](std::string_view, int, std::string_view text) {
            if (text.rfind("Warning:", 0) == 0) {
                warnings_.emplace_back(text);
            }
        });
    }
    // The sink captures this fixture, so it must be gone before the fixture is destroyed.
    void TearDown() override { platform::SetTraceSink({}); }

    int Run(std::vector<std::string> arguments) {
        std::vector<char*> argv{const_cast<char*>("velquin")};
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        // argv ends with a null pointer that argc does not count, hence size() - 1 below.
        argv.push_back(nullptr);
        // Moving the vector hands over its storage without relocating the strings, so the pointers
        // in argv stay valid.
        arguments_ = std::move(arguments);
        return VelquinMain(static_cast<int>(argv.size() - 1), argv.data(),
                           {&FakeDialog, &RecordFailure});
    }

    std::vector<std::string> warnings_;
    std::vector<std::string> arguments_;
};

TEST_F(InteractiveStart, DialogSeesTheImageAndTheDeviceAndExitReleasesThem) {
    g_runnerResult = 1;
    // The arguments are only white space, which trims to an empty command line and so selects the
    // dialog. Its result 1 does not become the exit code: only -1 changes the default of 0.
    EXPECT_EQ(Run({" ", "\t"}), 0);
    ASSERT_TRUE(g_seen.called);
    EXPECT_EQ(g_seen.imageLength, 131072);
    EXPECT_TRUE(g_seen.imageMatches);
    EXPECT_TRUE(g_seen.deviceCreated);
    EXPECT_EQ(g_seen.handle, 0);
    EXPECT_TRUE(warnings_.empty());
    EXPECT_TRUE(g_failuresShown.empty());
    EXPECT_FALSE(g_bSilentMode);

    EXPECT_EQ(g_pImageData, nullptr);
    EXPECT_EQ(g_pReaderDevice, nullptr);
}

// The framework's hint about its dialog controls, which follows on Windows, names nothing
// that exists here.
TEST_F(InteractiveStart, FailedDialogCreationWarnsOnceAndFailsTheExitCode) {
    g_runnerResult = -1;
    EXPECT_NE(Run({}), 0);
    ASSERT_TRUE(g_seen.called);
    EXPECT_EQ(warnings_, (std::vector<std::string>{
                             "Warning: dialog creation failed, so application is terminating "
                             "unexpectedly.\n"}));
    EXPECT_EQ(g_pImageData, nullptr);
    EXPECT_EQ(g_pReaderDevice, nullptr);
}

}  // namespace
