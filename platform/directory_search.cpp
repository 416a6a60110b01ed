#include "platform/directory_search.h"

#include <dirent.h>

#include <cstring>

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
        if (WildcardMatch(pattern, entry->d_name)) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace platform
