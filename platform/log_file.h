#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends the text to the log file at the path (relative names are taken from the current
// directory), creating the file when there is none, with one write, so that appends of other
// processes never land inside it. Each line feed is stored as CR LF, as in a text file of the
// system the tool came from. False when nothing could be written: the file cannot be opened
// or created, is not a regular file, or is reached through a symbolic link that others could
// have planted (POSIX: see planted_links.h). On POSIX the entry is written whole or not at
// all: a part that a full file system took is cut off again.
bool AppendToLogFile(const std::string& path, std::string_view text);

}  // namespace platform
