#include "platform/log_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "platform/posix_fd.h"
#include "platform/write_all.h"

namespace platform {
namespace {

// A log in a shared directory such as /tmp must not become a way to append to any file for
// whoever plants a symbolic link there before a privileged run. The kernel's
// protected_symlinks setting would stop that, but it can be off, so the rule is applied
// here, to every symbolic link met on the way: a link is followed only when
//   - its owner is the user the process runs as, or
//   - its owner is the owner of the directory that holds it, or
//   - that directory is not writable by others.
// This is the kernel's rule, except that the kernel also follows any link in a directory
// that is world-writable but not sticky; there anyone can plant the link, so it is not
// followed here either. Every link is checked and read through one descriptor of the link
// itself, and every directory is reached through descriptors, so nothing can be swapped
// between the check and the use.
bool MayFollow(const struct stat& link, const struct stat& directory) {
    return link.st_uid == ::geteuid() || link.st_uid == directory.st_uid ||
           (directory.st_mode & S_IWOTH) == 0;
}

// As many links on one way as the kernel allows.
constexpr int kMaxLinks = 40;

// Non-blocking, so that a FIFO without a reader fails at once instead of waiting.
constexpr int kAppendFlags =
    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The link's target, read from the link's own descriptor.
bool ReadLinkTarget(int link, std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlinkat(link, "", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return false;
    }
    target.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

// Puts the target's names in front of the names still to walk.
void PrependNames(const std::string& target, std::deque<std::string>& names) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= target.size()) {
        const std::size_t slash = std::min(target.find('/', start), target.size());
        parts.push_back(target.substr(start, slash - start));
        start = slash + 1;
    }
    names.insert(names.begin(), parts.begin(), parts.end());
}

// Opens the file at the path for appending, walking it one name at a time from the current
// directory and checking each symbolic link on the way.
UniqueFd OpenForAppend(const std::string& path) {
    std::deque<std::string> names;
    PrependNames(path, names);
    UniqueFd directory(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    int links = 0;
    while (directory.Valid() && !names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name.empty() || name == ".") {
            continue;
        }
        if (names.empty()) {
            UniqueFd file(::openat(directory.Get(), name.c_str(), kAppendFlags, 0666));
            if (file.Valid() || errno != ELOOP) {
                return file;
            }
        }
        UniqueFd entry(::openat(directory.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!entry.Valid() || ::fstat(entry.Get(), &status) != 0) {
            return {};
        }
        if (S_ISDIR(status.st_mode) && !names.empty()) {
            directory = std::move(entry);
            continue;
        }
        struct stat directoryStatus {};
        std::string target;
        if (!S_ISLNK(status.st_mode) || ++links > kMaxLinks ||
            ::fstat(directory.Get(), &directoryStatus) != 0 ||
            !MayFollow(status, directoryStatus) || !ReadLinkTarget(entry.Get(), target)) {
            return {};
        }
        PrependNames(target, names);
        if (target.front() == '/') {
            directory.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
    }
    return {};
}

// The log's file format stores each line feed as CR LF.
std::string WithCrLf(std::string_view text) {
    std::string stored;
    stored.reserve(text.size() + 16);
    for (const char ch : text) {
        if (ch == '\n') {
            stored.push_back('\r');
        }
        stored.push_back(ch);
    }
    return stored;
}

}  // namespace

bool AppendToLogFile(const std::string& path, std::string_view text) {
    if (path.empty()) {
        return false;
    }
    const UniqueFd file = OpenForAppend(path);
    struct stat status {};
    if (!file.Valid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    return WriteAll(file.Get(), WithCrLf(text));
}

}  // namespace platform
