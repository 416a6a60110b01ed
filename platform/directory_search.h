#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Wildcard match of a whole name: '*' stands for any run of bytes, '?' for one byte, and
// ASCII letters match in either case, as file names do in the wildcard search of the
// system the tool came from.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Name of the first entry of the directory whose name matches the pattern ("." and ".."
// excluded; sub-directories and other kinds of entries count like files). On POSIX the first
// in name order (FileNameLess), whatever order the file system lists the directory in; on
// Windows the first that the system's search returns, which may match through a generated
// short name. Nothing when no entry matches or the directory cannot be read.
std::optional<std::string> FindFirstMatch(const std::string& directory, std::string_view pattern);

}  // namespace platform
