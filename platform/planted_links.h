#pragma once
// The rule against planted symbolic links, for the files the tool writes beside others' (the
// log in the current directory, the INI file beside the executable). POSIX only.

#include <string>

#include "platform/posix_fd.h"

namespace platform {

// Where a path leads: the directory that holds its final entry, and that entry.
struct PathEnd {
    UniqueFd directory;  // a path descriptor of the directory
    std::string name;    // the final entry's name in it
    UniqueFd entry;      // a path descriptor of the final entry (never a link); none when missing
};

enum class WalkResult {
    kEnd,      // `end` holds where the path leads; its final entry may be missing
    kMissing,  // a directory on the way is missing, or is no directory
    kRefused,  // a link on the way may not be followed, or there are too many
};

// Walks the path one name at a time, from the current directory (or the root for an absolute
// path), through descriptors only, so nothing can be swapped between a check and a use. A
// symbolic link met on the way, the final one included, is followed only when no one but the
// process's user or the owner of the directory that holds it could have planted it: when
//   - the link's owner is the user the process runs as, or
//   - the link's owner owns that directory too, or
//   - no one but the directory's owner may write the directory (neither its group nor others).
// This is the kernel's protected_symlinks rule (which may be off), except that the kernel also
// follows links in directories that others may write but that are not sticky, and links in
// group-writable directories; there others can plant them, so they are not followed here.
WalkResult WalkWithoutPlantedLinks(const std::string& path, PathEnd& end);

}  // namespace platform
