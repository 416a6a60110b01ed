// Windows: the entry's attributes (GetFileAttributesW / SetFileAttributesW); read-only is
// the attribute bit of that name.
#include "platform/file_attributes.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace platform {
namespace {

DWORD AttributesOf(const std::wstring& path) {
    return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path.c_str());
}

}  // namespace

bool EntryExists(const std::string& path) {
    return AttributesOf(WideFromUtf8(path)) != INVALID_FILE_ATTRIBUTES;
}

bool IsReadOnly(const std::string& path) {
    const DWORD attributes = AttributesOf(WideFromUtf8(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool ClearReadOnly(const std::string& path) {
    const std::wstring wide = WideFromUtf8(path);
    const DWORD attributes = AttributesOf(wide);
    // A directory keeps its attributes, as every other kind of entry that is no file.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return true;
    }
    // Every other attribute stays; an entry left with none is a normal file.
    DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (cleared == 0) {
        cleared = FILE_ATTRIBUTE_NORMAL;
    }
    return ::SetFileAttributesW(wide.c_str(), cleared) != 0;
}

}  // namespace platform
