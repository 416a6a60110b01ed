#include "platform/record_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/planted_links.h"
#include "platform/posix_fd.h"
#include "platform/private_directory.h"
#include "platform/write_all.h"

// A record tells how a reader was programmed, with what library and image: it is the user's
// own (root's alone for a run as root). The records' directory is opened once, never through
// a link, checked through its descriptor, and everything after goes through that descriptor,
// so nothing renamed or planted on the way meanwhile is written to or removed.

namespace platform {
namespace {

// A line longer than this is no record's first or last line.
constexpr std::size_t kMaxLineBytes = 64 * 1024;
constexpr int kTempTries = 100;

std::string Describe(const std::string& path, const std::string& reason) {
    return path + ": " + reason;
}

std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string LastName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// A path descriptor of the directory at the absolute path, reached without following a link
// that others could have planted; with `create`, it and the missing directories above it are
// made (root's ones for everyone to enter, a user's private). Invalid with `problem` set when
// it cannot be reached, or `missing` when it is not there and is not to be made.
UniqueFd ReachDirectory(const std::string& path, bool create, bool& missing, std::string& problem) {
    // At most: the parent made, this one made, this one reached.
    for (int attempt = 0; attempt < 3; ++attempt) {
        PathEnd end;
        const WalkResult walk = WalkWithoutPlantedLinks(path, end);
        if (walk == WalkResult::kRefused) {
            problem = Describe(path, "a symbolic link on the way may not be followed");
            return {};
        }
        if (walk == WalkResult::kMissing || !end.entry.Valid()) {
            if (!create) {
                missing = true;
                return {};
            }
            if (walk == WalkResult::kMissing) {
                if (!ReachDirectory(Parent(path), true, missing, problem).Valid()) {
                    return {};
                }
                continue;
            }
            const mode_t mode = ::geteuid() == 0 ? 0755 : 0700;
            if (::mkdirat(end.directory.Get(), end.name.c_str(), mode) != 0 && errno != EEXIST) {
                problem = Describe(path, std::strerror(errno));
                return {};
            }
            continue;
        }
        struct stat info {};
        if (::fstat(end.entry.Get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            problem = Describe(path, "not a directory");
            return {};
        }
        return std::move(end.entry);
    }
    problem = Describe(path, "cannot be made");
    return {};
}

// Why the directory may not hold records; empty when it may.
std::string Unsafe(const struct stat& info) {
    if (info.st_uid != ::geteuid()) {
        return "owned by another user (" + std::to_string(info.st_uid) + ")";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "others may write it";
    }
    if (::geteuid() == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "not root's alone (its mode should be 0700)";
    }
    return {};
}

// The records' directory itself, opened for reading its entries; never a link. See
// ReachDirectory for `create` and `missing`.
UniqueFd OpenRecordDirectory(const std::string& path, bool create, bool& missing,
                             std::string& problem) {
    if (path.size() < 2 || path.front() != '/') {
        problem = Describe(path, "not an absolute path");
        return {};
    }
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const UniqueFd parent = ReachDirectory(Parent(trimmed), create, missing, problem);
    if (!parent.Valid()) {
        return {};
    }
    const std::string name = LastName(trimmed);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd directory(::openat(parent.Get(), name.c_str(), kFlags));
    bool made = false;
    if (!directory.Valid() && errno == ENOENT) {
        if (!create) {
            missing = true;
            return {};
        }
        made = ::mkdirat(parent.Get(), name.c_str(), 0700) == 0;
        directory.Reset(::openat(parent.Get(), name.c_str(), kFlags));
    }
    if (!directory.Valid()) {
        problem =
            Describe(path, errno == ELOOP || errno == ENOTDIR ? "a symbolic link or no directory"
                                                              : std::strerror(errno));
        return {};
    }
    if (made) {
        ::fchmod(directory.Get(), 0700);  // whatever the umask
    }
    struct stat info {};
    if (::fstat(directory.Get(), &info) != 0) {
        problem = Describe(path, std::strerror(errno));
        return {};
    }
    if (const std::string unsafe = Unsafe(info); !unsafe.empty()) {
        problem = Describe(path, unsafe);
        return {};
    }
    return directory;
}

// The names of the regular files (no links) of the directory.
std::vector<std::string> RegularFiles(int directory) {
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        struct stat info {};
        if (::fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    return names;
}

// Writes the file under a temporary name, then renames it to its own: a record is there whole
// or not at all. Empty, or why not.
std::string WriteWhole(int directory, const std::string& name, std::string_view text) {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    UniqueFd file;
    for (int attempt = 0; attempt < kTempTries && !file.Valid(); ++attempt) {
        temp = "." + name + "." + std::to_string(counter++);
        file.Reset(::openat(directory, temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.Valid() && errno != EEXIST) {
            break;
        }
    }
    if (!file.Valid()) {
        return std::strerror(errno);
    }
    bool ok = WriteAll(file.Get(), text) && ::fsync(file.Get()) == 0;
    int error = errno;
    if (::close(file.Release()) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::renameat(directory, temp.c_str(), directory, name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(directory, temp.c_str(), 0);
        return std::strerror(error);
    }
    return {};
}

// The last line of the bytes (a final line feed ends it, it does not start another).
std::string LastLine(std::string bytes) {
    if (!bytes.empty() && bytes.back() == '\n') {
        bytes.pop_back();
    }
    const std::size_t feed = bytes.rfind('\n');
    return feed == std::string::npos ? bytes : bytes.substr(feed + 1);
}

std::string ReadAt(int file, off_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(file, bytes.data() + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

StoredRecord ReadEnds(int directory, const std::string& name) {
    StoredRecord record;
    record.name = name;
    const UniqueFd file(
        ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.Valid() && errno != ELOOP) {
        record.problem = std::strerror(errno);
        return record;
    }
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        record.problem = "a symbolic link or no regular file";
        return record;
    }
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    const std::string head = ReadAt(file.Get(), 0, std::min(size, kMaxLineBytes));
    record.firstLine = head.substr(0, head.find('\n'));
    const std::size_t tail = std::min(size, kMaxLineBytes);
    record.lastLine = LastLine(ReadAt(file.Get(), static_cast<off_t>(size - tail), tail));
    return record;
}

}  // namespace

std::string RecordDirectory(std::string& problem) {
    if (const char* override = ::secure_getenv("VELQUIN_LOCK_DIR");
        override != nullptr && override[0] != '\0') {
        // Never the machine's or the user's own directory while the lock is elsewhere.
        if (override[0] != '/' || !IsPrivateDirectory(override)) {
            problem = std::string(override) + ": VELQUIN_LOCK_DIR is no private directory";
            return {};
        }
        return std::string(override) + "/records";
    }
    std::string directory =
        UserRecordDirectory(::geteuid() == 0, std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    if (directory.empty()) {
        problem = "no directory for records: neither XDG_STATE_HOME nor HOME is an absolute path";
    }
    return directory;
}

SavedRecord SaveRecord(const std::string& directory, const std::string& name,
                       std::string_view text) {
    SavedRecord saved;
    bool missing = false;
    const UniqueFd records = OpenRecordDirectory(directory, true, missing, saved.problem);
    if (!records.Valid()) {
        return saved;
    }
    const std::string path = directory + "/" + name;
    if (const std::string problem = WriteWhole(records.Get(), name, text); !problem.empty()) {
        saved.problem = Describe(path, problem);
        return saved;
    }
    saved.path = path;
    for (const std::string& old : RecordsBeyondKept(RegularFiles(records.Get()))) {
        ::unlinkat(records.Get(), old.c_str(), 0);
    }
    return saved;
}

std::vector<StoredRecord> ListRecords(const std::string& directory, std::string& problem) {
    std::vector<StoredRecord> records;
    bool missing = false;
    const UniqueFd opened = OpenRecordDirectory(directory, false, missing, problem);
    if (!opened.Valid()) {
        return records;
    }
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::openat(opened.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing == nullptr) {
        problem = Describe(directory, std::strerror(errno));
        return records;
    }
    while (const dirent* entry = ::readdir(listing)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& name : RecordNamesNewestFirst(std::move(names))) {
        records.push_back(ReadEnds(opened.Get(), name));
    }
    return records;
}

}  // namespace platform
