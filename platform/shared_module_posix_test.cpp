// Shared modules on POSIX: the loader's reasons, without the path.
#include "platform/shared_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testing/temp_files.h"

namespace {

namespace fs = std::filesystem;

TEST(SharedModule, SaysWhyWithoutRepeatingThePath) {
    testing_files::TempDir dir;
    const fs::path missing = dir.Path() / "missing.so";
    std::string why;
    EXPECT_EQ(platform::OpenModule(missing, why), nullptr);
    EXPECT_EQ(why, "cannot open shared object file: No such file or directory");

    const fs::path text = dir.Path() / "text.so";
    testing_files::WriteFileBytes(text, std::string(4096, 'x'));
    EXPECT_EQ(platform::OpenModule(text, why), nullptr);
    EXPECT_EQ(why, "invalid ELF header");
}

}  // namespace
