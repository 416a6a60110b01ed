#include "ui/update_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/logind_session_block.h"
#include "platform/testing/environment.h"
#include "platform/testing/private_system_bus.h"
#include "platform/testing/silent_bus.h"
#include "platform/testing/temp_files.h"

namespace {

using testing_bus::PrivateSystemBus;
using testing_bus::SilentBus;

class UpdateGuardTest : public ::testing::Test {
  protected:
    void TearDown() override { testing_environment::Unset("DBUS_SYSTEM_BUS_ADDRESS"); }
    testing_files::TempDir dir_;
};

TEST_F(UpdateGuardTest, HoldsLogindsBlockFromBeginToEnd) {
    PrivateSystemBus bus(dir_.Path(), VELQUIN_BUILD_DIR "/tests/fake_logind");
    ASSERT_TRUE(bus.Started()) << bus.Record();
    testing_environment::Set("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    CLogindSessionBlock block;
    // Declared after the block, so it is destroyed first: its destructor calls End, which may
    // still release the block.
    CUpdateGuard guard(block);
    guard.Begin();
    EXPECT_TRUE(block.Inhibiting());
    EXPECT_EQ(bus.Record().find("released"), std::string::npos) << bus.Record();
    EXPECT_FALSE(guard.End());
    // The fake logind is another party on the bus, so its record may show the release only some
    // time after End has returned.
    EXPECT_TRUE(PrivateSystemBus::WaitFor([&] {
        return bus.Record().find("released\n") != std::string::npos;
    })) << bus.Record();
}

// A bus that accepts and never answers: Begin returns while the lock is still being asked
// for (the bus holds the connection, the request is on it), and End leaves the bus at once.
TEST_F(UpdateGuardTest, ASilentBusHoldsUpNeitherBeginNorEnd) {
    SilentBus bus(dir_.Path() / "silent_socket");
    ASSERT_TRUE(bus.Listening());
    testing_environment::Set("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    CLogindSessionBlock block;
    CUpdateGuard guard(block);
    guard.Begin();
    // A D-Bus client sends a NUL byte before its first AUTH line. It is added as a counted string
    // because a literal starting with NUL would convert to an empty one.
    const std::string start = std::string(1, '\0') + "AUTH EXTERNAL ";
    EXPECT_EQ(bus.AcceptAndRead(start.size()).substr(0, start.size()), start);
    EXPECT_FALSE(bus.ClientGone(false)) << "Begin waited for the bus to give up";
    EXPECT_FALSE(guard.End());
    EXPECT_TRUE(bus.ClientGone(true));
    EXPECT_FALSE(block.Inhibiting());
}

}  // namespace
