// The file system seams on Windows: the read-only attribute, the wildcard search of the
// system in its own order, reading only files of the disk, and the rewriting in place that
// keeps the file all that the system keeps about it.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/directory_search.h"
#include "platform/file_attributes.h"
#include "platform/file_replace.h"
#include "platform/testing/read_cases.h"
#include "platform/testing/temp_files.h"

namespace fs = std::filesystem;

namespace {

class Scratch : public testing::Test {
  protected:
    std::string Make(const std::string& name, const std::string& bytes, DWORD attributes = 0) {
        const fs::path path = root / name;
        testing_files::WriteFileBytes(path, bytes);
        if (attributes != 0) {
            ::SetFileAttributesW(path.wstring().c_str(), attributes);
        }
        return path.string();
    }
    static DWORD Attributes(const std::string& path) {
        return ::GetFileAttributesW(fs::path(path).wstring().c_str());
    }
    std::set<std::string> Names() const { return testing_files::EntryNames(root); }

    testing_files::TempDir scratch_;
    const fs::path root = scratch_.Path();
};

TEST_F(Scratch, ReadOnlyIsTheAttributeBit) {
    const std::string path = Make("f.ini", "x", FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(platform::EntryExists(path));
    EXPECT_TRUE(platform::IsReadOnly(path));
    EXPECT_TRUE(platform::ClearReadOnly(path));
    EXPECT_FALSE(platform::IsReadOnly(path));
    EXPECT_EQ(Attributes(path) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(platform::ClearReadOnly(path)) << "already writable";

    const std::string missing = (root / "missing").string();
    EXPECT_FALSE(platform::EntryExists(missing));
    EXPECT_FALSE(platform::IsReadOnly(missing));
    EXPECT_FALSE(platform::ClearReadOnly(missing));
    EXPECT_TRUE(platform::EntryExists(root.string())) << "a directory is an entry too";

    // A directory is no file to make writable, whatever its attributes.
    fs::create_directory(root / "dir.ini");
    EXPECT_FALSE(platform::ClearReadOnly((root / "dir.ini").string()));
}

TEST_F(Scratch, NamesCompareWithoutRegardToCase) {
    Make("CONFIG.INI", "x");
    EXPECT_TRUE(platform::EntryExists((root / "config.ini").string()));
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), "CONFIG.INI");
}

// The first match is the first that the file system lists (on NTFS the name order; under
// wine the order of the host's directory), read here through the C++ library's listing.
TEST_F(Scratch, FirstMatchIsTheFirstTheFileSystemLists) {
    for (const char* name : {"zeta.ini", "Beta.INI", "gamma.ini", "notes.txt", "delta.ini",
                             "Epsilon.ini", "eta.ini", "theta.ini", "iota.ini", "mu.ini"}) {
        Make(name, "");
    }
    fs::create_directory(root / "a.ini");
    std::string listedFirst;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (platform::WildcardMatch("*.ini", entry.path().filename().string())) {
            listedFirst = entry.path().filename().string();
            break;
        }
    }
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), listedFirst);
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "ZETA.ini"), "zeta.ini");
}

// The name of the first entry that the system's own search returns for the pattern in the
// directory, "." and ".." aside.
std::string SystemsFirst(const fs::path& directory, const wchar_t* pattern) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((directory / pattern).wstring().c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::wstring name;
    do {
        name = entry.cFileName;
    } while ((name == L"." || name == L"..") && ::FindNextFileW(find, &entry) != 0);
    ::FindClose(find);
    return fs::path(name).string();
}

// The system also matches generated short names: "settings.inix" and "notes.ini~" have short
// names ending in ".INI". The search takes the first entry the system returns, whichever of its
// names matched.
TEST_F(Scratch, SearchTakesTheFirstEntryTheSystemReturns) {
    Make("settings.inix", "");
    Make("notes.ini~", "");
    const std::string first = SystemsFirst(root, L"*.ini");
    ASSERT_TRUE(first == "settings.inix" || first == "notes.ini~")
        << "the system matched no short name: " << first;
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), first);
}

