// The dialog as a module of its own: the executable needs no GUI library, command-line
// mode runs without the module, and a module that is missing or does not fit is reported
// on standard error, never a crash.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/testing/pty_terminal.h"
#include "app/testing/unreachable_displays.h"
#include "platform/testing/temp_files.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_files::TempDir;
using testing_terminal::PtyTerminal;
using testing_terminal::RunInTerminal;
using testing_terminal::RunOptions;

const fs::path kBuild = VELQUIN_BUILD_DIR;

// Standard output of a command (run by the shell), or nothing when it failed.
std::string OutputOf(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
}

TEST(DialogModule, TheExecutableLoadsNoGuiLibraryTheModuleDoes) {
    const std::regex gui("Qt|libX|xcb|fontconfig|freetype|libGL|EGL|wayland|xkbcommon|harfbuzz");
    const std::string tool = OutputOf("ldd '" + (kBuild / "velquin").string() + "'");
    ASSERT_THAT(tool, HasSubstr("libc.so")) << "ldd gave nothing";
    EXPECT_FALSE(std::regex_search(tool, gui)) << tool;

    const std::string module = OutputOf("ldd '" + (kBuild / "velquin-dialog.so").string() + "'");
    EXPECT_THAT(module, HasSubstr("libQt6Widgets.so"));
}

// One copy of the process's state: the module takes the worker, the main-dialog pointer and
// the platform layer from the executable and carries none of its own.
TEST(DialogModule, TheModuleBindsToTheExecutablesStateAndHasNoCopy) {
    const std::string module = (kBuild / "velquin-dialog.so").string();
    const std::string needs = OutputOf("nm -D -C --undefined-only '" + module + "'");
    EXPECT_THAT(needs, HasSubstr("g_pMainDlg"));
    EXPECT_THAT(needs, HasSubstr("CDLThread::Begin"));
    // Weak functions are left out: inline functions of shared headers, which a build that does
    // not inline (AddressSanitizer's) defines wherever they are used; code, not state.
    const std::string defines =
        OutputOf("nm -D -C --defined-only '" + module + "' | awk '$2 != \"W\"'");
    ASSERT_THAT(defines, HasSubstr("VelquinRunDialog"));
    ASSERT_THAT(defines, HasSubstr("VelquinShowStartupFailure"));
    // A class's own members, vtable or type information, not a function that takes one.
    const std::regex ownState(
        "g_p[A-Z]|g_n[A-Z]| (CDLThread|CReaderDevice)::|for (CDLThread|CReaderDevice)|"
        "Flash_|platform::|Library\\(|sim::");
    EXPECT_FALSE(std::regex_search(defines, ownState)) << defines;

    const std::string tool =
        OutputOf("nm -D -C --defined-only '" + (kBuild / "velquin").string() + "'");
    for (const char* symbol : {"g_pMainDlg", "CDLThread::Begin", "platform::ApplicationName"}) {
        EXPECT_THAT(tool, HasSubstr(symbol));
    }
}

// The tool copied into a directory of its own, with the companions a case asks for.
class Installed : public testing::Test {
  protected:
    void Install(const std::vector<std::string>& companions) {
        fs::copy_file(kBuild / "velquin", dir_.Path() / "velquin");
        for (const std::string& name : companions) {
            fs::copy_file(kBuild / name, dir_.Path() / name);
        }
    }
    fs::path Module() const { return dir_.Path() / "velquin-dialog.so"; }

    // Runs the tool in a terminal wide enough for its longest line, without any display and
    // with an update lock of its own.
    std::optional<int> Run(const std::vector<std::string>& arguments) {
        return RunIn(terminal_, arguments, {});
    }
    // In a terminal of the caller's, with `environment` added (later assignments win).
    std::optional<int> RunIn(PtyTerminal& terminal, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment) {
        RunOptions options;
        options.workingDirectory = work_.Path().string();
        options.environment = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=",
                               "XDG_SESSION_TYPE=", "VELQUIN_LOCK_DIR=" + work_.Path().string()};
        options.environment.insert(options.environment.end(), environment.begin(),
                                   environment.end());
        return RunInTerminal(terminal, (dir_.Path() / "velquin").string(), arguments, options);
    }

    TempDir dir_;
    TempDir work_;
    PtyTerminal terminal_{24, 400};
};

