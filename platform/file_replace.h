#pragma once

#include <string>
#include <string_view>

namespace platform {

// Replaces the file at the path with the bytes, or creates it, in one step: the bytes go to
// a new file in the same directory, which is then renamed over the old one. An existing
// file keeps its permission bits (and its owner where the process may set it); a symbolic
// link is followed, so the file it points to is replaced (on POSIX only a link that no one
// else could have planted, planted_links.h; through another nothing is written). On any
// failure the old file stays as it was and false is returned. On Windows the file is instead
// rewritten in place, so that it keeps its ACL, owner, attributes, hard links and streams
// (file_replace_win32.cpp); a full disk leaves it as it was, and a read-only file is not
// written, as Windows refuses
// it.
bool ReplaceFileContents(const std::string& path, std::string_view bytes);

}  // namespace platform
