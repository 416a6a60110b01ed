#pragma once

// The update records kept in the sources: each platform's build's (sim/testdata/records/) and
// the README's (docs/records/). VELQUIN_SOURCE_DIR is the source tree, as every test sees it.

#include <filesystem>
#include <vector>

namespace testing_records {

inline std::vector<std::filesystem::path> KeptRecords() {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"sim/testdata/records", "docs/records"}) {
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(VELQUIN_SOURCE_DIR) / folder)) {
            if (entry.path().extension() == ".jsonl") {
                files.push_back(entry.path());
            }
        }
    }
    return files;
}

}  // namespace testing_records