TEST_F(Installed, CommandLineModeRunsWithoutTheDialogModule) {
    Install({});
    ASSERT_FALSE(fs::exists(Module()));
    EXPECT_EQ(Run({"-w"}), 2);
    EXPECT_THAT(terminal_.Rows(),
                ElementsAre("Find Device Fail error code 2", "slience ret code is 2"));
    EXPECT_EQ(Run({"-showver"}), 0);
}

struct BrokenModule {
    std::string name;
    // Puts the broken module in place.
    void (*make)(const fs::path& module);
    std::string reason;
};

void PrintTo(const BrokenModule& c, std::ostream* os) {
    *os << c.name;
}

class WithABrokenModule : public Installed, public testing::WithParamInterface<BrokenModule> {};

TEST_P(WithABrokenModule, InteractiveModeSaysWhyAndFails) {
    Install({"libQdCRLib.so"});
    GetParam().make(Module());
    const auto exitCode = Run({});
    ASSERT_TRUE(exitCode.has_value()) << "no normal exit: " << terminal_.Received();
    EXPECT_EQ(*exitCode, 1);
    EXPECT_THAT(terminal_.Rows(), ElementsAre("velquin: cannot load the upgrade dialog " +
                                              Module().string() + ": " + GetParam().reason));
    EXPECT_FALSE(fs::exists(work_.Path() / "KYV.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithABrokenModule,
    testing::Values(
        BrokenModule{"missing", [](const fs::path&) {},
                     "cannot open shared object file: No such file or directory"},
        BrokenModule{"not_a_library",
                     [](const fs::path& module) {
                         testing_files::WriteFileBytes(module, std::string(4096, 'x'));
                     },
                     "invalid ELF header"},
        BrokenModule{"a_directory", [](const fs::path& module) { fs::create_directory(module); },
                     "cannot read file data: Is a directory"},
        BrokenModule{"without_entry_point",
                     [](const fs::path& module) {
                         fs::copy_file(kBuild / "tests" / "libpartial_library.so", module);
                     },
                     "it has no VelquinRunDialog"},
        BrokenModule{"built_for_another_executable",
                     [](const fs::path& module) {
                         fs::copy_file(kBuild / "tests" / "mismatched_dialog.so", module);
                     },
                     "undefined symbol: VelquinSymbolNoExecutableHas"}),
    [](const testing::TestParamInfo<BrokenModule>& info) { return info.param.name; });

// Without its reader library the tool ends before the dialog: standard error names the file
// and why, and the box that says so to a person at a display has no display here.
TEST_F(Installed, WithoutAReaderLibraryTheToolNamesItAndEndsBeforeTheDialog) {
    Install({"velquin-dialog.so"});
    const auto exitCode = Run({});
    ASSERT_TRUE(exitCode.has_value()) << terminal_.Received();
    EXPECT_EQ(*exitCode, 1);
    EXPECT_THAT(terminal_.Rows(),
                ElementsAre("velquin: cannot load the reader library " +
                            (dir_.Path() / "libQdCRLib.so").string() +
                            ": cannot open shared object file: No such file or directory"));
}

// Such a start imitates a failed import, which ends the process before any of its code runs:
// it touches no file. No INI file is created where there is none, and one that is there keeps
// its bytes and its read-only mode.
TEST_F(Installed, WithoutAReaderLibraryTheStartTouchesNoFile) {
    Install({"velquin-dialog.so"});
    const fs::path ini = dir_.Path() / "config.ini";
    EXPECT_EQ(Run({}), 1);
    EXPECT_FALSE(fs::exists(ini)) << "no INI file is created";

    testing_files::WriteFileBytes(ini, "[a]\nx=1\n");
    ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
    EXPECT_EQ(Run({}), 1);
    EXPECT_EQ(testing_files::ReadFileBytes(ini), "[a]\nx=1\n");
    struct stat status {};
    ASSERT_EQ(::stat(ini.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    EXPECT_THAT(testing_files::EntryNames(dir_.Path()),
                ElementsAre("config.ini", "velquin", "velquin-dialog.so"));
    EXPECT_FALSE(fs::exists(work_.Path() / "KYV.log"));
}

TEST_F(Installed, WithAReaderLibraryNothingIsSaidAboutIt) {
    Install({"velquin-dialog.so", "libQdCRLib.so"});
    EXPECT_EQ(Run({}), 1);
    EXPECT_THAT(terminal_.Rows(), ElementsAre(HasSubstr("no display")));
}

// A display that is named but cannot be reached ends the tool as no display does: the message
// and exit code 1, never Qt's abort. Each display with the platform unset, as most people have
// it, and set to the plugins a user would name.
TEST_F(Installed, AnUnreachableDisplayIsNoDisplay) {
    Install({"velquin-dialog.so", "libQdCRLib.so"});
    const testing_displays::UnreachableDisplays displays;
    const std::string runtime = "XDG_RUNTIME_DIR=" + displays.RuntimeDirectory();
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"X port that refuses", {"DISPLAY=" + displays.RefusingX()}},
        {"X port that accepts and closes", {"DISPLAY=" + displays.ClosingX()}},
        {"X socket that does not exist", {"DISPLAY=:" + std::to_string(0x7fff)}},
        {"Wayland socket that refuses", {runtime, "WAYLAND_DISPLAY=" + displays.RefusingWayland()}},
        // Reaches Qt, whose X plugin then finds no display.
        {"Wayland socket that accepts and closes",
         {runtime, "WAYLAND_DISPLAY=" + displays.ClosingWayland()}},
        {"both refuse",
         {runtime, "WAYLAND_DISPLAY=" + displays.RefusingWayland(),
          "DISPLAY=" + displays.RefusingX()}},
    };
    for (const auto& [name, display] : cases) {
        for (const char* platform : {"", "xcb", "wayland", "wayland;xcb", "xcb;wayland"}) {
            SCOPED_TRACE(name + ", QT_QPA_PLATFORM=" + platform);
            std::vector<std::string> environment = display;
            environment.push_back(std::string("QT_QPA_PLATFORM=") + platform);
            PtyTerminal terminal{24, 400};
            const auto exitCode = RunIn(terminal, {}, environment);
            ASSERT_TRUE(exitCode.has_value()) << "no normal exit: " << terminal.Received();
            EXPECT_EQ(*exitCode, 1) << terminal.Received();
            EXPECT_THAT(terminal.Received(), HasSubstr("velquin: no display"));
        }
    }
}

struct PlantedCompanions {
    std::string name;
    void (*plant)(const fs::path& toolDirectory);
    std::string reason;  // for both companions; <dir> stands for the tool's directory
};

void PrintTo(const PlantedCompanions& c, std::ostream* os) {
    *os << c.name;
}

class AsRoot : public Installed, public testing::WithParamInterface<PlantedCompanions> {};

// Run as root, the tool loads neither companion where another user could have put it: the
// tool's directory is writable by others, or the files are another user's. Standard error
// names each and why.
TEST_P(AsRoot, NoCompanionThatOthersCouldHavePlantedIsLoaded) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the cases need root and files of another user";
    }
    Install({"libQdCRLib.so", "velquin-dialog.so"});
    GetParam().plant(dir_.Path());
    const auto exitCode = Run({});
    ASSERT_TRUE(exitCode.has_value()) << terminal_.Received();
    EXPECT_EQ(*exitCode, 1);
    std::string why = ": not loaded by root: " + GetParam().reason;
    if (const auto at = why.find("<dir>"); at != std::string::npos) {
        why.replace(at, 5, dir_.Path().string());
    }
    EXPECT_THAT(terminal_.Rows(),
                ElementsAre("velquin: cannot load the reader library " +
                                (dir_.Path() / "libQdCRLib.so").string() + why,
                            "velquin: cannot load the upgrade dialog " + Module().string() + why));
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsRoot,
    testing::Values(
        PlantedCompanions{"tool_directory_others_may_write",
                          [](const fs::path& tools) { ::chmod(tools.c_str(), 01777); },
                          "users other than root may change <dir> or a directory above it"},
        PlantedCompanions{"companions_of_another_user",
                          [](const fs::path& tools) {
                              for (const char* name : {"libQdCRLib.so", "velquin-dialog.so"}) {
                                  ASSERT_EQ(::chown((tools / name).c_str(), 65534, 65534), 0);
                              }
                          },
                          "it belongs to user 65534"}),
    [](const testing::TestParamInfo<PlantedCompanions>& info) { return info.param.name; });

}  // namespace
