// What the state store's file operations share on every system: the names of entry kinds
// and of temporary files, and the ownership of the open handles.

#include <charconv>
#include <limits>
#include <utility>

#include "sim/state_store.h"

namespace sim::store {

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
    // kUnknown breaks out of the switch and ends here, as would a value outside the enumeration,
    // so there is a text for every input.
    return "something that cannot be looked at";
}

std::string TemporaryName(const std::string& name, std::uint32_t pid, unsigned n) {
    return name + ".tmp." + std::to_string(pid) + "." + std::to_string(n);
}

std::string NotARegularFileMessage(const std::filesystem::path& path, EntryKind kind) {
    return path.string() + " is " + std::string(EntryKindName(kind)) + ", not a regular file" +
           (kind == EntryKind::kSymbolicLink
                ? " (the state is never read or written through a link)"
                : "");
}

std::string TooLargeMessage(const std::filesystem::path& path, std::uint64_t size,
                            std::uint64_t largest) {
    return path.string() + " is too large for a reader's state (" + std::to_string(size) +
           " bytes, at most " + std::to_string(largest) + ")";
}

// Undoes TemporaryName: for the name "reader.state", the entry "reader.state.tmp.4711.3" gives
// 4711. "reader.state.tmp.4711" gives nothing, because no dot ends the process number. The text
// after that dot is not parsed.
std::optional<std::uint32_t> TemporaryOwner(std::string_view entry, const std::string& name) {
    const std::string prefix = name + ".tmp.";
    // substr shortens its count to what the entry holds, so an entry shorter than the prefix
    // compares unequal instead of being read past its end.
    if (entry.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    entry.remove_prefix(prefix.size());
    const std::size_t dot = entry.find('.');
    std::uint32_t pid = 0;
    // Without a dot, find returns npos; the min keeps the parsed range inside the entry then. The
    // test below looks for npos before it adds dot to the pointer, so that order matters.
    auto [end, ec] = std::from_chars(entry.data(), entry.data() + std::min(dot, entry.size()), pid);
    // Never 0 nor beyond a signed process id, which a POSIX kill() would take for a group.
    if (ec != std::errc() || dot == std::string_view::npos || end != entry.data() + dot ||
        pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return pid;
}

namespace {

// Resetting the handle makes a second call do nothing. Otherwise a number the system had meanwhile
// given to another file could be closed.
void CloseIfOpen(NativeHandle& handle) {
    if (handle != kNoHandle) {
        CloseNativeHandle(handle);
        handle = kNoHandle;
    }
}

}  // namespace

File::~File() {
    CloseIfOpen(handle_);
}

// The source is left with kNoHandle, so its destructor closes nothing and each open handle keeps
// one owner.
File::File(File&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, kNoHandle)),
      size_(other.size_),
      links_(other.links_),
      writable_(other.writable_) {}

File& File::operator=(File&& other) noexcept {
    // Moving an object onto itself must skip the body, which would close the very handle it is
    // about to take over.
    if (this != &other) {
        CloseIfOpen(handle_);
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, kNoHandle);
        size_ = other.size_;
        links_ = other.links_;
        writable_ = other.writable_;
    }
    return *this;
}

Lock::~Lock() {
    CloseIfOpen(handle_);
}

Lock::Lock(Lock&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

Lock& Lock::operator=(Lock&& other) noexcept {
    if (this != &other) {
        // A lock already held is released here, before the other one is taken over.
        CloseIfOpen(handle_);
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

Directory::~Directory() {
    CloseIfOpen(handle_);
}

Directory::Directory(Directory&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kNoHandle)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        CloseIfOpen(handle_);
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

}  // namespace sim::store
