// Windows: the directory search of the system (FindFirstFileW), which compares names
// without regard to letter case. Its matches are checked against the whole long name
// once more, because the system also matches generated short names ("a.inix" has a
// short name ending in ".INI"). Of the matches, the first in name order (FileNameLess, on
// the names' UTF-16 units) is the one, whatever order the search returns them in.
#include "platform/directory_search.h"

#include <windows.h>

#include "platform/file_name_order.h"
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
        search.push_back(L'/');
    }
    search += widePattern;

    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW(search.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::wstring> found;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        if (WildcardMatch(pattern, Utf8FromWide(name)) && (!found || FileNameLess(name, *found))) {
            found = name;
        }
    } while (::FindNextFileW(find, &entry) != 0);
    ::FindClose(find);
    if (!found) {
        return std::nullopt;
    }
    return Utf8FromWide(*found);
}

}  // namespace platform
