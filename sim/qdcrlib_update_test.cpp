// A whole update through libQdCRLib.so (QdCRLib.dll), loaded by its full path, on the real clock:
// the reader keeps the new firmware for the next process, as a device would. A 32-bit Windows
// build updates the reader through every way the library may have been built (__cdecl or
// __stdcall, plain or decorated names; sim/CMakeLists.txt), each loaded the same way.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "firmware/image_generator.h"
#include "platform/testing/environment.h"
#include "reader/flash_steps.h"
#include "reader/flash_update.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "reader/testing/installed_image.h"
#include "sim/state_file.h"
#include "sim/testing/sim_process.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

// The ways this build has the library in, "cdecl_plain" being QdCRLib.dll itself.
std::vector<std::string> Variants() {
    std::vector<std::string> variants;
    std::istringstream list(READER_LIBRARY_VARIANTS);
    for (std::string variant; std::getline(list, variant, ',');) {
        variants.push_back(variant);
    }
    return variants;
}

std::filesystem::path VariantFile(const std::string& variant) {
    const std::filesystem::path build(VELQUIN_BUILD_DIR);
    return variant == "cdecl_plain"
               ? build / kReaderLibraryFileName
               : build / "tests" / "qdcrlib" / variant / kReaderLibraryFileName;
}

// The process's device object and image, as the tool's start-up makes them.
void InstallDeviceAndImage(std::vector<std::uint8_t>& image) {
    g_pReaderDevice = new CReaderDevice;
    testing_image::InstallImage(image);
}

// Undoes InstallDeviceAndImage, the library set for the case and its reader states.
void ReleaseDeviceImageAndLibrary() {
    ReleaseReaderDevice();
    testing_image::RemoveImage();
    SetLibrary(FailingReaderLibrary());
    testing_environment::Unset("QDSIM_STATE");
}

class UpdateThroughLibrary : public ::testing::TestWithParam<std::tuple<std::string, int>> {
  protected:
    void SetUp() override {
        testing_environment::Set("QDSIM_STATE", state_.State().string());
        const LoadedReaderLibrary loaded = LoadReaderLibrary(VariantFile(Variant()));
        ASSERT_FALSE(loaded.problem) << loaded.problem->Describe();
        SetLibrary(loaded.library);
        InstallDeviceAndImage(image_);
    }
    void TearDown() override { ReleaseDeviceImageAndLibrary(); }

    static const std::string& Variant() { return std::get<0>(GetParam()); }
    static int Scheme() { return std::get<1>(GetParam()); }

    StateDirectory state_;
    std::vector<std::uint8_t> image_ = firmware::GenerateFirmwareImage(0x1148);
};

TEST_P(UpdateThroughLibrary, TheReaderRunsTheNewFirmwareAfterwards) {
    const std::string scheme = std::to_string(Scheme());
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
    if (Scheme() != 0) {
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

INSTANTIATE_TEST_SUITE_P(WaysAndSchemes, UpdateThroughLibrary,
                         ::testing::Combine(::testing::ValuesIn(Variants()),
                                            ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_scheme" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Several states named in QDSIM_STATE are as many readers on one bus, each with its own
// identity and state.
class BenchThroughLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const StateDirectory* state : {&updated_, &second_}) {
            ASSERT_EQ(state->Qdsim("reset --no-latency --comeback-ms 200").code, 0);
        }
        testing_environment::Set(
            "QDSIM_STATE",
            updated_.State().string() + sim::kStateListSeparator + second_.State().string());
        const LoadedReaderLibrary loaded = LoadReaderLibrary(VariantFile("cdecl_plain"));
        ASSERT_FALSE(loaded.problem) << loaded.problem->Describe();
        SetLibrary(loaded.library);
        InstallDeviceAndImage(image_);
    }
    void TearDown() override { ReleaseDeviceImageAndLibrary(); }

    StateDirectory updated_;
    StateDirectory second_;
    std::vector<std::uint8_t> image_ = firmware::GenerateFirmwareImage(0x1148);
};

// The library finds both readers; once the updated one has been erased, `qdsim reset` puts
// another reader in its place, and the update leaves that one as it came.
TEST_F(BenchThroughLibrary, AReaderPutInThePlaceOfTheUpdatedOneIsLeftAlone) {
    EXPECT_EQ(g_pReaderDevice->CountReaders(), 2);
    ASSERT_EQ(second_.Qdsim("unplug").code, 0);
    EXPECT_EQ(g_pReaderDevice->CountReaders(), 1);

    ASSERT_EQ(g_pReaderDevice->Open(), 1);
    g_pReaderDevice->BeginUpdate(image_.data(), g_nImageLength);
    ASSERT_NE(g_pReaderDevice->SwitchToRomCode(), 0);
    ASSERT_EQ(EraseFlash2WithRetry(), 1);
    ASSERT_EQ(updated_.Qdsim("reset --no-latency --comeback-ms 200").code, 0);
    ASSERT_EQ(updated_.Qdsim("log --clear").code, 0);

    EXPECT_EQ(Flash_Update(g_nImageLength), 0);
    g_pReaderDevice->Close();
    EXPECT_TRUE(g_pReaderDevice->EndUpdate()) << "another reader was found";

    const Outcome status = updated_.Qdsim("status");
    EXPECT_THAT(status.out, HasSubstr("serial: 2\n")) << "another reader";
    EXPECT_THAT(status.out, HasSubstr("code: flash code\n"));
    EXPECT_THAT(status.out, HasSubstr("version: 1140\n"));
    EXPECT_THAT(status.out, HasSubstr("flash image valid: yes\n"));
    EXPECT_THAT(status.out, HasSubstr("open handles: 0\n"));
    // Calls on the handle of the reader that was taken away fail; none that would change a
    // reader reached the new one.
    std::istringstream log(updated_.Qdsim("log").out);
    for (std::string call; std::getline(log, call);) {
        for (const char* changing : {"Erase", "Reset", "Rst2", "Write"}) {
            if (call.find(changing) != std::string::npos) {
                EXPECT_TRUE(call.ends_with(" = 0")) << call;
            }
        }
    }
}

}  // namespace
}  // namespace sim::testing
