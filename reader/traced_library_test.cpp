// The traced device library: each call is one trace line with the operation, its arguments
// (never a buffer's bytes), its result and its duration, and goes on to the library unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "reader/traced_library.h"

namespace {

using ::testing::ElementsAre;

// A library whose calls take 250 us on the virtual clock and answer fixed values.
platform::VirtualClock g_clock;

int32_t QDAPI WriteFlash2(QDHANDLE, uint32_t, uint32_t, const uint8_t*, uint32_t) {
    g_clock.Sleep(std::chrono::microseconds(250));
    return 1;
}
int32_t QDAPI ReadStatus(QDHANDLE, uint8_t* buffer, uint32_t) {
    buffer[7] = 0x11;
    return 7;
}
int32_t QDAPI GetPid(QDHANDLE, uint32_t* productId) {
    *productId = 0x0105;
    return 0;
}
QDHANDLE QDAPI OpenUsbDisk(uint32_t*) {
    return -1;
}

class TracedLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetClock(&g_clock);
        platform::SetTraceSink([this](std::string_view source, int, std::string_view text) {
            lines_.push_back(std::string(source) + ": " + std::string(text));
        });
        inner_.QDWriteFlash2 = &WriteFlash2;
        inner_.QDReadStatus = &ReadStatus;
        inner_.QDDmGetPID = &GetPid;
        inner_.QDOpenUsbDisk = &OpenUsbDisk;
    }
    void TearDown() override {
        platform::SetTraceSink({});
        platform::SetClock(nullptr);
    }

    ReaderLibrary inner_ = FailingReaderLibrary();
    std::vector<std::string> lines_;
};

TEST_F(TracedLibrary, EachCallIsOneLineWithArgumentsResultAndDuration) {
    const ReaderLibrary traced = TracedReaderLibrary(inner_);
    const uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    uint8_t status[16] = {};
    uint32_t productId = 0x1234;
    uint32_t index = 3;

    EXPECT_EQ(traced.QDWriteFlash2(7, 0x1000, 4, data, 4), 1);
    EXPECT_EQ(traced.QDReadStatus(7, status, 16), 7);
    EXPECT_EQ(status[7], 0x11) << "the library's answer reaches the caller";
    EXPECT_EQ(traced.QDDmGetPID(7, &productId), 0);
    EXPECT_EQ(productId, 0x0105u);
    EXPECT_EQ(traced.QDOpenUsbDisk(&index), -1);
    EXPECT_EQ(traced.QDEraseFlash2(0, 1, 0), 0);  // an operation the library lacks

    EXPECT_THAT(
        lines_,
        ElementsAre(
            "traced_library: QDWriteFlash2(handle=7, address=0x1000, count=4, data, "
            "dataSize=4) = 1 in 0.250 ms\n",
            "traced_library: QDReadStatus(handle=7, buffer, length=16) = 7 in 0.000 ms\n",
            "traced_library: QDDmGetPID(handle=7, productId=261) = 0 in 0.000 ms\n",
            "traced_library: QDOpenUsbDisk(index=3) = -1 in 0.000 ms\n",
            "traced_library: QDEraseFlash2(handle=0, mode=1, reserved=0) = 0 in 0.000 ms\n"));
}

// Without VELQUIN_TRACE=1 (the tests run without it) the table is the library itself.
TEST_F(TracedLibrary, WithoutTheVariableTheLibraryIsUsedAsItIs) {
    ASSERT_FALSE(platform::TraceRequested());
    const ReaderLibrary chosen = WithCallTrace(inner_);
    EXPECT_EQ(chosen.QDWriteFlash2, &WriteFlash2);
    EXPECT_EQ(chosen.QDReadStatus, &ReadStatus);
    EXPECT_EQ(chosen.QDClose, inner_.QDClose);
}

}  // namespace
