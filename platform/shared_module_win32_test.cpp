// Shared modules on Windows: a full path has a drive, the system's reason is given, the path
// reaches the loader with backslashes, and a device library keeps finding the DLLs it brings
// along in its own folder, while a DLL in the current directory is never loaded; also on a
// system without SetDefaultDllDirectories.
#include "platform/shared_module.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/executable_path.h"
#include "platform/shared_module_win32.h"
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

// The executable's folder, and so every path the tool builds from it, has the system's
// backslashes.
TEST(ExecutablePath, IsAbsoluteWithBackslashesOnly) {
    const std::wstring directory = platform::ExecutableDirectory().wstring();
    EXPECT_TRUE(platform::ExecutableDirectory().is_absolute());
    EXPECT_EQ(directory.find(L'/'), std::wstring::npos);
    EXPECT_EQ(platform::ExecutablePath().parent_path(), platform::ExecutableDirectory());
}

// What the loader was handed, and what the process's DLL search was set to.
struct Seen {
    std::wstring name;
    DWORD flags = 0;
    int loads = 0;
    DWORD defaultDirectories = 0;
    std::wstring dllDirectory = L"(not set)";
};
Seen g_seen;

HMODULE WINAPI RecordLoad(LPCWSTR name, HANDLE file, DWORD flags) {
    g_seen.name = name;
    g_seen.flags = flags;
    ++g_seen.loads;
    return ::LoadLibraryExW(name, file, flags);
}
BOOL WINAPI RecordDefaultDirectories(DWORD flags) {
    g_seen.defaultDirectories = flags;
    return ::SetDefaultDllDirectories(flags);
}
BOOL WINAPI RecordDllDirectory(LPCWSTR directory) {
    g_seen.dllDirectory = directory != nullptr ? directory : L"(null)";
    return ::SetDllDirectoryW(directory);
}

// The system's calls as they are, or as on a system without SetDefaultDllDirectories.
enum class System { kWithDefaultDllDirectories, kWithout };

platform::ModuleLoaderCalls Recording(System system) {
    g_seen = Seen{};
    platform::ModuleLoaderCalls calls;
    calls.loadLibraryEx = &RecordLoad;
    calls.setDllDirectory = &RecordDllDirectory;
    calls.setDefaultDllDirectories =
        system == System::kWithDefaultDllDirectories &&
                platform::SystemModuleLoaderCalls().setDefaultDllDirectories != nullptr
            ? &RecordDefaultDirectories
            : nullptr;
    return calls;
}

TEST(SharedModule, TheSystemsCallsIncludeSetDefaultDllDirectoriesWhereItHasOne) {
    const platform::ModuleLoaderCalls calls = platform::SystemModuleLoaderCalls();
    EXPECT_NE(calls.loadLibraryEx, nullptr);
    EXPECT_NE(calls.setDllDirectory, nullptr);
    EXPECT_NE(calls.setDefaultDllDirectories, nullptr) << "every system wine stands for has it";
}

class DllSearch : public testing::TestWithParam<System> {
  protected:
    void SetUp() override {
        fs::create_directories(cwd_);
        fs::create_directories(lib_);
        previous_ = fs::current_path();
        fs::current_path(cwd_);
    }
    void TearDown() override { fs::current_path(previous_); }

    void* Open(const fs::path& path) {
        std::string why;
        void* module = platform::OpenModuleWith(Recording(GetParam()), path, why);
        EXPECT_NE(module, nullptr) << path << ": " << why;
        return module;
    }
    static fs::path TestFile(const fs::path& name) {
        return platform::ExecutableDirectory() / name;
    }

    testing_files::TempDir scratch_;
    const fs::path cwd_ = scratch_.Path() / "cwd";
    const fs::path lib_ = scratch_.Path() / "lib";
    fs::path previous_;
};

// The loader gets the full path with backslashes, whatever separators it was built with, and
// the flags of the system at hand.
TEST_P(DllSearch, TheLoaderIsHandedTheFullPathWithBackslashes) {
    const std::wstring folder = platform::ExecutableDirectory().wstring();
    const std::wstring file = fs::path(PARTIAL_LIBRARY_FILE_NAME).wstring();
    const fs::path forward = platform::ExecutableDirectory().generic_wstring() + L"/./" + file;
    ASSERT_NE(forward.wstring().find(L'/'), std::wstring::npos);
    ASSERT_NE(Open(forward), nullptr);

    ASSERT_EQ(g_seen.loads, 1);
    EXPECT_EQ(g_seen.name, folder + L"\\" + file);
    EXPECT_EQ(g_seen.name.find(L'/'), std::wstring::npos);
    if (GetParam() == System::kWithDefaultDllDirectories) {
        EXPECT_EQ(g_seen.flags,
                  DWORD{LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32});
        EXPECT_EQ(g_seen.defaultDirectories,
                  DWORD{LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32});
        EXPECT_EQ(g_seen.dllDirectory, L"(not set)");
    } else {
        EXPECT_EQ(g_seen.flags, DWORD{LOAD_WITH_ALTERED_SEARCH_PATH});
        EXPECT_EQ(g_seen.dllDirectory, folder) << "in the place of the current directory";
    }
}

// A library outside the tool's folder gets the DLL it imports from its own folder, and never
// a DLL of that name from the current directory.
TEST_P(DllSearch, ALibrarysImportsComeFromItsOwnFolder) {
    fs::copy_file(TestFile("decoy/velquin_companion.dll"), cwd_ / "velquin_companion.dll");
    const fs::path alone = scratch_.Path() / "alone";
    fs::create_directories(alone);
    fs::copy_file(TestFile("companion/companion_importer.dll"), alone / "companion_importer.dll");
    std::string why;
    EXPECT_EQ(
        platform::OpenModuleWith(Recording(GetParam()), alone / "companion_importer.dll", why),
        nullptr)
        << "its companion is only in the current directory";

    for (const char* name : {"companion_importer.dll", "velquin_companion.dll"}) {
        fs::copy_file(TestFile("companion") / name, lib_ / name);
    }
    void* importer = Open(lib_ / "companion_importer.dll");
    ASSERT_NE(importer, nullptr);
    const auto value =
        reinterpret_cast<int (*)()>(platform::ModuleSymbol(importer, "ValueFromCompanion"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 1148) << "not the decoy's 666";
}

// A library beside the tool that loads a DLL by its bare name at run time finds it beside
// the tool, as the maker's library beside velquin.exe finds its own; a DLL that is only in
// the current directory is never loaded.
TEST_P(DllSearch, ALibraryBesideTheToolLoadsItsCompanionsByName) {
    fs::copy_file(TestFile("decoy/velquin_companion.dll"), cwd_ / "velquin_decoy.dll");
    void* loader = Open(TestFile("companion_loader.dll"));
    ASSERT_NE(loader, nullptr);
    const auto load =
        reinterpret_cast<int (*)(const wchar_t*)>(platform::ModuleSymbol(loader, "LoadCompanion"));
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load(L"velquin_helper.dll"), 1148);
    EXPECT_EQ(load(L"velquin_decoy.dll"), -1);
    EXPECT_EQ(::GetModuleHandleW(L"velquin_decoy.dll"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Systems, DllSearch,
                         testing::Values(System::kWithDefaultDllDirectories, System::kWithout),
                         [](const auto& info) {
                             return info.param == System::kWithout
                                        ? std::string("WithoutSetDefaultDllDirectories")
                                        : std::string("WithSetDefaultDllDirectories");
                         });

}  // namespace
