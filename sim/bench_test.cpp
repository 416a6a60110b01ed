// A bench of simulated readers: the library's enumeration finds them in their order, and each
// handle leads to the reader that opened it.

#include "sim/bench.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "reader/reader_library.h"
#include "sim/simulated_reader.h"

namespace sim {
namespace {

class BenchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetClock(&clock_);
        first_.SetSerial(1);
        first_.SetDiscovery(true, {DiskKind::kOtherDisk, DiskKind::kReader});
        second_.SetSerial(2);
        library_ = BindInProcess(bench_);
    }
    void TearDown() override { platform::SetClock(nullptr); }

    platform::VirtualClock clock_;
    SimulatedReader first_{2};
    SimulatedReader second_{1};
    Bench bench_{{&first_, &second_}};
    ReaderLibrary library_;
};

TEST_F(BenchTest, EnumerationListsEachReadersDisksInTurn) {
    std::uint32_t index = 0;
    const QDHANDLE vkt = library_.QDOpenVktUsbStor(&index);
    ASSERT_NE(vkt, 0);
    std::uint8_t status[16] = {};
    ASSERT_EQ(library_.QDReadStatus(vkt, status, 16), 1);
    EXPECT_EQ(status[15] & 0x80, 0x80) << "the first reader, of scheme 2";

    // Index 0 and 1: the first reader's other disk and itself; 2: the second reader.
    std::vector<int> extendedBits;
    for (index = 0;; ++index) {
        std::uint32_t asked = index;
        const QDHANDLE handle = library_.QDOpenUsbDisk(&asked);
        if (handle == 0) {
            break;
        }
        extendedBits.push_back(library_.QDReadStatus(handle, status, 16) == 1 ? status[15] >> 7
                                                                              : -1);
        library_.QDClose(handle);
    }
    EXPECT_EQ(extendedBits, (std::vector<int>{-1, 1, 0}));

    // Out of the bus, a reader drops out of both ways of finding one.
    first_.Unplug();
    index = 0;
    const QDHANDLE second = library_.QDOpenVktUsbStor(&index);
    ASSERT_EQ(library_.QDReadStatus(second, status, 16), 1);
    EXPECT_EQ(status[15] & 0x80, 0) << "the second reader, of scheme 1";
    // The first reader's other disk stays; the second reader moves up behind it.
    index = 1;
    const QDHANDLE disk = library_.QDOpenUsbDisk(&index);
    ASSERT_EQ(library_.QDReadStatus(disk, status, 16), 1);
    EXPECT_EQ(status[15] & 0x80, 0);
    index = 2;
    EXPECT_EQ(library_.QDOpenUsbDisk(&index), 0);
}

TEST_F(BenchTest, AHandleReachesOnlyTheReaderThatOpenedIt) {
    std::uint32_t index = 2;
    const QDHANDLE second = library_.QDOpenUsbDisk(&index);
    ASSERT_NE(second, 0);
    first_.ClearLog();
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(library_.QDResetRom(second, buffer, 16), 1);
    EXPECT_FALSE(second_.OnBus()) << "the second reader reset";
    EXPECT_TRUE(first_.OnBus());
    EXPECT_TRUE(first_.Log().empty()) << "the first reader saw nothing of it";

    // A handle that leads nowhere reaches no reader.
    second_.ClearLog();
    EXPECT_EQ(library_.QDReadStatus(0, buffer, 16), 0);
    EXPECT_EQ(library_.QDClose(second), 0) << "the reset took its handle";
    EXPECT_EQ(library_.QDReadStatus(second, buffer, 16), 0) << "closed: forgotten";
    EXPECT_TRUE(first_.Log().empty());
    EXPECT_EQ(second_.Log().size(), 1u) << "only the close reached it";
}

TEST_F(BenchTest, TheHookSeesEveryCallBeforeItActs) {
    std::vector<Operation> seen;
    bench_.BeforeEachCall([&](Operation op) {
        seen.push_back(op);
        // Swapped before the open: the second reader is found.
        if (op == Operation::QDOpenVktUsbStor) {
            first_.Unplug();
        }
    });
    std::uint32_t index = 0;
    const QDHANDLE handle = library_.QDOpenVktUsbStor(&index);
    library_.QDClose(handle);
    EXPECT_EQ(seen, (std::vector<Operation>{Operation::QDOpenVktUsbStor, Operation::QDClose}));
    EXPECT_EQ(second_.Log().front().operation, Operation::QDOpenVktUsbStor);
    EXPECT_EQ(second_.Log().front().result, 1);
}

}  // namespace
}  // namespace sim
