// The INI file handling of start-up and exit, through the real executable copied into
// temporary directories and run in command-line mode.
#include "config/configini.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/inifile.h"
#include "config/testing/ini_choice_cases.h"
#include "config/testing/ini_line_shapes.h"
#include "platform/testing/temp_files.h"

using testing_files::ReadFileBytes;
using testing_files::TempDir;
using testing_files::WriteFileBytes;

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output
};

// Runs the program with one argument in the directory, optionally as another user.
ToolRun RunProgram(const fs::path& program, const char* argument, const fs::path& cwd,
                   std::optional<uid_t> user = std::nullopt) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0)) {
            ::_exit(126);
        }
        ::alarm(60);  // a run that hangs ends, and fails its test
        std::string path = program.string();
        char* argv[] = {path.data(), const_cast<char*>(argument), nullptr};
        ::execv(path.c_str(), argv);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ToolRun run;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

mode_t Mode(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// An installation of the tool in bin/, and a separate current directory cwd/ that holds an
// INI file of its own, which no run may touch.
class ConfigRun : public testing::Test {
  protected:
    void SetUp() override { Install(fs::path(VELQUIN_BUILD_DIR) / "velquin"); }

    void Install(const fs::path& executable) {
        ASSERT_TRUE(fs::exists(executable)) << executable;
        bin = dir.Path() / "bin";
        cwd = dir.Path() / "cwd";
        fs::create_directories(bin);
        fs::create_directories(cwd);
        fs::copy_file(executable, bin / executable.filename());
        tool = bin / executable.filename();
        WriteFileBytes((cwd / "config.ini").string(), "[cwd]\nx=1\n");
        ::chmod((cwd / "config.ini").c_str(), 0444);
    }

    void TearDown() override {
        EXPECT_EQ(ReadFileBytes((cwd / "config.ini").string()), "[cwd]\nx=1\n");
        EXPECT_EQ(Mode(cwd / "config.ini"), 0444u);
    }

    std::string Bin(const char* name) const { return (bin / name).string(); }

    ToolRun RunTool(std::optional<uid_t> user = std::nullopt) {
        ToolRun run = RunProgram(tool, "-showver", cwd, user);
        EXPECT_EQ(run.exitCode, 0);
        return run;
    }

    // The INI files and directories beside the tool, with their contents.
    std::vector<std::string> IniEntries() const {
        std::set<std::string> names = testing_files::EntryNames(bin);
        names.erase(tool.filename().string());
        return {names.begin(), names.end()};
    }

    TempDir dir;
    fs::path bin;
    fs::path cwd;
    fs::path tool;
};

TEST_F(ConfigRun, ConfigIniIsRewrittenAndNoOtherTouched) {
    WriteFileBytes(Bin("config.ini"), "[Main]\n;note\nName = a\n");
    WriteFileBytes(Bin("a.ini"), "[a]\nx=1\n");
    ::chmod(Bin("a.ini").c_str(), 0444);

    RunTool();

    EXPECT_EQ(ReadFileBytes(Bin("config.ini")), "[Main]\r\n;note\r\nName = a\r\n\r\n");
    EXPECT_EQ(ReadFileBytes(Bin("a.ini")), "[a]\nx=1\n");
    EXPECT_EQ(Mode(bin / "a.ini"), 0444u);
    EXPECT_EQ(IniEntries(), (std::vector<std::string>{"a.ini", "config.ini"}));
}

using testing_ini::ChoiceCase;

class ConfigRunChooses : public ConfigRun, public testing::WithParamInterface<ChoiceCase> {};

// The chosen file is read, loses its read-only attribute and is rewritten; every other one
// is left exactly as it was.
TEST_P(ConfigRunChooses, TheFileOfThatName) {
    for (std::string name : GetParam().files) {
        if (name.back() == '/') {
            name.pop_back();
            fs::create_directory(bin / name);
            ::chmod((bin / name).c_str(), 0555);
        } else {
            WriteFileBytes(Bin(name.c_str()), "[" + name + "]\nx=1\n");
            ::chmod(Bin(name.c_str()).c_str(), 0444);
        }
    }

    RunTool();

    for (std::string name : GetParam().files) {
        if (name.back() == '/') {
            name.pop_back();
            EXPECT_EQ(Mode(bin / name), 0555u) << name;
            EXPECT_TRUE(fs::is_empty(bin / name)) << name;
        } else if (name == GetParam().chosen) {
            EXPECT_EQ(ReadFileBytes(Bin(name.c_str())), "[" + name + "]\r\nx=1\r\n\r\n");
            EXPECT_EQ(Mode(bin / name), 0644u) << name;
        } else {
            EXPECT_EQ(ReadFileBytes(Bin(name.c_str())), "[" + name + "]\nx=1\n") << name;
            EXPECT_EQ(Mode(bin / name), 0444u) << name;
        }
    }
    EXPECT_EQ(IniEntries(), testing_ini::EntriesAfter(GetParam())) << "no file is created";
}

// A file system that tells letter cases apart can hold several spellings of one name.
std::vector<ChoiceCase> ChoiceCases() {
    std::vector<ChoiceCase> cases = testing_ini::ChoiceCasesOfEveryFileSystem();
    cases.insert(
        cases.end(),
        {
            ChoiceCase{"ConfigIniInAnotherCase", {"a.ini", "Config.Ini", "b.ini"}, "Config.Ini"},
            // Names equal but for letter case: capitals first.
            ChoiceCase{"CapitalsFirst", {"config.INI", "CONFIG.INI", "Config.ini"}, "CONFIG.INI"},
            // The name itself comes before every other spelling of it.
            ChoiceCase{"ExactNameFirst", {"CONFIG.INI", "config.ini", "a.ini"}, "config.ini"},
        });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Directories, ConfigRunChooses, testing::ValuesIn(ChoiceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigRun, WithoutAnyIniAnEmptyConfigIniIsCreatedAndKeptEmpty) {
    RunTool();
    ASSERT_TRUE(fs::is_regular_file(bin / "config.ini"));
    EXPECT_EQ(fs::file_size(bin / "config.ini"), 0u);
    EXPECT_EQ(Mode(bin / "config.ini") & 0600, 0600u);

    RunTool();
    EXPECT_EQ(fs::file_size(bin / "config.ini"), 0u);
    EXPECT_EQ(IniEntries(), (std::vector<std::string>{"config.ini"}));
}

TEST_F(ConfigRun, ReadOnlyConfigIniBecomesWritableAndIsRewritten) {
    WriteFileBytes(Bin("config.ini"), "[a]\r\nx=1");
    ::chmod(Bin("config.ini").c_str(), 0454);

    RunTool();

    EXPECT_EQ(Mode(bin / "config.ini"), 0654u);
    EXPECT_EQ(ReadFileBytes(Bin("config.ini")), "[a]\r\nx=1\r\n\r\n");
}

TEST_F(ConfigRun, DirectoryMatchingThePatternIsLeftAlone) {
    fs::create_directory(bin / "x.ini");

    RunTool();

    EXPECT_TRUE(fs::is_directory(bin / "x.ini"));
    EXPECT_TRUE(fs::is_empty(bin / "x.ini"));
    EXPECT_EQ(IniEntries(), (std::vector<std::string>{"x.ini"})) << "nothing is written";
}

struct UnreadLine {
    const char* name;
    const char* contents;
    const char* printed;
};

std::ostream& operator<<(std::ostream& out, const UnreadLine& line) {
    return out << line.name;
}

class ConfigRunStopsEarly : public ConfigRun, public testing::WithParamInterface<UnreadLine> {};

TEST_P(ConfigRunStopsEarly, FileIsLeftByteForByte) {
    WriteFileBytes(Bin("config.ini"), GetParam().contents);
    ::chmod(Bin("config.ini").c_str(), 0444);

    ToolRun run = RunTool();

    EXPECT_NE(run.output.find(GetParam().printed), std::string::npos) << run.output;
    EXPECT_EQ(ReadFileBytes(Bin("config.ini")), GetParam().contents);
    EXPECT_EQ(Mode(bin / "config.ini"), 0644u) << "the read-only attribute is still cleared";
    EXPECT_EQ(IniEntries(), (std::vector<std::string>{"config.ini"}));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigRunStopsEarly,
    testing::Values(UnreadLine{"ByteOrderMark", "\xEF\xBB\xBF[a]\nx=1\n", "Failing on char -17\n"},
                    UnreadLine{"TabIndented", "[a]\nx=1\n\ty=2\n[b]\n", "Failing on char 9\n"},
                    // Text reading ends at 0x1A; what follows it was never read.
                    UnreadLine{"EndOfTextMarkBeforeTheEnd", "[a]\nx=1\n\x1A[b]\ny=2\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A file whose model would take more memory than a small multiple of its size (here 1 MiB of
// "[]" lines, each a key record of its own) is given up: never rewritten, whatever was read.
TEST_F(ConfigRun, AFileTooCostlyToLoadIsLeftByteForByte) {
    std::string contents;
    while (contents.size() < (std::size_t{1} << 20)) {
        contents += "[]\n";
    }
    WriteFileBytes(Bin("config.ini"), contents);
    RunTool();
    EXPECT_EQ(ReadFileBytes(Bin("config.ini")), contents);
}

class ConfigRunWithLineShape : public ConfigRun,
                               public testing::WithParamInterface<testing_ini::LineShape> {};

// The exit rewrites the file only where the rewrite keeps every line of it; a file with a
// line that the model cannot hold as it stands is left byte for byte.
TEST_P(ConfigRunWithLineShape, IsRewrittenOnlyWhenEveryLineIsKept) {
    WriteFileBytes(Bin("config.ini"), GetParam().contents);

    RunTool();

    EXPECT_EQ(ReadFileBytes(Bin("config.ini")), testing_ini::AfterTheExit(GetParam()));
    EXPECT_EQ(IniEntries(), (std::vector<std::string>{"config.ini"}));
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConfigRunWithLineShape,
                         testing::ValuesIn(testing_ini::LineShapes()),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the process is waiting in a write to its standard output.
bool WritingToStandardOutput(pid_t pid) {
    const std::string call =
        ReadFileBytes("/proc/" + std::to_string(pid) + "/syscall").substr(0, 32);
    return call.rfind(std::to_string(SYS_write) + " 0x1 ", 0) == 0 ||
           call.rfind(std::to_string(SYS_writev) + " 0x1 ", 0) == 0;
}

struct EditWhileRunning {
    const char* name;
    std::string edited;  // what config.ini holds while the tool runs
};

std::ostream& operator<<(std::ostream& out, const EditWhileRunning& edit) {
    return out << edit.name;
}

class ConfigRunEdited : public ConfigRun, public testing::WithParamInterface<EditWhileRunning> {};

// config.ini changes after the tool has loaded it and before it ends. The tool's standard
// output is a terminal whose output is stopped (XOFF), so the tool's first line (the help of
// "-h"), which comes after the load, waits until the test has made the change and lets the
// output go on (XON).
// The exit leaves the file as the change made it.
TEST_P(ConfigRunEdited, KeepsTheChange) {
    WriteFileBytes(Bin("config.ini"), "[a]\nx=1\n");  // rewritten at exit when left alone
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slavePath = ::ptsname(master);
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    termios modes{};
    ASSERT_EQ(::tcgetattr(slave, &modes), 0);
    modes.c_iflag |= IXON;
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &modes), 0);
    // The stop takes effect once the terminal has taken the XOFF in: then no write goes out.
    ASSERT_EQ(::write(master, "\x13", 1), 1);
    bool stopped = false;
    for (int i = 0; i < 1000 && !stopped; ++i) {
        stopped = ::write(slave, ".", 1) < 0 && errno == EAGAIN;
        if (!stopped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_TRUE(stopped) << "the terminal never stopped its output";

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int terminal = ::open(slavePath.c_str(), O_RDWR);
        ::dup2(terminal, STDOUT_FILENO);
        ::close(master);
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        ::alarm(60);
        std::string path = tool.string();
        char* argv[] = {path.data(), const_cast<char*>("-h"), nullptr};
        ::execv(path.c_str(), argv);
        ::_exit(127);
    }
    ::close(slave);
    for (int i = 0; i < 3000 && !WritingToStandardOutput(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool waited = WritingToStandardOutput(pid);
    WriteFileBytes(Bin("config.ini"), GetParam().edited);

    EXPECT_EQ(::write(master, "\x11", 1), 1);
    char buffer[4096];
    while (::read(master, buffer, sizeof buffer) > 0) {
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(waited) << "the tool never waited in its output";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFileBytes(Bin("config.ini")), GetParam().edited);
    EXPECT_EQ(IniEntries(), (std::vector<std::string>{"config.ini"}));
}

INSTANTIATE_TEST_SUITE_P(Edits, ConfigRunEdited,
                         testing::Values(EditWhileRunning{"AnEditOfTheSameSize", "[a]\nx=2\n"},
                                         EditWhileRunning{"AWriterHalfwayThroughItsWrite",
                                                          "[a]\nx=1\n[b]\ny"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PlantedIni {
    const char* name;
    mode_t directoryMode;
    bool linkOfNobody;  // else of the process's user
    bool followed;
};

std::ostream& operator<<(std::ostream& out, const PlantedIni& c) {
    return out << c.name;
}

class ConfigRunWithLink : public ConfigRun, public testing::WithParamInterface<PlantedIni> {};

// config.ini is a link to a read-only file outside the tool's directory. It is followed, for
// the permission change and the rewrite alike, only where no one else could have planted it.
TEST_P(ConfigRunWithLink, IsFollowedOnlyWhereNoOneElseCouldHavePlantedIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making links of another user needs root";
    }
    const PlantedIni& c = GetParam();
    const fs::path decoy = dir.Path() / "decoy.ini";
    WriteFileBytes(decoy, "[decoy]\nx = 1\n");
    ASSERT_EQ(::chmod(decoy.c_str(), 0400), 0);
    fs::create_symlink(decoy, bin / "config.ini");
    if (c.linkOfNobody) {
        ASSERT_EQ(::lchown(Bin("config.ini").c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(bin.c_str(), c.directoryMode), 0);

    RunTool();

    EXPECT_TRUE(fs::is_symlink(bin / "config.ini"));
    EXPECT_EQ(ReadFileBytes(decoy), c.followed ? "[decoy]\r\nx = 1\r\n\r\n" : "[decoy]\nx = 1\n");
    EXPECT_EQ(Mode(decoy), c.followed ? 0600u : 0400u);
    EXPECT_EQ(IniEntries(), std::vector<std::string>{"config.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    Directories, ConfigRunWithLink,
    testing::Values(PlantedIni{"OthersInAStickyDirectoryOthersMayWrite", 01777, true, false},
                    PlantedIni{"OthersInADirectoryOthersMayWrite", 0777, true, false},
                    PlantedIni{"OthersInAGroupWritableDirectory", 0775, true, false},
                    PlantedIni{"OthersInADirectoryOnlyItsOwnerMayWrite", 0755, true, true},
                    PlantedIni{"OwnInAStickyDirectoryOthersMayWrite", 01777, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct OddEntry {
    const char* name;
    const char* link;  // the entry is a link to this; else a FIFO or a big file
};

std::ostream& operator<<(std::ostream& out, const OddEntry& entry) {
    return out << entry.name;
}

class ConfigRunWithOddEntry : public ConfigRun, public testing::WithParamInterface<OddEntry> {};

// Nothing but a regular file of at most 64 MiB is an INI file: anything else under the
// name is neither read (nothing hangs, nothing grows) nor written, nor has its mode changed.
TEST_P(ConfigRunWithOddEntry, IsLeftAsItIs) {
    const std::string name = GetParam().name;
    const fs::path entry = bin / "config.ini";
    if (GetParam().link != nullptr) {
        fs::create_symlink(GetParam().link, entry);
    } else if (name == "Fifo") {
        ASSERT_EQ(::mkfifo(entry.c_str(), 0444), 0);
    } else {
        WriteFileBytes(entry, "[a]\nx=1\n");
        ASSERT_EQ(::truncate(entry.c_str(), (off_t{64} << 20) + 1), 0);
    }
    struct stat status {};
    ASSERT_EQ(::lstat(entry.c_str(), &status), 0);
    const std::string before =
        S_ISREG(status.st_mode) ? ReadFileBytes(entry.string()).substr(0, 16) : "";

    RunTool();

    struct stat after {};
    ASSERT_EQ(::lstat(entry.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, status.st_ino) << "the same entry is still there";
    EXPECT_EQ(after.st_size, status.st_size);
    EXPECT_EQ(after.st_mode, status.st_mode);
    if (S_ISREG(status.st_mode)) {
        EXPECT_EQ(ReadFileBytes(entry.string()).substr(0, 16), before);
    }
    EXPECT_EQ(IniEntries(), std::vector<std::string>{"config.ini"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConfigRunWithOddEntry,
                         testing::Values(OddEntry{"Fifo", nullptr},
                                         OddEntry{"LinkToDevZero", "/dev/zero"},
                                         OddEntry{"LinkToDevNull", "/dev/null"},
                                         OddEntry{"LinkToTheDirectory", "."},
                                         OddEntry{"Above64MiB", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigRun, UnreadableConfigIniIsLeftAlone) {
    WriteFileBytes(Bin("config.ini"), "[a]\nx=1\n");
    ::chmod(Bin("config.ini").c_str(), 0200);
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(bin.c_str(), 0777);
    ::chmod(cwd.c_str(), 0777);

    RunTool(::geteuid() == 0 ? std::optional<uid_t>(kNobody) : std::nullopt);

    ::chmod(Bin("config.ini").c_str(), 0600);
    EXPECT_EQ(ReadFileBytes(Bin("config.ini")), "[a]\nx=1\n");
}

TEST_F(ConfigRun, UnwritableDirectoryDoesNotStopTheRun) {
    WriteFileBytes(Bin("config.ini"), "[a]\nx=1\n");
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(cwd.c_str(), 0777);
    std::optional<uid_t> user;
    if (::geteuid() == 0) {
        user = kNobody;  // root writes anywhere; the file's owner may not be the one running
        ::chmod(Bin("config.ini").c_str(), 0666);
    } else {
        ::chmod(bin.c_str(), 0555);
    }

    ToolRun run = RunProgram(tool, "-w", cwd, user);

    ::chmod(bin.c_str(), 0755);
    EXPECT_EQ(run.exitCode, 2) << "the run and its exit code are unchanged";
    EXPECT_EQ(ReadFileBytes(Bin("config.ini")), "[a]\nx=1\n");
    EXPECT_EQ(IniEntries(), (std::vector<std::string>{"config.ini"})) << "no file is left behind";
}

class ConfigRunWithoutImage : public ConfigRun {
  protected:
    void SetUp() override {
        Install(fs::path(VELQUIN_BUILD_DIR) / "tests" / "noimage" / "velquin_noimage");
    }
};

TEST_F(ConfigRunWithoutImage, NoIniFileIsTouched) {
    RunProgram(tool, "-showver", cwd);
    EXPECT_EQ(IniEntries(), std::vector<std::string>{}) << "no config.ini is created";

    WriteFileBytes(Bin("config.ini"), "[a]\nx=1\n");
    WriteFileBytes(Bin("b.ini"), "[b]\n");
    ::chmod(Bin("config.ini").c_str(), 0444);
    ::chmod(Bin("b.ini").c_str(), 0444);
    RunProgram(tool, "-showver", cwd);
    RunProgram(tool, "", cwd);

    EXPECT_EQ(ReadFileBytes(Bin("config.ini")), "[a]\nx=1\n");
    EXPECT_EQ(Mode(bin / "config.ini"), 0444u);
    EXPECT_EQ(ReadFileBytes(Bin("b.ini")), "[b]\n");
    EXPECT_EQ(Mode(bin / "b.ini"), 0444u);
}

}  // namespace
