// The whole interactive update, end to end: the real executable beside the real simulated
// library, on a virtual X display, driven through the keyboard.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/testing/private_system_bus.h"
#include "platform/testing/silent_bus.h"

namespace {

namespace fs = std::filesystem;

bool OnPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its standard output and its exit status.
std::pair<std::string, int> RunShell(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {"", -1};
    }
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string FieldOf(const std::string& status, const std::string& field) {
    const auto at = status.find(field + ": ");
    if (at == std::string::npos) {
        return {};
    }
    const auto begin = at + field.size() + 2;
    return status.substr(begin, status.find('\n', begin) - begin);
}

class DialogEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OnPath("xvfb-run") || !OnPath("xdotool")) {
            GTEST_SKIP() << "xvfb-run and xdotool are needed (scripts/deps installs them)";
        }
        dir_ = fs::temp_directory_path() / ("velquin_e2e_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Also the update lock's directory, which must be private whatever the umask.
        fs::permissions(dir_, fs::perms::owner_all);
        state_ = "QDSIM_STATE='" + (dir_ / "reader.state").string() + "' ";
    }
    void TearDown() override {
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }

    std::pair<std::string, int> Qdsim(const std::string& arguments) {
        return RunShell(state_ + "'" + (build_ / "qdsim").string() + "' " + arguments);
    }
    std::pair<std::string, int> Status() { return Qdsim("status"); }

    // A reader state without a reader on the bus: every open fails at once.
    void UnplugTheReader() {
        ASSERT_EQ(Qdsim("plug").second, 0);
        ASSERT_EQ(Qdsim("unplug").second, 0);
    }

    // Drives the tool in `tools` (the build directory unless given) on a virtual display of
    // its own (parallel runs do not race for one), with an update lock of its own and, unless
    // `environment` names one, no system bus.
    std::pair<std::string, int> Drive(const std::string& mode, std::string environment = {},
                                      const fs::path& tools = {}) {
        if (environment.find("DBUS_SYSTEM_BUS_ADDRESS=") == std::string::npos) {
            environment +=
                " DBUS_SYSTEM_BUS_ADDRESS='unix:path=" + (dir_ / "no_bus").string() + "'";
        }
        // A restart of the tool is recorded under the test's name.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        environment += std::string(" VELQUIN_TEST_NAME='") + test->test_suite_name() + "." +
                       test->name() + "'";
        const int server = 200 + static_cast<int>(::getpid() % 500);
        return RunShell(state_ + "VELQUIN_LOCK_DIR='" + dir_.string() + "' " + environment +
                        " timeout 600 xvfb-run -a -n " + std::to_string(server) +
                        " -s '-screen 0 1024x768x24' '" +
                        (source_ / "ui" / "qt" / "dialog_e2e.sh").string() + "' '" +
                        (tools.empty() ? build_ : tools).string() + "' " + mode + " 2>&1");
    }

    void ExpectImageProgrammed() {
        const auto after = Status();
        ASSERT_EQ(after.second, 0) << after.first;
        const auto image =
            RunShell("sha256sum '" + (source_ / "firmware" / "image.bin").string() + "'");
        ASSERT_EQ(image.second, 0);
        EXPECT_EQ(FieldOf(after.first, "flash sha256"), image.first.substr(0, 64));
        EXPECT_EQ(FieldOf(after.first, "version"), "1148");
        EXPECT_EQ(FieldOf(after.first, "code"), "flash code");
    }

    const fs::path build_ = VELQUIN_BUILD_DIR;
    const fs::path source_ = VELQUIN_SOURCE_DIR;
    fs::path dir_;
    std::string state_;
};

TEST_F(DialogEndToEnd, StartAndOkFromTheKeyboardProgramTheImage) {
    // A fresh reader: scheme 2, flash code of version 1140.
    ASSERT_EQ(Qdsim("plug").second, 0);
    const auto before = Status();
    ASSERT_EQ(before.second, 0) << before.first;
    ASSERT_EQ(FieldOf(before.first, "version"), "1140");

    const auto run = Drive("");
    EXPECT_EQ(run.second, 0) << run.first;
    EXPECT_NE(run.first.find("result: success"), std::string::npos) << run.first;
    ExpectImageProgrammed();
}

TEST_F(DialogEndToEnd, ClosingDuringTheUpdateEndsTheProcessOnlyAfterIt) {
    const auto run = Drive("close-during-update");
    EXPECT_EQ(run.second, 0) << run.first;
    EXPECT_NE(run.first.find("closed while updating"), std::string::npos) << run.first;
    ExpectImageProgrammed();
}

