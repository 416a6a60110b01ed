#pragma once
// ReadRegularFile's cases: the entries every platform makes alike, and the check of a read.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file_read.h"
#include "platform/testing/temp_files.h"

namespace testing_files {

struct ReadCase {
    const char* name;
    std::string content;  // of a file, when the case makes one
    std::size_t limit;
    platform::FileReadResult result;
};

inline std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
    return out << c.name;
}

inline std::vector<ReadCase> ReadCasesOfEveryPlatform() {
    using platform::FileReadResult;
    return {
        ReadCase{"Empty", "", 10, FileReadResult::kRead},
        ReadCase{"AtTheLimit", "0123456789", 10, FileReadResult::kRead},
        ReadCase{"OverTheLimit", "0123456789a", 10, FileReadResult::kUnreadable},
        ReadCase{"Missing", "", 10, FileReadResult::kMissing},
        ReadCase{"UnderAFile", "", 10, FileReadResult::kMissing},
        ReadCase{"Directory", "", 10, FileReadResult::kUnreadable},
    };
}

// The entry of one of those cases in `root`: its path.
inline std::string MakeCommonEntry(const ReadCase& c, const std::filesystem::path& root) {
    const std::string name = c.name;
    if (name == "Directory") {
        std::filesystem::create_directory(root / "entry");
    } else if (name == "UnderAFile") {
        WriteFileBytes(root / "file", "");
        return (root / "file" / "entry").string();
    } else if (name != "Missing") {
        WriteFileBytes(root / "entry", c.content);
    }
    return (root / "entry").string();
}

// Reads the entry as the case says: its result, and for a read the bytes.
inline void ExpectRead(const std::string& path, const ReadCase& c) {
    platform::FileBytes bytes;
    ASSERT_EQ(platform::ReadRegularFile(path, c.limit, bytes), c.result);
    if (c.result == platform::FileReadResult::kRead) {
        EXPECT_EQ(std::string(bytes.data.get(), bytes.size), c.content);
    }
}

}  // namespace testing_files
