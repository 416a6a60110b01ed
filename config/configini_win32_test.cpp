// The INI file handling of start-up and exit on Windows, through the real executable
// copied into temporary directories and run in command-line mode: names compared as
// Windows compares them and chosen in the order the file system lists them, the read-only
// attribute, the rewriting.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "config/testing/ini_choice_cases.h"
#include "platform/testing/process_win32.h"
#include "platform/testing/temp_files.h"

using testing_files::ReadFileBytes;
using testing_files::TempDir;
using testing_files::WriteFileBytes;
using testing_process::RunProcess;

namespace fs = std::filesystem;

namespace {

DWORD Attributes(const fs::path& path) {
    return ::GetFileAttributesW(path.wstring().c_str());
}

bool ReadOnly(const fs::path& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void MakeReadOnly(const fs::path& path) {
    ASSERT_TRUE(::SetFileAttributesW(path.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(ReadOnly(path));
}

// An installation of the tool in bin\, and a separate current directory cwd\ that holds
// an INI file of its own, which no run may touch.
class ConfigRun : public testing::Test {
  protected:
    void SetUp() override { Install(fs::path(VELQUIN_BUILD_DIR) / "velquin.exe"); }

    void Install(const fs::path& executable) {
        ASSERT_TRUE(fs::exists(executable)) << executable;
        bin = dir.Path() / "bin";
        cwd = dir.Path() / "cwd";
        fs::create_directories(bin);
        fs::create_directories(cwd);
        tool = bin / "velquin.exe";
        fs::copy_file(executable, tool);
        WriteFileBytes(cwd / "config.ini", "[cwd]\nx=1\n");
        MakeReadOnly(cwd / "config.ini");
    }

    void TearDown() override {
        EXPECT_EQ(ReadFileBytes(cwd / "config.ini"), "[cwd]\nx=1\n");
        EXPECT_TRUE(ReadOnly(cwd / "config.ini"));
    }

    testing_process::ProcessRun RunTool(const wchar_t* arguments = L"-showver",
                                        DWORD exitCode = 0) {
        testing_process::ProcessRun run = RunProcess(tool, arguments, cwd);
        EXPECT_EQ(run.exitCode, exitCode) << run.output;
        return run;
    }

    // The entries beside the tool, sorted.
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
    WriteFileBytes(bin / "config.ini", "[Main]\n;note\nName = a\n");
    WriteFileBytes(bin / "a.ini", "[a]\nx=1\n");
    MakeReadOnly(bin / "a.ini");

    RunTool();

    EXPECT_EQ(ReadFileBytes(bin / "config.ini"), "[Main]\r\n;note\r\nName = a\r\n\r\n");
    EXPECT_EQ(ReadFileBytes(bin / "a.ini"), "[a]\nx=1\n");
    EXPECT_TRUE(ReadOnly(bin / "a.ini"));
    EXPECT_EQ(IniEntries(), (std::vector<std::string>{"a.ini", "config.ini"}));
}

// Windows compares names without regard to case: CONFIG.INI is "config.ini".
TEST_F(ConfigRun, UpperCaseConfigIniIsTheConfigIni) {
    WriteFileBytes(bin / "CONFIG.INI", "[Upper]\nx=1\n");
    WriteFileBytes(bin / "a.ini", "[a]\n");
    MakeReadOnly(bin / "CONFIG.INI");

    RunTool();

    const std::vector<std::string> entries = IniEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1] == "config.ini" || entries[1] == "CONFIG.INI" ? entries[0] : entries[1],
              "a.ini");
    EXPECT_EQ(ReadFileBytes(bin / "config.ini"), "[Upper]\r\nx=1\r\n\r\n");
    EXPECT_FALSE(ReadOnly(bin / "config.ini"));
    EXPECT_EQ(ReadFileBytes(bin / "a.ini"), "[a]\n");
}

using testing_ini::ChoiceCase;

class ConfigRunChooses : public ConfigRun, public testing::WithParamInterface<ChoiceCase> {
  protected:
    // The first "*.ini" entry beside the tool as the file system lists the directory (on
    // NTFS the name order of the case; under wine the host's order), read here through the
    // C++ library's listing; empty when that is a directory.
    std::string ListedFirst() const {
        for (const auto& entry : fs::directory_iterator(bin)) {
            std::string name = entry.path().filename().string();
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".ini") == 0) {
                return entry.is_directory() ? std::string() : name;
            }
        }
        return {};
    }
};

// Without "config.ini" the first "*.ini" that the file system lists is read, loses its
// read-only attribute and is rewritten; every other one is left exactly as it was.
TEST_P(ConfigRunChooses, TheFirstTheFileSystemLists) {
    for (std::string name : GetParam().files) {
        if (name.back() == '/') {
            name.pop_back();
            fs::create_directory(bin / name);
        } else {
            WriteFileBytes(bin / name, "[" + name + "]\nx=1\n");
            MakeReadOnly(bin / name);
        }
    }

    const std::string chosen = ListedFirst();

    RunTool();

    for (std::string name : GetParam().files) {
        if (name.back() == '/') {
            name.pop_back();
            EXPECT_TRUE(fs::is_empty(bin / name)) << name;
        } else if (name == chosen) {
            EXPECT_EQ(ReadFileBytes(bin / name), "[" + name + "]\r\nx=1\r\n\r\n");
            EXPECT_FALSE(ReadOnly(bin / name)) << name;
        } else {
            EXPECT_EQ(ReadFileBytes(bin / name), "[" + name + "]\nx=1\n") << name;
            EXPECT_TRUE(ReadOnly(bin / name)) << name;
        }
    }
    EXPECT_EQ(IniEntries(), testing_ini::EntriesAfter(GetParam())) << "no file is created";
}

