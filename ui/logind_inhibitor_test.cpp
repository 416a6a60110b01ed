/*
 * Runs LogindInhibitor against a private bus, with and without a fake logind, and against an
 * address without a bus. The fake's record is the evidence: it gains a line when the lock is asked
 * for and another when it is released. The inhibitor itself only tells whether it holds a
 * descriptor.
 */
#include "ui/logind_inhibitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/testing/temp_files.h"
#include "ui/qt_test_app.h"
#include "ui/testing/private_system_bus.h"

namespace {

using testing_bus::PrivateSystemBus;

const std::string kFakeLogind = VELQUIN_BUILD_DIR "/tests/fake_logind";
// Spells out the inhibitor's constants, so a change to any of those texts must be made here too.
const std::string kInhibitLine =
    "Inhibit what=shutdown:sleep who=Velquin why=Updating the firmware of the card reader "
    "mode=block\n";

// A connection of the test's own to the bus at `address`, gone with the object.
class TestConnection {
  public:
    explicit TestConnection(const std::string& address)
        : connection_(QDBusConnection::connectToBus(QString::fromStdString(address), kName)) {}
    ~TestConnection() { QDBusConnection::disconnectFromBus(kName); }
    const QDBusConnection& Get() const { return connection_; }

  private:
    // Qt finds connections by name, and connecting again under a name in use returns the existing
    // one, so two of these objects must not live at once.
    static inline const QString kName = QStringLiteral("logind_inhibitor_test");
    QDBusConnection connection_;
};

class LogindInhibitorTest : public ::testing::Test {
  protected:
    void SetUp() override { TestApplication(); }
    testing_files::TempDir dir_;
};

TEST_F(LogindInhibitorTest, HoldsAShutdownAndSleepBlockUntilReleased) {
    PrivateSystemBus bus(dir_.Path(), kFakeLogind);
    ASSERT_TRUE(bus.Started()) << bus.Record();
    TestConnection connection(bus.Address());
    LogindInhibitor inhibitor;
    ASSERT_TRUE(inhibitor.Acquire(connection.Get()));
    EXPECT_TRUE(inhibitor.Held());
    EXPECT_EQ(bus.Record(), "ready\n" + kInhibitLine);

    // Held is held: logind sees its descriptor open for as long as the lock lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A descriptor closed too early would have added "released" to the record during the pause.
    EXPECT_EQ(bus.Record(), "ready\n" + kInhibitLine);

    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Held());
    // The release reaches logind in another process after Release() has returned, so the record is
    // polled.
    EXPECT_TRUE(PrivateSystemBus::WaitFor([&] {
        return bus.Record() == "ready\n" + kInhibitLine + "released\n";
    })) << bus.Record();
}

TEST_F(LogindInhibitorTest, ABusWithoutLogindGivesNothing) {
    PrivateSystemBus bus(dir_.Path());
    ASSERT_TRUE(bus.Started());
    TestConnection connection(bus.Address());
    ASSERT_TRUE(connection.Get().isConnected());
    LogindInhibitor inhibitor;
    EXPECT_FALSE(inhibitor.Acquire(connection.Get()));
    EXPECT_FALSE(inhibitor.Held());
}

TEST_F(LogindInhibitorTest, NoBusGivesNothing) {
    TestConnection connection("unix:path=" + dir_.File("no_bus_here"));
    ASSERT_FALSE(connection.Get().isConnected());
    LogindInhibitor inhibitor;
    EXPECT_FALSE(inhibitor.Acquire(connection.Get()));
    EXPECT_FALSE(inhibitor.Held());
    // Releasing without a lock must be harmless.
    inhibitor.Release();
}

}  // namespace
