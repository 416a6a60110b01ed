// Shared modules on Windows: loaded by their full path only, with the system's reason when
// they cannot be.
#include "platform/shared_module.h"

#include <windows.h>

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
    // The system's own DLL would be found along the search path; a name that is not a full
    // path (a path without a drive is none on Windows) is refused.
    for (const fs::path& name : {fs::path("version.dll"), fs::path(".") / PARTIAL_LIBRARY_FILE_NAME,
                                 fs::path("/") / PARTIAL_LIBRARY_FILE_NAME}) {
        std::string why;
        EXPECT_EQ(platform::OpenModule(name, why), nullptr) << name;
        EXPECT_EQ(why, "not an absolute path") << name;
    }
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
