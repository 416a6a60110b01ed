// The whole interactive update, end to end: the real executable beside the real simulated
// library, on a virtual X display, driven through the keyboard.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
        state_ = "QDSIM_STATE='" + (dir_ / "reader.state").string() + "' ";
    }
    void TearDown() override {
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }

    std::pair<std::string, int> Status() {
        return RunShell(state_ + "'" + (build_ / "qdsim").string() + "' status");
    }

    // Drives the tool in the directory on a virtual display of its own (parallel runs do
    // not race for one).
    std::pair<std::string, int> Drive(const std::string& mode, const fs::path& tool = {}) {
        const int server = 200 + static_cast<int>(::getpid() % 500);
        return RunShell(state_ + "timeout 600 xvfb-run -a -n " + std::to_string(server) +
                        " -s '-screen 0 1024x768x24' '" +
                        (source_ / "ui" / "dialog_e2e.sh").string() + "' '" +
                        (tool.empty() ? build_ : tool).string() + "' " + mode + " 2>&1");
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

// What the windows ask of an X window manager: to be moved and closed, nothing else (no
// minimise, maximise or resize function, no resize frame), at a fixed size.
TEST_F(DialogEndToEnd, WindowsAskToBeMovedAndClosedOnlyAtAFixedSize) {
    if (!OnPath("xprop") || !OnPath("xwininfo")) {
        GTEST_SKIP() << "xprop and xwininfo are needed (scripts/deps installs x11-utils)";
    }
    // The tool without the reader's library: START fails at once, with the Fail box.
    fs::copy_file(build_ / "velquin", dir_ / "velquin");
    const auto run = Drive("window-hints", dir_);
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
    }
}

}  // namespace
