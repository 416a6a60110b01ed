// Windows: the directory search of the system (FindFirstFileW, FindNextFileW), which compares
// names without regard to letter case. The first match is the first entry the search
// returns, in the order in which the file system lists the directory (name order on NTFS),
// whichever of its names matched: the system also matches generated short names ("a.inix"
// has a short name ending in ".INI"), and such an entry is taken as the search gives it.
#include "platform/directory_search.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace platform {

std::optional<std::string> FindFirstMatch(const std::string& directory, std::string_view pattern) {
    const std::wstring wideDirectory = WideFromUtf8(directory);
    const std::wstring widePattern = WideFromUtf8(pattern);
    // Never the current directory, which an empty or unconvertible directory would mean.
    if (wideDirectory.empty() || widePattern.empty()) {
        return std::nullopt;
    }
    std::wstring search = wideDirectory;
    if (search.back() != L'/' && search.back() != L'\\') {
        search.push_back(L'\\');
    }
    search += widePattern;

    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW(search.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") {
            found = Utf8FromWide(name);
        }
    } while (!found && ::FindNextFileW(find, &entry) != 0);
    ::FindClose(find);
    return found;
}

}  // namespace platform
