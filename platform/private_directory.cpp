/*
 * Judges directories by owner, mode and type, taken with lstat, and makes the per-user temporary
 * directory, which is handed out only after passing the same private check.
 */
#include "platform/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

bool OthersMayWrite(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

bool IsPrivateDirectory(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && !OthersMayWrite(info);
}

bool IsRootOnlyDirectory(const std::string& path) {
    struct stat info {};
    if (path.empty() || path.front() != '/' || ::lstat(path.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != 0 || OthersMayWrite(info)) {
        return false;
    }
    std::string ancestor = path;
    while (ancestor.size() > 1) {
        // Keeps at least the leading slash, so "/a/b" becomes "/a", then "/", where the loop ends
        // after checking the root too.
        ancestor.erase(std::max<std::size_t>(ancestor.rfind('/'), 1));
        // A sticky directory that others may write passes here as an ancestor, though it would
        // fail as the path itself.
        if (::lstat(ancestor.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
            (OthersMayWrite(info) && (info.st_mode & S_ISVTX) == 0)) {
            return false;
        }
    }
    return true;
}

std::string PrivateTempDirectory() {
    const char* temp = std::getenv("TMPDIR");
    std::string directory = (temp != nullptr && temp[0] == '/') ? temp : "/tmp";
    directory += "/velquin-" + std::to_string(::geteuid());
    // An existing entry is no failure yet: whether it is ours, private and a directory is decided
    // below.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return IsPrivateDirectory(directory) ? directory : std::string{};
}

}  // namespace platform
