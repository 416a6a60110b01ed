#include "platform/logind_inhibitor.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/testing/hostile_bus.h"
#include "platform/testing/private_system_bus.h"
#include "platform/testing/silent_bus.h"
#include "platform/testing/temp_files.h"

namespace {

using testing_bus::HostileBus;
using testing_bus::PrivateSystemBus;
using testing_bus::SilentBus;

const std::string kFakeLogind = VELQUIN_BUILD_DIR "/tests/fake_logind";
const std::string kInhibitLine =
    "Inhibit what=shutdown:sleep who=Velquin why=Updating the firmware of the card reader "
    "mode=block\n";

// Every byte of the text as a %XX escape.
std::string Escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%%%02X", static_cast<unsigned char>(c));
        escaped += pair;
    }
    return escaped;
}

class LogindInhibitorTest : public ::testing::Test {
  protected:
    testing_files::TempDir dir_;
};

// However the bus's address is spelt, logind is asked once and sees its descriptor open for
// as long as the lock lasts.
TEST_F(LogindInhibitorTest, HoldsAShutdownAndSleepBlockUntilReleased) {
    PrivateSystemBus bus(dir_.Path(), kFakeLogind);
    ASSERT_TRUE(bus.Started()) << bus.Record();
    const std::string socket = dir_.File("system_bus_socket");
    std::string record = "ready\n";
    for (const std::string& address : {
             bus.Address(),
             "unix:path=" + Escaped(socket),
             "tcp:host=localhost,port=1;unix:path=" + dir_.File("gone") + ";" + bus.Address(),
             "unix:guid=0123,path=" + socket,
         }) {
        SCOPED_TRACE(address);
        LogindInhibitor inhibitor;
        ASSERT_TRUE(inhibitor.Acquire(address, kInhibitLimit));
        EXPECT_TRUE(inhibitor.Held());
        record += kInhibitLine;
        EXPECT_TRUE(PrivateSystemBus::WaitFor([&] { return bus.Record() == record; }))
            << bus.Record();

        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(bus.Record(), record) << "released while held";

        inhibitor.Release();
        EXPECT_FALSE(inhibitor.Held());
        record += "released\n";
        EXPECT_TRUE(PrivateSystemBus::WaitFor([&] { return bus.Record() == record; }))
            << bus.Record();
    }
}

struct NothingCase {
    const char* name;
    // Sets the bus up (it lives as long as the object returned) and gives its address.
    std::function<std::string(const testing_files::TempDir& dir, std::shared_ptr<void>& bus)> make;
};

// Without a logind that answers, no lock, and an end within the time given (a silent bus
// would otherwise hold the caller forever).
TEST_F(LogindInhibitorTest, WithoutALogindThatAnswersThereIsNoLock) {
    const std::vector<NothingCase> cases = {
        {"a bus without logind",
         [](const testing_files::TempDir& dir, std::shared_ptr<void>& bus) {
             auto daemon = std::make_shared<PrivateSystemBus>(dir.Path());
             EXPECT_TRUE(daemon->Started());
             bus = daemon;
             return daemon->Address();
         }},
        {"no bus at the path",
         [](const testing_files::TempDir& dir, std::shared_ptr<void>&) {
             return "unix:path=" + dir.File("no_bus_here");
         }},
        {"no address it can use",
         [](const testing_files::TempDir&, std::shared_ptr<void>&) {
             return std::string("tcp:host=localhost,port=1;unix:path=%zz;nonsense");
         }},
        {"a bus that accepts and never answers",
         [](const testing_files::TempDir& dir, std::shared_ptr<void>& bus) {
             auto silent = std::make_shared<SilentBus>(dir.Path() / "silent_socket");
             EXPECT_TRUE(silent->Listening());
             bus = silent;
             return silent->Address();
         }},
    };
    for (const NothingCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_files::TempDir dir;
        std::shared_ptr<void> bus;
        const std::string address = c.make(dir, bus);
        LogindInhibitor inhibitor;
        EXPECT_FALSE(inhibitor.Acquire(address, std::chrono::milliseconds(500)));
        EXPECT_FALSE(inhibitor.Held());
    }
}

