// A whole update through libQdCRLib.so (QdCRLib.dll), loaded by its full path, on the real clock:
// the reader keeps the new firmware for the next process, as a device would.

#include <gtest/gtest.h>

#include <memory>

#include "firmware/image_generator.h"
#include "platform/testing/environment.h"
#include "reader/flash_update.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "sim/sim_process_test.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

class UpdateThroughLibrary : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        testing_environment::Set("QDSIM_STATE", state_.State().string());
        SetLibrary(
            LoadReaderLibrary(std::filesystem::path(VELQUIN_BUILD_DIR) / kReaderLibraryFileName));
        g_pReaderDevice = new CReaderDevice;
        g_pImageData = image_.data();
        g_nImageLength = static_cast<std::int32_t>(image_.size());
    }
    void TearDown() override {
        ReleaseReaderDevice();
        g_pImageData = nullptr;
        g_nImageLength = 0;
        SetLibrary(FailingReaderLibrary());
        testing_environment::Unset("QDSIM_STATE");
    }

    StateDirectory state_;
    std::vector<std::uint8_t> image_ = firmware::GenerateFirmwareImage(0x1148);
};

TEST_P(UpdateThroughLibrary, TheReaderRunsTheNewFirmwareAfterwards) {
    const std::string scheme = std::to_string(GetParam());
    ASSERT_EQ(state_.Qdsim("reset --no-latency --comeback-ms 200 --scheme " + scheme).code, 0);
    ASSERT_EQ(g_pReaderDevice->ReadFirmwareVersion(), 0x1140);

    ASSERT_EQ(g_pReaderDevice->Open(), 1);
    ASSERT_NE(g_pReaderDevice->SwitchToRomCode(), 0);
    EXPECT_THAT(state_.Qdsim("status").out, HasSubstr("code: ROM code\n"));
    const auto before = image_;
    EXPECT_EQ(Flash_Update(g_nImageLength), 1);
    g_pReaderDevice->Close();
    EXPECT_EQ(image_, before);

    const Outcome status = state_.Qdsim("status");
    EXPECT_THAT(status.out, HasSubstr("flash image valid: yes\n"));
    if (GetParam() != 0) {
        // Schemes 1 and 2 restart the reader in its flash code themselves.
        EXPECT_THAT(status.out, HasSubstr("code: flash code\n"));
        EXPECT_THAT(status.out, HasSubstr("version: 1148\n"));
    }
    EXPECT_THAT(status.out, HasSubstr("open handles: 0\n"));
    // The next process sees the same reader: unplugged and plugged in, it runs 1148.
    ASSERT_EQ(state_.Qdsim("unplug").code, 0);
    ASSERT_EQ(state_.Qdsim("plug").code, 0);
    EXPECT_EQ(g_pReaderDevice->ReadFirmwareVersion(), 0x1148);
}

INSTANTIATE_TEST_SUITE_P(Schemes, UpdateThroughLibrary, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace sim::testing
