/*
 * Finds a matching name in one pass over the directory, keeping the least match so far instead of
 * collecting and sorting.
 */
#include "platform/directory_search.h"

#include <dirent.h>

#include <cstring>

#include "platform/file_name_order.h"

namespace platform {

std::optional<std::string> FindFirstMatch(const std::string& directory, std::string_view pattern) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (WildcardMatch(pattern, entry->d_name) &&
            (!found || FileNameLess(entry->d_name, *found))) {
            // Copied into the string, because a later readdir may overwrite the entry.
            found = entry->d_name;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace platform
