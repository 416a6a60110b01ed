#include "platform/shared_module.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/executable_path.h"
#include "platform/testing/temp_files.h"

namespace {

namespace fs = std::filesystem;

TEST(SharedModule, LoadsByAbsolutePathAndFindsItsSymbols) {
    std::string why = "stale";
    void* module =
        platform::OpenModule(platform::ExecutableDirectory() / "libpartial_library.so", why);
    ASSERT_NE(module, nullptr) << why;
    EXPECT_EQ(why, "");
    using Open = std::int32_t (*)(std::uint32_t*);
    const auto open = reinterpret_cast<Open>(platform::ModuleSymbol(module, "QDOpenVktUsbStor"));
    ASSERT_NE(open, nullptr);
    std::uint32_t index = 5;
    EXPECT_EQ(open(&index), 7);
    EXPECT_EQ(platform::ModuleSymbol(module, "QDClose"), nullptr);
}

TEST(SharedModule, NeverSearchesForABareName) {
    // libc would be found along the loader's paths; a name that is not absolute is refused.
    std::string why;
    EXPECT_EQ(platform::OpenModule("libc.so.6", why), nullptr);
    EXPECT_EQ(why, "not an absolute path");
    EXPECT_EQ(platform::OpenModule("./libpartial_library.so", why), nullptr);
    EXPECT_EQ(why, "not an absolute path");
}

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