TEST_F(Scratch, SearchNeverTakesTheCurrentDirectory) {
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), std::nullopt);
    Make("a.ini.bak", "");
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), std::nullopt);
    fs::create_directory(root / "dir.ini");
    EXPECT_EQ(platform::FindFirstMatch(root.string() + "/", "*.ini"), "dir.ini");
    EXPECT_EQ(platform::FindFirstMatch((root / "none").string(), "*"), std::nullopt);

    const fs::path previous = fs::current_path();
    fs::current_path(root);
    EXPECT_EQ(platform::FindFirstMatch("", "*.ini"), std::nullopt);
    fs::current_path(previous);
}

using testing_files::ReadCase;

class ReadRegularFile : public Scratch, public testing::WithParamInterface<ReadCase> {
  protected:
    void TearDown() override {
        if (pipe_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(pipe_);
        }
    }
    // The entry the case reads.
    std::string Entry() {
        const std::string name = GetParam().name;
        if (name == "NulDevice") {
            return "NUL";
        }
        if (name == "PipeWithoutWriter") {
            // A pipe whose server never writes: a read of it would wait for ever.
            const std::wstring pipe =
                L"\\\\.\\pipe\\velquin-read-" + std::to_wstring(::GetCurrentProcessId());
            pipe_ = ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0,
                                       0, nullptr);
            EXPECT_NE(pipe_, INVALID_HANDLE_VALUE);
            return std::string(pipe.begin(), pipe.end());
        }
        return testing_files::MakeCommonEntry(GetParam(), root);
    }

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

TEST_P(ReadRegularFile, ReadsOnlyFilesOfTheDiskWithinTheLimit) {
    testing_files::ExpectRead(Entry(), GetParam());
}

// Devices and pipes, besides the cases of every platform.
std::vector<ReadCase> ReadCases() {
    using platform::FileReadResult;
    std::vector<ReadCase> cases = testing_files::ReadCasesOfEveryPlatform();
    cases.insert(cases.end(), {ReadCase{"NulDevice", "", 10, FileReadResult::kUnreadable},
                               ReadCase{"PipeWithoutWriter", "", 10, FileReadResult::kUnreadable}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Entries, ReadRegularFile, testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scratch, ReplacementKeepsAttributesAndLeavesNothingBehind) {
    const std::string path = Make("target.ini", "old", FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_TRUE(platform::ReplaceFileContents(path, "new"));
    EXPECT_EQ(testing_files::ReadFileBytes(path), "new");
    EXPECT_NE(Attributes(path) & FILE_ATTRIBUTE_ARCHIVE, 0u);

    const std::string created = (root / "created.ini").string();
    ASSERT_TRUE(platform::ReplaceFileContents(created, ""));
    EXPECT_TRUE(fs::is_regular_file(created));
    EXPECT_EQ(fs::file_size(created), 0u);
    EXPECT_EQ(Names(), (std::set<std::string>{"created.ini", "target.ini"}));
}

BY_HANDLE_FILE_INFORMATION Information(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION information{};
    const HANDLE file = ::CreateFileW(fs::path(path).wstring().c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    ::GetFileInformationByHandle(file, &information);
    ::CloseHandle(file);
    return information;
}

// The file is rewritten in place: it stays the same file, with its other name (a hard link)
// and its attributes, whether the new contents are longer or shorter.
TEST_F(Scratch, RewritingKeepsTheFileItsOtherNamesAndAttributes) {
    const std::string path = Make("target.ini", "old contents", FILE_ATTRIBUTE_HIDDEN);
    const std::string other = (root / "other.ini").string();
    ASSERT_TRUE(::CreateHardLinkW(fs::path(other).wstring().c_str(),
                                  fs::path(path).wstring().c_str(), nullptr));
    const BY_HANDLE_FILE_INFORMATION before = Information(path);

    for (const std::string contents : {"[new]\r\nlonger than the old contents\r\n", "short"}) {
        ASSERT_TRUE(platform::ReplaceFileContents(path, contents));
        EXPECT_EQ(testing_files::ReadFileBytes(path), contents);
        EXPECT_EQ(testing_files::ReadFileBytes(other), contents) << "the other name is the file";
        const BY_HANDLE_FILE_INFORMATION after = Information(path);
        EXPECT_EQ(after.nFileIndexHigh, before.nFileIndexHigh);
        EXPECT_EQ(after.nFileIndexLow, before.nFileIndexLow);
        EXPECT_EQ(after.nNumberOfLinks, 2u);
        EXPECT_NE(Attributes(path) & FILE_ATTRIBUTE_HIDDEN, 0u);
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"other.ini", "target.ini"}));
}

// The file's owner and access control list, as the system reports them, are those it had.
// The list is made the file's own first; wine keeps no such list (it shows one made from the
// file's mode), so there only the owner and that list are compared.
TEST_F(Scratch, RewritingKeepsTheFilesOwnerAndAccessControl) {
    const std::string path = Make("target.ini", "old");
    const std::wstring wide = fs::path(path).wstring();
    // Read access for everyone, full access for the owner, nothing inherited.
    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;;FA;;;OW)(A;;FR;;;WD)", SDDL_REVISION_1, &wanted, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted);
    const DWORD set =
        ::SetNamedSecurityInfoW(const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, dacl, nullptr);
    ::LocalFree(wanted);
    EXPECT_EQ(set, DWORD{ERROR_SUCCESS});

    const auto security = [&] {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        EXPECT_EQ(::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, nullptr, nullptr, &descriptor),
                  DWORD{ERROR_SUCCESS});
        wchar_t* text = nullptr;
        ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &text, nullptr);
        std::wstring result = text != nullptr ? text : L"";
        ::LocalFree(text);
        ::LocalFree(descriptor);
        return result;
    };
    const std::wstring before = security();
    ASSERT_NE(before.find(L"O:"), std::wstring::npos) << "an owner";
    ASSERT_NE(before.find(L"D:"), std::wstring::npos) << "a list";
    ASSERT_TRUE(platform::ReplaceFileContents(path, "new"));
    EXPECT_EQ(security(), before);
}