// The X server dies in the middle of an update (as at a log-out, or a crash of the display
// server): the process goes on without a display until the update has ended, then ends with
// Qt's status 1, and the reader holds the whole image.
TEST_F(DialogEndToEnd, TheUpdateOutlivesTheDisplay) {
    // A reader that stays away 4 s after its reset: the update is still under way a second
    // after the display has gone.
    const auto reset = Qdsim("reset --scheme 2 --version 0x1140 --comeback-ms 4000");
    ASSERT_EQ(reset.second, 0) << reset.first;
    // xvfb-run's own status says that its server died; the tool's is the line "ended: N".
    const auto run = Drive("display-lost");
    EXPECT_NE(run.first.find("the display is gone; the process ends when the update has ended"),
              std::string::npos)
        << run.first;
    EXPECT_NE(run.first.find("running without a display while the update goes on"),
              std::string::npos)
        << run.first;
    EXPECT_NE(run.first.find("ended: 1\n"), std::string::npos) << run.first;
    ExpectImageProgrammed();
}

// Without its reader library the tool shows an error box before any dialog and ends with 1
// once it is answered.
TEST_F(DialogEndToEnd, WithoutItsLibraryTheToolShowsAnErrorBoxAndEnds) {
    const fs::path alone = dir_ / "alone";
    fs::create_directories(alone);
    fs::copy_file(build_ / "velquin", alone / "velquin");
    fs::copy_file(build_ / "velquin-dialog.so", alone / "velquin-dialog.so");
    const auto run = Drive("library-missing", {}, alone);
    EXPECT_EQ(run.second, 1) << run.first;
    EXPECT_NE(run.first.find("failure box shown"), std::string::npos) << run.first;
    EXPECT_NE(run.first.find("velquin: cannot load the reader library " +
                             (alone / "libQdCRLib.so").string()),
              std::string::npos)
        << run.first;
}

// A tool that dies at start without a word (its reader library aborts as it loads) fails the
// run on its first start: the harness starts the tool again only when the display refused it.
TEST_F(DialogEndToEnd, AToolThatAbortsAtStartFailsTheRunOnItsFirstStart) {
    const fs::path aborting = dir_ / "aborting";
    fs::create_directories(aborting);
    fs::copy_file(build_ / "velquin", aborting / "velquin");
    fs::copy_file(build_ / "velquin-dialog.so", aborting / "velquin-dialog.so");
    fs::copy_file(build_ / "tests" / "aborting_reader" / "libQdCRLib.so",
                  aborting / "libQdCRLib.so");
    const fs::path mark = dir_ / "starts";
    const auto run = Drive("", "ABORTING_READER_MARK='" + mark.string() + "'", aborting);
    EXPECT_NE(run.second, 0) << run.first;
    EXPECT_NE(run.first.find("the tool ended with status 134 before the window '" +
                             std::string("Gallowind FW Upgrade Tool ver.1148' opened (start 1)")),
              std::string::npos)
        << run.first;
    const auto starts = RunShell("wc -l < '" + mark.string() + "'");
    EXPECT_EQ(starts.first, "1\n") << run.first;
}

// The one end the harness starts the tool again after: the display refused it, in Qt's words.
// Here the first start only is refused (the tool stands behind a script that says Qt's words
// at its first start and is the tool from then on); the run goes on, and the restart is
// recorded under the test's name for the run's summary.
TEST_F(DialogEndToEnd, ARefusedDisplayStartsTheToolAgainAndIsRecorded) {
    const fs::path tools = dir_ / "refused";
    fs::create_directories(tools);
    fs::copy_file(build_ / "velquin", tools / "velquin.real");
    for (const char* file : {"velquin-dialog.so", "libQdCRLib.so", "qdsim"}) {
        fs::copy_file(build_ / file, tools / file);
    }
    const fs::path starts = tools / "starts";
    {
        std::ofstream script(tools / "velquin");
        script << "#!/bin/sh\n"
               << "echo started >>'" << starts.string() << "'\n"
               << "if [ \"$(wc -l <'" << starts.string() << "')\" -eq 1 ]; then\n"
               << "  echo \"qt.qpa.xcb: could not connect to display $DISPLAY\" >&2\n"
               << "  exit 134\n"
               << "fi\n"
               << "exec '" << (tools / "velquin.real").string() << "' \"$@\"\n";
    }
    fs::permissions(tools / "velquin", fs::perms::owner_all);
    const fs::path restarts = dir_ / "restarts";
    const auto run = Drive("", "VELQUIN_RESTART_LOG='" + restarts.string() + "'", tools);
    EXPECT_EQ(run.second, 0) << run.first;
    EXPECT_NE(run.first.find("result: success"), std::string::npos) << run.first;
    // One line: the test, the reason and Qt's words.
    const auto recorded = RunShell("cat '" + restarts.string() + "'").first;
    EXPECT_EQ(recorded.rfind("DialogEndToEnd.ARefusedDisplayStartsTheToolAgainAndIsRecorded: "
                             "the display refused the tool (start 1 of 3): qt.qpa.xcb: could not "
                             "connect to display :",
                             0),
              0u)
        << recorded;
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 1) << recorded;
    EXPECT_EQ(RunShell("wc -l <'" + starts.string() + "'").first, "2\n");
}

