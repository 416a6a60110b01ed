// Shared modules on every platform: loaded by their absolute path only.
#include "platform/shared_module.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/executable_path.h"

namespace {

namespace fs = std::filesystem;

TEST(SharedModule, LoadsByAbsolutePathAndFindsItsSymbols) {
    std::string why = "stale";
    void* module =
        platform::OpenModule(platform::ExecutableDirectory() / PARTIAL_LIBRARY_FILE_NAME, why);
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
    // The system's own library would be found along the loader's paths; a name that is not
    // absolute is refused.
    for (const fs::path& name :
         {fs::path(SYSTEM_LIBRARY_FILE_NAME), fs::path(".") / PARTIAL_LIBRARY_FILE_NAME}) {
        std::string why;
        EXPECT_EQ(platform::OpenModule(name, why), nullptr) << name;
        EXPECT_EQ(why, "not an absolute path") << name;
    }
}

}  // namespace
