#pragma once

#include <string>

namespace platform {

// True when the path is a directory (not a link) of this user that no one else can write.
bool IsPrivateDirectory(const std::string& path);

// "velquin-<uid>" in the temporary directory ($TMPDIR, else /tmp), created 0700 when
// missing. Empty when the entry there is not ours and private: a directory planted by
// someone else is never used.
std::string PrivateTempDirectory();

}  // namespace platform