// The dialog without a reader on the bus: every open fails at once, and the idle dialog still
// costs under 5 % of a core (it took a whole one when the worker polled without pause).
TEST_F(DialogEndToEnd, AnIdleDialogWithoutAReaderCostsUnder5PercentOfACore) {
    UnplugTheReader();
    const auto run = Drive("idle-cpu");
    EXPECT_EQ(run.second, 0) << run.first;
    long ticks = -1;
    long milliseconds = 0;
    long hertz = 0;
    const auto at = run.first.find("idle cpu: ");
    ASSERT_NE(at, std::string::npos) << run.first;
    ASSERT_EQ(std::sscanf(run.first.c_str() + at, "idle cpu: %ld ticks in %ld ms at %ld Hz", &ticks,
                          &milliseconds, &hertz),
              3)
        << run.first;
    ASSERT_GT(milliseconds, 2000);
    const double share = static_cast<double>(ticks) / hertz / (milliseconds / 1000.0);
    RecordProperty("idle_cpu_share", std::to_string(share));
    std::printf("idle dialog without a reader: %.3f of a core\n", share);
    EXPECT_LT(share, 0.05) << run.first;
}

// Two dialogs on one reader: while the first programs it, the second's START fails at once
// with the Fail box, and the second never touches the reader (no open of the simulated
// reader's state, from its start to its end).
TEST_F(DialogEndToEnd, ASecondProcessNeverTouchesTheReaderWhileTheFirstUpdates) {
    if (!OnPath("strace")) {
        GTEST_SKIP() << "strace is needed (scripts/deps installs it)";
    }
    // A reader that stays away 3.5 s after each reset: the first update lasts long enough for
    // the second tool to start, fail and end inside it.
    const auto reset = Qdsim("reset --scheme 2 --version 0x1140 --comeback-ms 3500");
    ASSERT_EQ(reset.second, 0) << reset.first;
    const fs::path trace = dir_ / "second.strace";
    const auto run = Drive("second-process", "STRACE_LOG='" + trace.string() + "'");
    EXPECT_EQ(run.second, 0) << run.first;
    EXPECT_NE(run.first.find("second: fail box"), std::string::npos) << run.first;
    // The first tool is named by its process ID.
    EXPECT_TRUE(std::regex_search(
        run.first, std::regex("another process \\(PID [1-9][0-9]*\\) is updating a reader: this "
                              "update does not start\\.")))
        << run.first;
    ASSERT_NE(run.first.find("second ended while the first was updating"), std::string::npos)
        << "the first update ended too early for this check:\n"
        << run.first;
    EXPECT_NE(run.first.find("result: success"), std::string::npos) << run.first;

    const auto opens = RunShell("grep -c openat '" + trace.string() + "'");
    EXPECT_GT(std::atoi(opens.first.c_str()), 10) << "the trace caught the second's opens";
    const auto touches = RunShell("grep 'reader.state' '" + trace.string() + "'");
    EXPECT_EQ(touches.first, "") << "the second process reached the reader";
    ExpectImageProgrammed();
}

// SIGTERM in the middle of an update, with a logind on the system bus, the dialog open or
// already closed: the update completes, no result box appears, standard error says how the
// update ended, and then the process ends by that signal. Logind was asked for a shutdown and sleep
// block at START and saw it released at the end.
TEST_F(DialogEndToEnd, SigtermDuringTheUpdateEndsTheProcessAfterItWithoutAResultBox) {
    if (!OnPath("dbus-daemon")) {
        GTEST_SKIP() << "dbus-daemon is needed (scripts/deps installs it)";
    }
    const std::string inhibit =
        "Inhibit what=shutdown:sleep who=Velquin why=Updating the firmware of the card reader "
        "mode=block";
    for (const char* mode : {"sigterm-during-update", "sigterm-after-close"}) {
        SCOPED_TRACE(mode);
        const fs::path busDir = dir_ / mode;
        fs::create_directories(busDir);
        testing_bus::PrivateSystemBus bus(busDir, (build_ / "tests" / "fake_logind").string());
        ASSERT_TRUE(bus.Started()) << bus.Record();
        const auto reset = Qdsim("reset");
        ASSERT_EQ(reset.second, 0) << reset.first;

        const auto run =
            Drive(mode, "DBUS_SYSTEM_BUS_ADDRESS='" + bus.Address() + "' LOGIND_RECORD='" +
                            (busDir / "logind.record").string() + "'");
        EXPECT_EQ(run.second, 128 + SIGTERM) << run.first;
        EXPECT_EQ(run.first.find("result box shown"), std::string::npos) << run.first;
        EXPECT_NE(run.first.find("velquin: the update ended: Update Success!; a request to end "
                                 "the process came during it, so the process ends now\n"),
                  std::string::npos)
            << run.first;
        EXPECT_NE(run.first.find("at sigterm: " + inhibit + "\n"), std::string::npos) << run.first;
        EXPECT_EQ(run.first.find("at sigterm: released"), std::string::npos) << run.first;
        ExpectImageProgrammed();
        EXPECT_TRUE(testing_bus::PrivateSystemBus::WaitFor([&] {
            return bus.Record() == "ready\n" + inhibit + "\nreleased\n";
        })) << bus.Record();
    }
}

