/*
 * Walks a path one name at a time, holding a descriptor of the directory reached so far and a
 * queue of names still to go. Each name is opened relative to that descriptor and judged through
 * its own. A link that may be followed puts its target's names at the front of the queue; a
 * directory with names left becomes the next base.
 */
#include "platform/planted_links.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

namespace platform {
namespace {

// As many links on one way as the kernel allows.
constexpr int kMaxLinks = 40;

// The sticky bit plays no part. In root's directory of mode 1777, user 1000 may follow root's
// links and their own, but not one owned by user 1001.
bool MayFollow(const struct stat& link, const struct stat& directory) {
    return link.st_uid == ::geteuid() || link.st_uid == directory.st_uid ||
           (directory.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The link's target, read from the link's own descriptor.
bool ReadLinkTarget(int link, std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlinkat(link, "", buffer, sizeof buffer);
    // A result that fills the buffer may have been cut short, so it is refused; so is an empty
    // one, which lets the caller look at the target's first character.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return false;
    }
    target.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

// Puts the path's names in front of the names still to walk; empty names and "." are left
// out, as they lead nowhere.
void PrependNames(const std::string& path, std::deque<std::string>& names) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        std::string name = path.substr(start, slash - start);
        if (!name.empty() && name != ".") {
            parts.push_back(std::move(name));
        }
        start = slash + 1;
    }
    names.insert(names.begin(), parts.begin(), parts.end());
}

UniqueFd OpenDirectory(const char* path) {
    return UniqueFd(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

WalkResult WalkWithoutPlantedLinks(const std::string& path, PathEnd& end) {
    std::deque<std::string> names;
    PrependNames(path, names);
    if (names.empty()) {
        return WalkResult::kRefused;  // no name of an entry to end at
    }
    UniqueFd directory = OpenDirectory(path.front() == '/' ? "/" : ".");
    int links = 0;
    while (directory.Valid()) {
        std::string name = std::move(names.front());
        names.pop_front();
        // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so the ownership check
        // and the reading of the target concern the same object.
        UniqueFd entry(::openat(directory.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!entry.Valid() || ::fstat(entry.Get(), &status) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                return WalkResult::kRefused;
            }
            // Names left mean a directory is missing; a missing last name still gives the caller
            // its directory and name, with no entry descriptor.
            if (!names.empty()) {
                return WalkResult::kMissing;
            }
            end = PathEnd{std::move(directory), std::move(name), UniqueFd()};
            return WalkResult::kEnd;
        }
        if (S_ISLNK(status.st_mode)) {
            struct stat directoryStatus {};
            std::string target;
            // Counted before the test: the 40th link can still be followed, the 41st is refused.
            if (++links > kMaxLinks || ::fstat(directory.Get(), &directoryStatus) != 0 ||
                !MayFollow(status, directoryStatus) || !ReadLinkTarget(entry.Get(), target)) {
                return WalkResult::kRefused;
            }
            // With "c" still to walk, a target of "../x" leaves "..", "x", "c"; a relative target
            // goes on from the link's own directory.
            PrependNames(target, names);
            if (target.front() == '/') {
                directory = OpenDirectory("/");
            }
            if (names.empty()) {
                return WalkResult::kRefused;  // a link to "/" or "." names no entry
            }
            continue;
        }
        if (names.empty()) {
            end = PathEnd{std::move(directory), std::move(name), std::move(entry)};
            return WalkResult::kEnd;
        }
        if (!S_ISDIR(status.st_mode)) {
            return WalkResult::kMissing;
        }
        directory = std::move(entry);
    }
    return WalkResult::kRefused;
}

}  // namespace platform
