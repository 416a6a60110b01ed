// The simulated reader as the tool meets it: libQdCRLib.so loaded by name at run time.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "reader/reader_library.h"
#include "sim/sim_process_test.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

class LoadedReader : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("QDSIM_STATE", state_.State().c_str(), 1);
        library_ =
            LoadReaderLibrary(std::filesystem::path(VELQUIN_BUILD_DIR) / kReaderLibraryFileName);
    }
    void TearDown() override { ::unsetenv("QDSIM_STATE"); }

    QDHANDLE Open() {
        uint32_t index = 0;
        return library_.QDOpenVktUsbStor(&index);
    }

    StateDirectory state_;
    ReaderLibrary library_;
};

TEST_F(LoadedReader, AFreshReaderRunsFlashCode1140AndPersists) {
    const QDHANDLE handle = Open();
    ASSERT_NE(handle, 0);
    std::uint8_t status[16] = {};
    ASSERT_EQ(library_.QDReadStatus(handle, status, 16), 1);
    EXPECT_EQ(status[7] * 256 + status[8], 0x1140);
    EXPECT_EQ(status[15] & 0x80, 0x80);
    std::uint8_t extended[32] = {};
    ASSERT_EQ(library_.QDPpStatus(handle, extended, 32), 1);
    EXPECT_EQ(extended[29] & 0x42, 0x42) << "scheme 2";
    EXPECT_EQ(extended[21] & 0x40, 0x40) << "flash code";
    EXPECT_EQ(library_.QDClose(handle), 1);
    EXPECT_TRUE(std::filesystem::exists(state_.State()));

    // The calls are in the state, for another process to see.
    const Outcome log = state_.Qdsim("log");
    ASSERT_EQ(log.code, 0);
    EXPECT_THAT(log.out, HasSubstr("QDOpenVktUsbStor(0) = " + std::to_string(handle)));
    EXPECT_THAT(log.out, HasSubstr("QDClose(" + std::to_string(handle) + ") = 1"));
}

TEST_F(LoadedReader, AnotherProcessPullsTheReaderOut) {
    ASSERT_EQ(state_.Qdsim("reset --no-latency").code, 0);
    const QDHANDLE handle = Open();
    ASSERT_NE(handle, 0);
    ASSERT_EQ(state_.Qdsim("unplug").code, 0);
    std::uint8_t status[16] = {};
    EXPECT_EQ(library_.QDReadStatus(handle, status, 16), 0) << "the handle died";
    EXPECT_EQ(Open(), 0);
    ASSERT_EQ(state_.Qdsim("plug").code, 0);
    EXPECT_NE(Open(), 0);
}

TEST_F(LoadedReader, ExportsOnlyTheLibraryOperations) {
    void* module =
        dlopen((std::string(VELQUIN_BUILD_DIR) + "/libQdCRLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
#define VQ_EXPECT_EXPORTED(name) EXPECT_NE(dlsym(module, #name), nullptr) << #name;
    QDCRLIB_OPERATIONS(VQ_EXPECT_EXPORTED)
#undef VQ_EXPECT_EXPORTED
    // Its own copies of the clock and trace stay inside.
    EXPECT_EQ(dlsym(module, "_ZN8platform12CurrentClockEv"), nullptr);
    const Outcome symbols = state_.Shell(std::string("nm -D --defined-only '") + VELQUIN_BUILD_DIR +
                                         "/libQdCRLib.so' | awk '{print $3}'");
    ASSERT_EQ(symbols.code, 0) << symbols.err;
    std::istringstream lines(symbols.out);
    int count = 0;
    for (std::string name; std::getline(lines, name);) {
        EXPECT_EQ(name.rfind("QD", 0), 0u) << name;
        ++count;
    }
    EXPECT_EQ(count, 23);
    dlclose(module);
}

TEST_F(LoadedReader, AnUnreadableStateIsAReaderThatDoesNotAnswer) {
    std::ofstream(state_.State()) << "garbage\n";
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(ReadFileBytes(state_.State()), "garbage\n");
}

}  // namespace
}  // namespace sim::testing
