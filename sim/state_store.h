#pragma once

// The file operations of the reader's state store, the same on every system:
// state_store_posix.cpp does them for Linux, state_store_win32.cpp for Windows.
// Every name is one entry of the state's own directory, looked up without following a link
// (a symbolic link, or on Windows any reparse point, is refused).
// Failures come back as false or nullopt with a message that names the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::store {

enum class EntryKind {
    kMissing,
    kRegularFile,
    kSymbolicLink,
    kDirectory,
    kFifo,
    kDevice,
    kSocket,
    kUnknown,  // cannot be looked at
};

// "a symbolic link", "a FIFO" ...: what a message calls it.
std::string_view EntryKindName(EntryKind kind);

// The temporary file number `n` of `name` made by process `pid`: "NAME.tmp.PID.N".
std::string TemporaryName(const std::string& name, std::uint32_t pid, unsigned n);
// The process that made `entry`, when it is a temporary file of `name`.
std::optional<std::uint32_t> TemporaryOwner(std::string_view entry, const std::string& name);
// The message for a state file that is something else (a link, a FIFO...).
std::string NotARegularFileMessage(const std::filesystem::path& path, EntryKind kind);
// The message for a file larger than a state file may be.
std::string TooLargeMessage(const std::filesystem::path& path, std::uint64_t size,
                            std::uint64_t largest);

// A path from the program's narrow text, which is UTF-8 on Windows (where a std::string
// would be taken in the ANSI code page) and passed on as it is on POSIX.
std::filesystem::path PathFromUtf8(const std::string& text);

// An open file, lock or directory of the system: a descriptor, or a HANDLE on Windows.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;
void CloseNativeHandle(NativeHandle handle);

// One regular file of the state, open for reading and, where it may, for writing.
class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::uint64_t Size() const { return size_; }
    // How many names the file has (hard links).
    std::uint64_t Links() const { return links_; }
    bool ReadAt(std::uint64_t offset, void* bytes, std::size_t count, std::string* error) const;
    bool WriteAt(std::uint64_t offset, const void* bytes, std::size_t count,
                 std::string* error) const;

  private:
    friend class Directory;
    std::filesystem::path path_;
    NativeHandle handle_ = kNoHandle;
    std::uint64_t size_ = 0;
    std::uint64_t links_ = 0;
    bool writable_ = false;
};

// The exclusive lock of the state, held until destroyed.
class Lock {
  public:
    Lock() = default;
    ~Lock();
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&& other) noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    friend class Directory;
    NativeHandle handle_ = kNoHandle;
};

// The directory that holds the state's files.
class Directory {
  public:
    // Opens the directory; with `create`, a missing one is made (its last level private to
    // the user).
    static std::optional<Directory> Open(const std::filesystem::path& path, bool create,
                                         std::string* error);
    ~Directory();
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    std::filesystem::path PathOf(const std::string& name) const {
        return path_ / PathFromUtf8(name);
    }
    EntryKind Kind(const std::string& name) const;
    // Takes the lock file `name`, made (exclusively, never through a link) when missing.
    std::optional<Lock> TakeLock(const std::string& name, std::string* error) const;
    // Opens an existing regular file; anything else (a link, a FIFO, a device...) is refused
    // before a byte is read, and so is a file larger than `largest` bytes. `missing` tells
    // whether it failed because there is no such entry.
    std::optional<File> OpenFile(const std::string& name, std::uint64_t largest, std::string* error,
                                 bool* missing = nullptr) const;
    // Replaces the file `name` (or makes it) in one step: the bytes go to a temporary file
    // "NAME.tmp.PID.N" created exclusively beside it, which is then renamed over it.
    bool Replace(const std::string& name, std::string_view bytes, std::string* error) const;
    // Removes the temporary files of `name` whose process no longer runs.
    void RemoveStaleTemporaries(const std::string& name) const;

  private:
    Directory(std::filesystem::path path, NativeHandle handle)
        : path_(std::move(path)), handle_(handle) {}
    std::filesystem::path path_;
    NativeHandle handle_ = kNoHandle;
};

// Where the state lives when QDSIM_STATE does not say: the user's own state directory
// ($XDG_STATE_HOME or ~/.local/state, %LOCALAPPDATA% on Windows) / velquin / qdsim.state;
// empty when the user has no place of their own.
std::filesystem::path DefaultStatePath();
// The file QDSIM_STATE names (on Windows read as the system holds it, in UTF-16); none when
// it is unset, an empty path when it is set but empty.
std::optional<std::filesystem::path> StateVariable();

// qdsim's arguments after its name: argv on POSIX; on Windows the process's own command line
// split as the C runtime splits it (CommandLineToArgvW), in UTF-8 as paths take it, so a name
// outside the ANSI code page survives.
std::vector<std::string> CommandArguments(int argc, char** argv);

// The same for a help text: "%LOCALAPPDATA%\\velquin\\qdsim.state".
std::string_view DefaultStatePlace();

}  // namespace sim::store