INSTANTIATE_TEST_SUITE_P(Directories, ConfigRunChooses,
                         testing::ValuesIn(testing_ini::ChoiceCasesOfEveryFileSystem()),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of more than 64 MiB is no INI file: it is neither read nor rewritten.
TEST_F(ConfigRun, FileOverTheLimitIsLeftAsItIs) {
    WriteFileBytes(bin / "config.ini", "[a]\n");
    fs::resize_file(bin / "config.ini", (std::uintmax_t{64} << 20) + 1);

    RunTool();

    EXPECT_EQ(fs::file_size(bin / "config.ini"), (std::uintmax_t{64} << 20) + 1);
    std::ifstream file(bin / "config.ini", std::ios::binary);
    std::string start(4, '\0');
    file.read(start.data(), 4);
    EXPECT_EQ(start, "[a]\n");
}

// The system's search also matches generated short names ("settings.inix" has one ending in
// ".INI"): the first entry it returns is the INI file, whichever of its names matched.
TEST_F(ConfigRun, AnEntryFoundThroughItsShortNameIsTaken) {
    WriteFileBytes(bin / "settings.inix", "[x]\n");
    WriteFileBytes(bin / "notes.ini.bak", "[y]\n");
    MakeReadOnly(bin / "settings.inix");

    RunTool();

    EXPECT_EQ(ReadFileBytes(bin / "settings.inix"), "[x]\r\n\r\n");
    EXPECT_FALSE(ReadOnly(bin / "settings.inix"));
    EXPECT_EQ(ReadFileBytes(bin / "notes.ini.bak"), "[y]\n");
    EXPECT_EQ(IniEntries(), (std::vector<std::string>{"notes.ini.bak", "settings.inix"}))
        << "no config.ini is created";
}

TEST_F(ConfigRun, WithoutAnyIniAnEmptyConfigIniIsCreatedAndKeptEmpty) {
    RunTool();
    ASSERT_TRUE(fs::is_regular_file(bin / "config.ini"));
    EXPECT_EQ(fs::file_size(bin / "config.ini"), 0u);
    EXPECT_FALSE(ReadOnly(bin / "config.ini"));

    RunTool();
    EXPECT_EQ(fs::file_size(bin / "config.ini"), 0u);
    EXPECT_EQ(IniEntries(), (std::vector<std::string>{"config.ini"}));
}

TEST_F(ConfigRun, ReadOnlyConfigIniBecomesWritableAndIsRewritten) {
    WriteFileBytes(bin / "config.ini", "[a]\r\nx=1");
    MakeReadOnly(bin / "config.ini");

    RunTool(L"-w", 2);

    EXPECT_FALSE(ReadOnly(bin / "config.ini"));
    EXPECT_EQ(ReadFileBytes(bin / "config.ini"), "[a]\r\nx=1\r\n\r\n");
    EXPECT_EQ(IniEntries(), (std::vector<std::string>{"config.ini"})) << "no file is left behind";
}

TEST_F(ConfigRun, DirectoryMatchingThePatternIsLeftAlone) {
    fs::create_directory(bin / "x.ini");

    RunTool();

    EXPECT_TRUE(fs::is_directory(bin / "x.ini"));
    EXPECT_TRUE(fs::is_empty(bin / "x.ini"));
    EXPECT_EQ(IniEntries(), (std::vector<std::string>{"x.ini"})) << "nothing is written";
}

TEST_F(ConfigRun, FileThatStopsTheReadingIsLeftByteForByte) {
    const std::string contents = "[a]\nx=1\n\ty=2\n[b]\n";
    WriteFileBytes(bin / "config.ini", contents);
    MakeReadOnly(bin / "config.ini");

    RunTool();

    EXPECT_EQ(ReadFileBytes(bin / "config.ini"), contents);
    EXPECT_FALSE(ReadOnly(bin / "config.ini")) << "the read-only attribute is still cleared";
}

class ConfigRunWithoutImage : public ConfigRun {
  protected:
    void SetUp() override {
        Install(fs::path(VELQUIN_BUILD_DIR) / "tests" / "noimage" / "velquin_noimage.exe");
    }
};

TEST_F(ConfigRunWithoutImage, NoIniFileIsTouched) {
    RunProcess(tool, L"-showver", cwd);
    EXPECT_EQ(IniEntries(), std::vector<std::string>{}) << "no config.ini is created";

    WriteFileBytes(bin / "config.ini", "[a]\nx=1\n");
    WriteFileBytes(bin / "b.ini", "[b]\n");
    MakeReadOnly(bin / "config.ini");
    MakeReadOnly(bin / "b.ini");
    RunProcess(tool, L"-showver", cwd);

    EXPECT_EQ(ReadFileBytes(bin / "config.ini"), "[a]\nx=1\n");
    EXPECT_TRUE(ReadOnly(bin / "config.ini"));
    EXPECT_EQ(ReadFileBytes(bin / "b.ini"), "[b]\n");
    EXPECT_TRUE(ReadOnly(bin / "b.ini"));
}

}  // namespace