// A system bus that accepts connections and never answers: the dialog does not wait for it,
// the update runs and succeeds, and a SIGTERM during the update is held as always (logind's
// block is simply missing).
TEST_F(DialogEndToEnd, ASilentSystemBusNeitherFreezesTheDialogNorTheSignals) {
    testing_bus::SilentBus bus(dir_ / "silent_bus_socket");
    ASSERT_TRUE(bus.Listening());
    const std::string environment = "DBUS_SYSTEM_BUS_ADDRESS='" + bus.Address() + "'";

    const auto run = Drive("", environment);
    EXPECT_EQ(run.second, 0) << run.first;
    EXPECT_NE(run.first.find("result: success"), std::string::npos) << run.first;
    ExpectImageProgrammed();

    const auto reset = Qdsim("reset");
    ASSERT_EQ(reset.second, 0) << reset.first;
    const auto stopped = Drive("sigterm-during-update", environment);
    EXPECT_EQ(stopped.second, 128 + SIGTERM) << stopped.first;
    EXPECT_EQ(stopped.first.find("result box shown"), std::string::npos) << stopped.first;
    ExpectImageProgrammed();
}

// What the windows ask of an X window manager: to be moved and closed, nothing else (no
// minimise, maximise or resize function, no resize frame), at a fixed size.
TEST_F(DialogEndToEnd, WindowsAskToBeMovedAndClosedOnlyAtAFixedSize) {
    if (!OnPath("xprop") || !OnPath("xwininfo")) {
        GTEST_SKIP() << "xprop and xwininfo are needed (scripts/deps installs x11-utils)";
    }
    // No reader on the bus: START fails at once, with the Fail box.
    UnplugTheReader();
    const auto run = Drive("window-hints");
    EXPECT_EQ(run.second, 0) << run.first;
    EXPECT_NE(run.first.find("result: fail"), std::string::npos) << run.first;
    for (const std::string window : {"dialog", "confirmation", "result"}) {
        // Flags: functions and decorations; functions: move, close; decorations: border,
        // title, menu.
        EXPECT_NE(run.first.find(window + " motif: 0x3, 0x24, 0x1a, 0x0, 0x0\n"), std::string::npos)
            << window << "\n"
            << run.first;
        const auto at = run.first.find(window + " minimum: ");
        ASSERT_NE(at, std::string::npos) << run.first;
        const std::string line = run.first.substr(at, run.first.find('\n', at) - at);
        int sizes[6] = {};
        ASSERT_EQ(std::sscanf(line.c_str() + window.size(),
                              " minimum: %d by %d, maximum: %d by %d, size: %d by %d", &sizes[0],
                              &sizes[1], &sizes[2], &sizes[3], &sizes[4], &sizes[5]),
                  6)
            << line;
        EXPECT_GT(sizes[0], 0) << line;
        EXPECT_EQ(sizes[0], sizes[2]) << line;
        EXPECT_EQ(sizes[1], sizes[3]) << line;
        EXPECT_EQ(sizes[0], sizes[4]) << line;
        EXPECT_EQ(sizes[1], sizes[5]) << line;
        if (window == "dialog") {
            // Centred on the screen (without a window manager the work area is all of it,
            // and the window has no frame).
            const auto placed = run.first.find("dialog at: ");
            ASSERT_NE(placed, std::string::npos) << run.first;
            int x = 0;
            int y = 0;
            int screenWidth = 0;
            int screenHeight = 0;
            ASSERT_EQ(std::sscanf(run.first.c_str() + placed, "dialog at: %d, %d on %d by %d", &x,
                                  &y, &screenWidth, &screenHeight),
                      4)
                << run.first;
            EXPECT_EQ(x, screenWidth / 2 - sizes[4] / 2) << run.first;
            EXPECT_EQ(y, screenHeight / 2 - sizes[5] / 2) << run.first;
        }
    }
}

}  // namespace
