/*
 * Checks that a file without version data, or no file at all, yields nothing, and on Windows that
 * a system library yields four dotted numbers.
 */
#include "platform/file_version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/testing/temp_files.h"

#ifdef _WIN32
#include <windows.h>
#endif

TEST(FileVersion, FileWithoutVersionResourceHasNone) {
    testing_files::TempDir dir;
    // Only the name is that of a library: the content is plain text, so there is no resource to
    // find.
    std::ofstream(dir.Path() / "QdCRLib.dll") << "not a module";
    EXPECT_EQ(platform::FileVersion(dir.Path() / "QdCRLib.dll"), std::nullopt);
    EXPECT_EQ(platform::FileVersion(dir.Path() / "missing.dll"), std::nullopt);
}

#ifdef _WIN32
TEST(FileVersion, SystemModuleHasFourNumbers) {
    wchar_t system[MAX_PATH];
    ASSERT_NE(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::optional<std::string> version =
        platform::FileVersion(std::filesystem::path(system) / "kernel32.dll");
    ASSERT_TRUE(version.has_value());
    EXPECT_TRUE(std::regex_match(*version, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << *version;
}
#endif
