#pragma once
// Text conversions of the Windows twins. The program's narrow strings (paths among them)
// are UTF-8 on Windows, as std::filesystem::path::string() gives them; the system's calls
// take UTF-16.

#include <string>
#include <string_view>

namespace platform {

// Empty when the text is empty or is not valid UTF-8: a path that cannot be converted
// exactly must not be used at all.
std::wstring WideFromUtf8(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

}  // namespace platform
