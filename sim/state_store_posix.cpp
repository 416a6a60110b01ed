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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/private_directory.h"
#include "platform/write_all.h"
#include "sim/state_store.h"

namespace sim::store {
namespace {

// Reads errno when called, so a caller builds the message before any cleanup, such as close or
// unlinkat, that may overwrite it.
std::string SystemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// The constant false lets a bool method fail with one return statement; methods that return an
// optional ignore it and return nullopt. A null `error` drops the message.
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

bool ProcessAlive(std::uint32_t pid) {
    // Signal 0 delivers nothing and only checks that the process exists; EPERM means it exists but
    // belongs to another user. TemporaryOwner yields 1 to 2147483647, so the cast cannot produce 0
    // or a negative number, which kill would take for a group.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int Descriptor(NativeHandle handle) {
    return static_cast<int>(handle);
}

}  // namespace

// Closing a lock's descriptor releases its flock.
void CloseNativeHandle(NativeHandle handle) {
    ::close(Descriptor(handle));
}

// --- File ----------------------------------------------------------------------------------

bool File::ReadAt(std::uint64_t offset, void* bytes, std::size_t count, std::string* error) const {
    auto* out = static_cast<char*>(bytes);
    // pread may return fewer bytes than asked for, so the loop advances until all have arrived. A
    // count of 0 succeeds without any read.
    while (count > 0) {
        const ssize_t n = ::pread(Descriptor(handle_), out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // Reaching the end of the file is no error to pread and leaves errno alone, so a
                // value is set here for the message to report.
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
        // No system call has failed at this point, so errno is set by hand for SystemError.
        // writable_ is false when OpenFile had to fall back to reading only.
        errno = EACCES;
        return Fail(error, SystemError("cannot write", path_));
    }
    const auto* in = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::pwrite(Descriptor(handle_), in, count, static_cast<off_t>(offset));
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

// --- Directory -----------------------------------------------------------------------------

std::optional<Directory> Directory::Open(const std::filesystem::path& path, bool create,
                                         std::string* error) {
    // The parent of a bare file name such as "reader.state" is an empty path, which open would
    // reject; it stands for the current directory.
    const std::filesystem::path directory = path.empty() ? "." : path;
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        std::error_code ec;
        // create_directories returns true only when it made the directory, so the mode of one that
        // already existed is left alone. Its error code is not looked at, because the second open
        // below decides and reports.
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

EntryKind Directory::Kind(const std::string& name) const {
    struct stat info {};
    if (::fstatat(Descriptor(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only ENOENT counts as missing. Any other failure, such as a directory that may not be
        // searched, gives kUnknown, so that it is not mistaken for a free name.
        return errno == ENOENT ? EntryKind::kMissing : EntryKind::kUnknown;
    }
    return KindOf(info.st_mode);
}

std::optional<Lock> Directory::TakeLock(const std::string& name, std::string* error) const {
    const std::filesystem::path path = PathOf(name);
    const int directory = Descriptor(handle_);
    Lock lock;
    int fd = -1;
    // Open it, else make it; whoever loses a race to make it opens the winner's file.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::openat(directory, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::openat(directory, name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            // Another process made the file between the two opens. fd is still -1, so the next
            // round opens that file.
            if (fd < 0 && errno == EEXIST) {
                continue;
            }
        }
        if (fd < 0) {
            Fail(error, errno == ELOOP ? path.string() +
                                             " is a symbolic link; the lock is not "
                                             "taken through a link"
                                       : SystemError("cannot open the lock", path));
            return std::nullopt;
        }
    }
    // From here the Lock owns the descriptor and closes it on each early return. An fd of -1
    // equals kNoHandle, so there is nothing to close then.
    lock.handle_ = fd;
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Fail(error, path.string() + " is " + std::string(EntryKindName(KindOf(info.st_mode))) +
                        "; the lock must be a regular file");
        return std::nullopt;
    }
    // Waits until the present holder closes its descriptor; a signal that interrupts the wait only
    // starts it again. flock belongs to the open file rather than to the process, so two locks
    // taken within one process also exclude each other.
    while (::flock(fd, LOCK_EX) != 0) {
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
        Fail(error, NotARegularFileMessage(path, kind));
        return std::nullopt;
    };
    const int directory = Descriptor(handle_);
    File file;
    file.path_ = path;
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(directory, name.c_str(), O_RDWR | kFlags);
    // Records the result of the read-write open, so it has to come before the read-only attempt
    // below reuses fd.
    file.writable_ = fd >= 0;
    // Opening a directory for writing fails with EISDIR. The read-only open succeeds, and fstat
    // can then name it as a directory in the refusal.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == EISDIR)) {
        fd = ::openat(directory, name.c_str(), O_RDONLY | kFlags);
    }
    file.handle_ = fd;
    // Uses the errno of the last open, so no other system call may come in between. The flag is
    // also written on success, as false.
    if (missing != nullptr) {
        *missing = fd < 0 && errno == ENOENT;
    }
    if (fd < 0 && errno == ELOOP) {
        return refuse(EntryKind::kSymbolicLink);
    }
    struct stat info {};
    // The checks use the open descriptor, not the name, so they describe the very file that is
    // read later even if the name is replaced meanwhile.
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        Fail(error, SystemError("cannot open", path));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        return refuse(KindOf(info.st_mode));
    }
    file.size_ = static_cast<std::uint64_t>(info.st_size);
    file.links_ = static_cast<std::uint64_t>(info.st_nlink);
    // A file of exactly `largest` bytes is still accepted.
    if (file.size_ > largest) {
        Fail(error, TooLargeMessage(path, file.size_, largest));
        return std::nullopt;
    }
    return file;
}

bool Directory::Replace(const std::string& name, std::string_view bytes, std::string* error) const {
    // Shared by all Directory objects of the process, so threads replacing files at once get
    // different numbers, while the process id keeps processes apart. Process 4711 tries
    // "reader.state.tmp.4711.0" first, then the name ending in ".1".
    static std::atomic<unsigned> counter{0};
    const int directory = Descriptor(handle_);
    std::string temporary;
    int fd = -1;
    // A planted entry under the name is skipped, never written through.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryName(name, static_cast<std::uint32_t>(::getpid()), counter++);
        fd = ::openat(directory, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already taken is worth another number; for any other error the loop ends
        // with errno kept for the message.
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
        ::unlinkat(directory, temporary.c_str(), 0);
        return Fail(error, message);
    }
    // close can report a write error that was held back until then. In that case the rename is not
    // tried and the old file stays in place. The rename itself is one step, so whoever opens the
    // name finds either the old bytes or the new ones.
    if (::close(fd) != 0 ||
        ::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
        const std::string message = SystemError("cannot replace", PathOf(name));
        ::unlinkat(directory, temporary.c_str(), 0);
        return Fail(error, message);
    }
    return true;
}

void Directory::RemoveStaleTemporaries(const std::string& name) const {
    const int directory = Descriptor(handle_);
    // fdopendir takes over the descriptor and closedir closes it, so the listing needs one of its
    // own; handing over handle_ would leave this Directory with a closed descriptor.
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        // When fdopendir fails it has not taken the descriptor, which must then be closed here.
        if (listing >= 0) {
            ::close(listing);
        }
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const auto owner = TemporaryOwner(entry->d_name, name);
        // Files of this very process are kept too, since it is alive. unlinkat without flags
        // removes a link itself and does not remove a directory.
        if (owner && !ProcessAlive(*owner)) {
            ::unlinkat(directory, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

std::filesystem::path DefaultStatePath() {
    std::filesystem::path base;
    // A relative XDG_STATE_HOME is ignored and HOME is tried next, so the result does not depend
    // on the current directory through that variable.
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

std::filesystem::path PathFromUtf8(const std::string& text) {
    return text;
}

std::optional<std::filesystem::path> StateVariable() {
    const char* state = std::getenv("QDSIM_STATE");
    if (state == nullptr) {
        return std::nullopt;
    }
    // A variable that is set but empty gives an optional holding an empty path, which differs from
    // the nullopt of an unset one.
    return state;
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
    // With an argc of 0 both ends of the range are argv and the result is empty; a fixed start of
    // argv + 1 would lie beyond the end.
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

std::string_view DefaultStatePlace() {
    return "$XDG_STATE_HOME/velquin/qdsim.state or ~/.local/state/velquin/qdsim.state";
}

}  // namespace sim::store