// A caller can leave a silent bus at once, whatever time it gave: the wait ends when the
// cancel descriptor becomes readable (were it not, this test would hang for an hour).
TEST_F(LogindInhibitorTest, LeavesASilentBusAtOnceWhenCancelled) {
    SilentBus bus(dir_.Path() / "silent_socket");
    ASSERT_TRUE(bus.Listening());
    int cancel[2];
    ASSERT_EQ(::pipe(cancel), 0);
    LogindInhibitor inhibitor;
    bool granted = true;
    std::thread asking(
        [&] { granted = inhibitor.Acquire(bus.Address(), std::chrono::hours(1), cancel[0]); });

    // It signs on, and waits for an answer that never comes.
    const std::string start = std::string(1, '\0') + "AUTH EXTERNAL ";
    EXPECT_EQ(bus.AcceptAndRead(start.size()).substr(0, start.size()), start);
    EXPECT_FALSE(bus.ClientGone(false));

    ASSERT_EQ(::write(cancel[1], "x", 1), 1);
    asking.join();
    EXPECT_FALSE(granted);
    EXPECT_TRUE(bus.ClientGone(true));
    ::close(cancel[0]);
    ::close(cancel[1]);
}

// Against a bus that takes the connection and never answers, the tool's limit ends the asking
// well within 10 s. The bound is wide, so that a loaded machine cannot fail it; a limit that is
// missing or many times too long does (then the cancel descriptor ends the wait).
TEST_F(LogindInhibitorTest, GivesUpOnASilentBusWellWithinTenSeconds) {
    SilentBus bus(dir_.Path() / "silent_socket");
    ASSERT_TRUE(bus.Listening());
    int cancel[2];
    ASSERT_EQ(::pipe(cancel), 0);
    LogindInhibitor inhibitor;
    std::promise<bool> granted;
    std::future<bool> answer = granted.get_future();
    std::thread asking(
        [&] { granted.set_value(inhibitor.Acquire(bus.Address(), kInhibitLimit, cancel[0])); });
    const bool gaveUp = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!gaveUp) {
        ASSERT_EQ(::write(cancel[1], "x", 1), 1);
    }
    asking.join();
    EXPECT_TRUE(gaveUp) << "still asking after 10 s";
    EXPECT_FALSE(answer.get());
    ::close(cancel[0]);
    ::close(cancel[1]);
}

// Lowers the soft limit on descriptors to `headroom` above the highest one open now, for the
// object's life.
class LowDescriptorLimit {
  public:
    explicit LowDescriptorLimit(int headroom) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        if (DIR* open = ::opendir("/proc/self/fd")) {
            while (const dirent* entry = ::readdir(open)) {
                highest = std::max(highest, std::atoi(entry->d_name));
            }
            ::closedir(open);
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + headroom);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~LowDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    LowDescriptorLimit(const LowDescriptorLimit&) = delete;
    LowDescriptorLimit& operator=(const LowDescriptorLimit&) = delete;

  private:
    rlimit saved_{};
};

// Descriptors that come with messages the client passes over are closed as it passes them,
// whether the messages name them or not: a bus that sends thousands of them cannot use up the
// process's descriptors, and the answer that follows is still read.
TEST_F(LogindInhibitorTest, ClosesTheDescriptorsThatComeWithSkippedMessages) {
    constexpr int kMessages = 500;
    constexpr int kFdsEach = 8;
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "named in their headers" : "named nowhere");
        testing_files::TempDir dir;
        HostileBus bus(dir.Path() / "hostile_socket", kMessages, kFdsEach, declared);
        ASSERT_TRUE(bus.Listening());
        LogindInhibitor inhibitor;
        {
            const LowDescriptorLimit limit(64);
            EXPECT_TRUE(inhibitor.Acquire(bus.Address(), std::chrono::seconds(20)));
        }
        EXPECT_EQ(bus.Sent(), kMessages);
        EXPECT_TRUE(inhibitor.Held());
    }
}

}  // namespace
