#pragma once

#include <string>
#include <string_view>

namespace platform {

// Replaces the file at the path with the bytes, or creates it, in one step: the bytes go to
// a new file in the same directory, which is then renamed over the old one. An existing
// file keeps its permission bits (and its owner where the process may set it); a symbolic
// link is followed, so the file it points to is replaced (on POSIX only a link that no one
// else could have planted, planted_links.h; through another nothing is written). On any
// failure the old file stays as it was and false is returned. On Windows the new file takes the old
// one's attributes, and a read-only file is not replaced, as the system's own replacement refuses
// it.
bool ReplaceFileContents(const std::string& path, std::string_view bytes);

}  // namespace platform
