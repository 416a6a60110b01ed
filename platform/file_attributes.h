#pragma once

#include <string>

namespace platform {

// Whether anything (file, directory, ...) exists at the path; symbolic links are followed.
bool EntryExists(const std::string& path);

// The read-only attribute of this platform: the entry exists and its owner may not write it.
bool IsReadOnly(const std::string& path);

// Gives the owner of a regular file (symbolic links are followed, on POSIX only those that no
// one else could have planted: planted_links.h) write permission and
// leaves every other permission bit as it was. True when the file is writable for its owner
// afterwards. Any other kind of entry (directory, FIFO, device...) is left as it is: false.
bool ClearReadOnly(const std::string& path);

}  // namespace platform
