#pragma once

#include <string>

namespace platform {

// True when the path is a directory (not a link) of this user that no one else can write.
bool IsPrivateDirectory(const std::string& path);

// True when only root can change what the absolute path leads to: it is a directory (not a
// link) of root's that no one else can write, and every directory above it is root's and,
// where others can write it, sticky, so that no one else can rename or replace an entry on
// the way.
bool IsRootOnlyDirectory(const std::string& path);

// "velquin-<uid>" in the temporary directory ($TMPDIR, else /tmp), created 0700 when
// missing. Empty when the entry there is not ours and private: a directory planted by
// someone else is never used.
std::string PrivateTempDirectory();

}  // namespace platform
