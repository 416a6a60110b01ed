// Shared modules on Windows: a full path has a drive, and the system's reason is given.
#include "platform/shared_module.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/temp_files.h"

namespace {

namespace fs = std::filesystem;

// A path without a drive is no absolute path on Windows.
TEST(SharedModule, NeverTakesAPathWithoutADrive) {
    std::string why;
    EXPECT_EQ(platform::OpenModule(fs::path("/") / PARTIAL_LIBRARY_FILE_NAME, why), nullptr);
    EXPECT_EQ(why, "not an absolute path");
}

TEST(SharedModule, SaysWhyWithTheSystemsReason) {
    testing_files::TempDir dir;
    for (const char* name : {"missing.dll", "text.dll"}) {
        const fs::path path = dir.Path() / name;
        if (name == std::string("text.dll")) {
            testing_files::WriteFileBytes(path, std::string(4096, 'x'));
        }
        std::string why;
        EXPECT_EQ(platform::OpenModule(path, why), nullptr) << name;
        EXPECT_NE(why.find("(error "), std::string::npos) << why;
        EXPECT_EQ(why.find(name), std::string::npos) << "no path in the reason: " << why;
    }
}

}  // namespace