// A named stream of the file is still there after the rewriting.
TEST_F(Scratch, RewritingKeepsTheFilesNamedStreams) {
    const std::string path = Make("target.ini", "old");
    const fs::path stream = fs::path(path + ":Zone.Identifier");
    const HANDLE file = ::CreateFileW(stream.wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        GTEST_SKIP() << "this file system has no named streams";
    }
    DWORD written = 0;
    ::WriteFile(file, "[ZoneTransfer]", 14, &written, nullptr);
    ::CloseHandle(file);
    if (Names() != std::set<std::string>{"target.ini"}) {
        GTEST_SKIP() << "this file system has no named streams (wine makes a file of that name)";
    }

    ASSERT_TRUE(platform::ReplaceFileContents(path, "new"));
    EXPECT_EQ(testing_files::ReadFileBytes(path), "new");
    EXPECT_EQ(testing_files::ReadFileBytes(stream), "[ZoneTransfer]");
}

TEST_F(Scratch, FailedReplacementLeavesTheOldFile) {
    fs::create_directory(root / "dir.ini");
    EXPECT_FALSE(platform::ReplaceFileContents((root / "dir.ini").string(), "x"));
    EXPECT_TRUE(fs::is_directory(root / "dir.ini"));
    EXPECT_FALSE(platform::ReplaceFileContents((root / "no" / "x.ini").string(), "x"));
    EXPECT_FALSE(platform::ReplaceFileContents("", "x"));

    // A read-only file is not replaced: the system refuses it.
    const std::string kept = Make("kept.ini", "old", FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(platform::ReplaceFileContents(kept, "new"));
    EXPECT_EQ(testing_files::ReadFileBytes(kept), "old");
    EXPECT_EQ(Names(), (std::set<std::string>{"dir.ini", "kept.ini"}));
}

}  // namespace
