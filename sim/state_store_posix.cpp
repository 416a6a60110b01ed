// The state store's file operations on POSIX: names are opened relative to the directory's
// descriptor with O_NOFOLLOW (a link is refused, not followed) and O_NONBLOCK (a FIFO in a
// file's place does not block the open), checked to be regular files before anything is read,
// and files are made with O_EXCL.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/private_directory.h"
#include "platform/write_all.h"
#include "sim/state_store.h"

namespace sim::store {
namespace {

std::string SystemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

bool Fail(std::string* error, const std::string& message) {
    if (error != nullptr) {
        *error = message;
    }
    return false;
}

EntryKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryKind::kRegularFile;
    }
    if (S_ISLNK(mode)) {
        return EntryKind::kSymbolicLink;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::kDirectory;
    }
    if (S_ISFIFO(mode)) {
        return EntryKind::kFifo;
    }
    if (S_ISSOCK(mode)) {
        return EntryKind::kSocket;
    }
    return EntryKind::kDevice;
}

bool ProcessAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// "NAME.tmp.PID.N" -> PID, for a temporary file of `name`.
std::optional<pid_t> TemporaryOwner(std::string_view entry, const std::string& name) {
    const std::string prefix = name + ".tmp.";
    if (entry.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    entry.remove_prefix(prefix.size());
    const std::size_t dot = entry.find('.');
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(entry.data(), entry.data() + std::min(dot, entry.size()), pid);
    if (ec != std::errc() || dot == std::string_view::npos || end != entry.data() + dot ||
        pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

std::string_view EntryKindName(EntryKind kind) {
    switch (kind) {
        case EntryKind::kMissing:
            return "missing";
        case EntryKind::kRegularFile:
            return "a regular file";
        case EntryKind::kSymbolicLink:
            return "a symbolic link";
        case EntryKind::kDirectory:
            return "a directory";
        case EntryKind::kFifo:
            return "a FIFO";
        case EntryKind::kDevice:
            return "a device";
        case EntryKind::kSocket:
            return "a socket";
        case EntryKind::kUnknown:
            break;
    }
    return "something that cannot be looked at";
}

// --- File ----------------------------------------------------------------------------------

File::~File() {
    CloseIfOpen(fd_);
}

File::File(File&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      links_(other.links_),
      writable_(other.writable_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        CloseIfOpen(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        links_ = other.links_;
        writable_ = other.writable_;
    }
    return *this;
}

bool File::ReadAt(std::uint64_t offset, void* bytes, std::size_t count, std::string* error) const {
    auto* out = static_cast<char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;  // shorter than it said
            }
            return Fail(error, SystemError("cannot read", path_));
        }
        out += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool File::WriteAt(std::uint64_t offset, const void* bytes, std::size_t count,
                   std::string* error) const {
    if (!writable_) {
        errno = EACCES;
        return Fail(error, SystemError("cannot write", path_));
    }
    const auto* in = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::pwrite(fd_, in, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Fail(error, SystemError("cannot write", path_));
        }
        in += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// --- Lock ----------------------------------------------------------------------------------

Lock::~Lock() {
    CloseIfOpen(fd_);  // closing the descriptor releases the flock
}

Lock::Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Lock& Lock::operator=(Lock&& other) noexcept {
    if (this != &other) {
        CloseIfOpen(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// --- Directory -----------------------------------------------------------------------------

std::optional<Directory> Directory::Open(const std::filesystem::path& path, bool create,
                                         std::string* error) {
    const std::filesystem::path directory = path.empty() ? "." : path;
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        std::error_code ec;
        if (std::filesystem::create_directories(directory, ec)) {
            // The reader's state is the user's own.
            ::chmod(directory.c_str(), 0700);
        }
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        Fail(error, SystemError("cannot open the directory", directory));
        return std::nullopt;
    }
    return Directory(directory, fd);
}

Directory::~Directory() {
    CloseIfOpen(fd_);
}

Directory::Directory(Directory&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        CloseIfOpen(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

EntryKind Directory::Kind(const std::string& name) const {
    struct stat info {};
    if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? EntryKind::kMissing : EntryKind::kUnknown;
    }
    return KindOf(info.st_mode);
}

std::optional<Lock> Directory::TakeLock(const std::string& name, std::string* error) const {
    const std::filesystem::path path = PathOf(name);
    Lock lock;
    // Open it, else make it; whoever loses a race to make it opens the winner's file.
    for (int attempt = 0; attempt < 3 && lock.fd_ < 0; ++attempt) {
        lock.fd_ = ::openat(fd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (lock.fd_ < 0 && errno == ENOENT) {
            lock.fd_ = ::openat(fd_, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (lock.fd_ < 0 && errno == EEXIST) {
                continue;
            }
        }
        if (lock.fd_ < 0) {
            Fail(error, errno == ELOOP ? path.string() +
                                             " is a symbolic link; the lock is not "
                                             "taken through a link"
                                       : SystemError("cannot open the lock", path));
            return std::nullopt;
        }
    }
    struct stat info {};
    if (lock.fd_ < 0 || ::fstat(lock.fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        Fail(error, path.string() + " is " + std::string(EntryKindName(KindOf(info.st_mode))) +
                        "; the lock must be a regular file");
        return std::nullopt;
    }
    while (::flock(lock.fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            Fail(error, SystemError("cannot lock", path));
            return std::nullopt;
        }
    }
    return lock;
}

std::optional<File> Directory::OpenFile(const std::string& name, std::uint64_t largest,
                                        std::string* error, bool* missing) const {
    const std::filesystem::path path = PathOf(name);
    auto refuse = [&](EntryKind kind) {
        Fail(error, path.string() + " is " + std::string(EntryKindName(kind)) +
                        ", not a regular file" +
                        (kind == EntryKind::kSymbolicLink
                             ? " (the state is never read or written through a link)"
                             : ""));
        return std::nullopt;
    };
    File file;
    file.path_ = path;
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    file.fd_ = ::openat(fd_, name.c_str(), O_RDWR | kFlags);
    file.writable_ = file.fd_ >= 0;
    if (file.fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == EISDIR)) {
        file.fd_ = ::openat(fd_, name.c_str(), O_RDONLY | kFlags);
    }
    if (missing != nullptr) {
        *missing = file.fd_ < 0 && errno == ENOENT;
    }
    if (file.fd_ < 0 && errno == ELOOP) {
        return refuse(EntryKind::kSymbolicLink);
    }
    struct stat info {};
    if (file.fd_ < 0 || ::fstat(file.fd_, &info) != 0) {
        Fail(error, SystemError("cannot open", path));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        return refuse(KindOf(info.st_mode));
    }
    file.size_ = static_cast<std::uint64_t>(info.st_size);
    file.links_ = static_cast<std::uint64_t>(info.st_nlink);
    if (file.size_ > largest) {
        Fail(error, path.string() + " is too large for a reader's state (" +
                        std::to_string(file.size_) + " bytes, at most " + std::to_string(largest) +
                        ")");
        return std::nullopt;
    }
    return file;
}

bool Directory::Replace(const std::string& name, std::string_view bytes, std::string* error) const {
    static std::atomic<unsigned> counter{0};
    const std::string prefix = name + ".tmp." + std::to_string(::getpid()) + ".";
    std::string temporary;
    int fd = -1;
    // A planted entry under the name is skipped, never written through.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = prefix + std::to_string(counter++);
        fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return Fail(error, SystemError("cannot create", PathOf(temporary)));
    }
    if (!platform::WriteAll(fd, bytes)) {
        const std::string message = SystemError("cannot write", PathOf(temporary));
        ::close(fd);
        ::unlinkat(fd_, temporary.c_str(), 0);
        return Fail(error, message);
    }
    if (::close(fd) != 0 || ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) {
        const std::string message = SystemError("cannot replace", PathOf(name));
        ::unlinkat(fd_, temporary.c_str(), 0);
        return Fail(error, message);
    }
    return true;
}

void Directory::RemoveStaleTemporaries(const std::string& name) const {
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const auto owner = TemporaryOwner(entry->d_name, name);
        if (owner && !ProcessAlive(*owner)) {
            ::unlinkat(fd_, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

std::filesystem::path DefaultStatePath() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".local" / "state";
    } else if (const std::string temp = platform::PrivateTempDirectory(); !temp.empty()) {
        base = temp;
    } else {
        return {};
    }
    return base / "velquin" / "qdsim.state";
}

}  // namespace sim::store
