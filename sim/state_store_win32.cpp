// The state store's file operations on Windows: every name is opened with
// FILE_FLAG_OPEN_REPARSE_POINT, so a symbolic link or junction is opened itself, never
// followed, and refused; so is anything but a file of the disk (a directory, a device), before
// a byte is read. Files are made with CREATE_NEW, which fails on any entry under the name, and
// replaced in one step with MoveFileExW. The directory stays open without FILE_SHARE_DELETE
// for as long as it is used, so it cannot be renamed or removed meanwhile.

#include <windows.h>

#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/system_error_win32.h"
#include "platform/wide_text_win32.h"
#include "sim/state_store.h"

namespace sim::store {
namespace {

// The default argument is evaluated anew at each call. Callers that may have made other system
// calls since the failure pass the code they saved.
std::string SystemError(const std::string& what, const std::filesystem::path& path,
                        DWORD error = ::GetLastError()) {
    return what + " " + path.string() + ": " + platform::SystemErrorText(error);
}

bool Fail(std::string* error, const std::string& message) {
    if (error != nullptr) {
        *error = message;
    }
    return false;
}

HANDLE AsHandle(NativeHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// INVALID_HANDLE_VALUE is -1 as a pointer, so it turns into kNoHandle and the common closing code
// treats it as nothing open.
NativeHandle AsNative(HANDLE handle) {
    return reinterpret_cast<NativeHandle>(handle);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opens a link itself, and a directory too (only to be told from a file).
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

// The second code is reported when a directory on the way to the name does not exist.
bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What the open handle is: a file of the disk, a link, a directory or a device.
EntryKind KindOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    // The type is asked first because the file information is meant for disk files. `info` is
    // filled only when the result is a link, a directory or a regular file; for a pipe, a device
    // or kUnknown its contents must not be used.
    const DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_PIPE) {
        return EntryKind::kFifo;
    }
    if (type != FILE_TYPE_DISK) {
        return EntryKind::kDevice;
    }
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        return EntryKind::kUnknown;
    }
    // Must be tested before the directory attribute: a junction carries both and would otherwise
    // pass as a plain directory.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::kSymbolicLink;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return EntryKind::kDirectory;
    }
    return EntryKind::kRegularFile;
}

// Where a read or write of a synchronous handle starts.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    // The offset travels in two 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// The bytes of one ReadFile or WriteFile call.
DWORD Chunk(std::size_t count) {
    // ReadFile and WriteFile take a 32-bit count. A plain cast would turn 0x100000000 bytes into
    // 0, so one call is limited to 0x40000000 and the callers loop over the rest.
    return count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
}

bool ProcessAlive(std::uint32_t pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        // No such process; one that this user may not look at is alive.
        return ::GetLastError() != ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    // A process that has ended can still be opened while somebody holds a handle to it, so the
    // exit code decides. When the code cannot be read the process counts as alive, which keeps its
    // temporary file.
    const bool alive = ::GetExitCodeProcess(process, &code) == 0 || code == STILL_ACTIVE;
    ::CloseHandle(process);
    return alive;
}

// Makes the last level of `directory` with a protected access list of the user and the
// system only: the reader's state is the user's own.
bool CreatePrivateDirectory(const std::wstring& directory) {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return false;
    }
    // The first query has no buffer and is expected to fail; it only delivers the size needed. If
    // it delivers none, the second query fails and `known` becomes false.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<char[]>(size);
    wchar_t* user = nullptr;
    // The SID that TOKEN_USER points to lies in the same buffer, which therefore has to live until
    // the SID is converted. The text in `user` is allocated by the system and released with
    // LocalFree.
    const bool known =
        ::GetTokenInformation(token, TokenUser, buffer.get(), size, &size) != 0 &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &user) != 0;
    ::CloseHandle(token);
    if (!known) {
        return false;
    }
    // "D:P" is an access list that takes over no entries from the parent directory. Each entry
    // allows (A) full access (FA), for the system (SY) and for the user's SID; OICI passes it on
    // to files and directories made inside.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + std::wstring(user) + L")";
    ::LocalFree(user);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               &descriptor, nullptr) == 0) {
        return false;
    }
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    // Makes a single level and fails if the name already exists, so an existing directory keeps
    // its access list.
    const bool made = ::CreateDirectoryW(directory.c_str(), &security) != 0;
    ::LocalFree(descriptor);
    return made;
}

// The variable's value, or empty.
std::wstring EnvironmentValue(const wchar_t* name) {
    // Without a buffer the call returns the length including the final null character, and 0 for
    // an unset variable. The second call returns it without the null, and the resize cuts that
    // off: for a value of four characters the sizes are 5 and then 4.
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

}  // namespace

void CloseNativeHandle(NativeHandle handle) {
    ::CloseHandle(AsHandle(handle));  // closing a lock's file releases its lock
}

// --- File ----------------------------------------------------------------------------------

bool File::ReadAt(std::uint64_t offset, void* bytes, std::size_t count, std::string* error) const {
    auto* out = static_cast<char*>(bytes);
    while (count > 0) {
        // Built anew in each round, because the offset moves on with the bytes already read.
        OVERLAPPED at = At(offset);
        const DWORD chunk = Chunk(count);
        DWORD got = 0;
        if (::ReadFile(AsHandle(handle_), out, chunk, &got, &at) == 0) {
            return Fail(error, SystemError("cannot read", path_));
        }
        if (got == 0) {  // shorter than it said
            // A read of zero bytes is a success and sets no error code, so the end of the file is
            // named explicitly.
            return Fail(error, SystemError("cannot read", path_, ERROR_HANDLE_EOF));
        }
        out += got;
        offset += got;
        count -= got;
    }
    return true;
}

bool File::WriteAt(std::uint64_t offset, const void* bytes, std::size_t count,
                   std::string* error) const {
    if (!writable_) {
        // No system call has failed here, so the code is passed explicitly rather than taken from
        // GetLastError.
        return Fail(error, SystemError("cannot write", path_, ERROR_ACCESS_DENIED));
    }
    const auto* in = static_cast<const char*>(bytes);
    while (count > 0) {
        OVERLAPPED at = At(offset);
        const DWORD chunk = Chunk(count);
        DWORD written = 0;
        // A write that succeeds with zero bytes is treated as a failure, since the loop would
        // otherwise never end.
        if (::WriteFile(AsHandle(handle_), in, chunk, &written, &at) == 0 || written == 0) {
            return Fail(error, SystemError("cannot write", path_));
        }
        in += written;
        offset += written;
        count -= written;
    }
    return true;
}

// --- Directory -----------------------------------------------------------------------------

std::optional<Directory> Directory::Open(const std::filesystem::path& path, bool create,
                                         std::string* error) {
    const std::filesystem::path directory = path.empty() ? "." : path;
    const std::wstring wide = directory.wstring();
    auto open = [&] {
        // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
        return ::CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    HANDLE handle = open();
    if (handle == INVALID_HANDLE_VALUE && IsMissing(::GetLastError()) && create) {
        std::error_code ec;
        // The levels above are made with ordinary access rights; only the last one gets the
        // private access list. Neither result is checked, because the second open decides and
        // reports, and it also succeeds when another process made the directory first.
        if (directory.has_parent_path()) {
            std::filesystem::create_directories(directory.parent_path(), ec);
        }
        CreatePrivateDirectory(wide);
        handle = open();
    }
    if (handle == INVALID_HANDLE_VALUE) {
        Fail(error, SystemError("cannot open the directory", directory));
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // The open above accepts a regular file as well, so the attributes have to show that this is a
    // directory. CloseHandle may change the last error, so the message is given a fixed code.
    if (::GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(handle);
        Fail(error, SystemError("cannot open the directory", directory, ERROR_DIRECTORY));
        return std::nullopt;
    }
    return Directory(directory, AsNative(handle));
}

EntryKind Directory::Kind(const std::string& name) const {
    const HANDLE handle = ::CreateFileW(PathOf(name).wstring().c_str(), FILE_READ_ATTRIBUTES,
                                        kShareAll, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A name that exists but cannot be opened is reported as kUnknown, not as missing, so a
        // caller does not take it for free.
        return IsMissing(::GetLastError()) ? EntryKind::kMissing : EntryKind::kUnknown;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const EntryKind kind = KindOf(handle, info);
    ::CloseHandle(handle);
    return kind;
}

std::optional<Lock> Directory::TakeLock(const std::string& name, std::string* error) const {
    const std::filesystem::path path = PathOf(name);
    const std::wstring wide = path.wstring();
    Lock lock;
    // Open it, else make it; whoever loses a race to make it opens the winner's file.
    for (int attempt = 0; attempt < 3 && lock.handle_ == kNoHandle; ++attempt) {
        // Full sharing lets a second process open the lock file while the first one holds it, so
        // it waits in LockFileEx below instead of failing with a sharing violation.
        HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                      nullptr, OPEN_EXISTING, kNoFollow, nullptr);
        // Saved at once, because building a path or a message may change the last error. It has a
        // meaning only if the open failed.
        DWORD reason = ::GetLastError();
        if (handle == INVALID_HANDLE_VALUE && IsMissing(reason)) {
            handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL | kNoFollow, nullptr);
            reason = ::GetLastError();
            // Another process made the file in between; handle_ is still kNoHandle, so the next
            // round opens it.
            if (handle == INVALID_HANDLE_VALUE && reason == ERROR_FILE_EXISTS) {
                continue;
            }
        }
        if (handle == INVALID_HANDLE_VALUE) {
            Fail(error, SystemError("cannot open the lock", path, reason));
            return std::nullopt;
        }
        // Ends the loop and gives the handle to the Lock, which closes it on each refusal below.
        lock.handle_ = AsNative(handle);
    }
    BY_HANDLE_FILE_INFORMATION info;
    // If every round lost the race there is no handle to ask about, and kUnknown leads to the
    // refusal below.
    const EntryKind kind =
        lock.handle_ == kNoHandle ? EntryKind::kUnknown : KindOf(AsHandle(lock.handle_), info);
    // Opening a link succeeds here, because the flags open the link itself. It is therefore
    // recognised by its attributes and not by an error code.
    if (kind == EntryKind::kSymbolicLink) {
        Fail(error, path.string() + " is a symbolic link; the lock is not taken through a link");
        return std::nullopt;
    }
    if (kind != EntryKind::kRegularFile) {
        Fail(error, path.string() + " is " + std::string(EntryKindName(kind)) +
                        "; the lock must be a regular file");
        return std::nullopt;
    }
    // The zeroed structure starts the range at byte 0, and the two MAXDWORD halves stretch it over
    // any possible file. A range may reach beyond the end, so an empty lock file works. Without
    // LOCKFILE_FAIL_IMMEDIATELY the call waits for the present holder.
    OVERLAPPED whole{};
    if (::LockFileEx(AsHandle(lock.handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                     &whole) == 0) {
        Fail(error, SystemError("cannot lock", path));
        return std::nullopt;
    }
    return lock;
}

std::optional<File> Directory::OpenFile(const std::string& name, std::uint64_t largest,
                                        std::string* error, bool* missing) const {
    const std::filesystem::path path = PathOf(name);
    const std::wstring wide = path.wstring();
    auto refuse = [&](EntryKind kind) {
        Fail(error, NotARegularFileMessage(path, kind));
        return std::nullopt;
    };
    File file;
    file.path_ = path;
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_EXISTING, kNoFollow, nullptr);
    // Describes the first open only; the read-only attempt below must not set it, since WriteAt
    // relies on it.
    file.writable_ = handle != INVALID_HANDLE_VALUE;
    DWORD reason = ::GetLastError();
    // A file with the read-only attribute, or one whose access list forbids writing, can still be
    // opened for reading. Other errors, a missing file among them, are reported without a second
    // attempt.
    if (handle == INVALID_HANDLE_VALUE &&
        (reason == ERROR_ACCESS_DENIED || reason == ERROR_WRITE_PROTECT)) {
        handle = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               kNoFollow, nullptr);
        reason = ::GetLastError();
    }
    if (missing != nullptr) {
        *missing = handle == INVALID_HANDLE_VALUE && IsMissing(reason);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        Fail(error, SystemError("cannot open", path, reason));
        return std::nullopt;
    }
    // From here `file` closes the handle on each early return.
    file.handle_ = AsNative(handle);
    BY_HANDLE_FILE_INFORMATION info;
    const EntryKind kind = KindOf(handle, info);
    if (kind == EntryKind::kUnknown) {
        Fail(error, SystemError("cannot open", path));
        return std::nullopt;
    }
    if (kind != EntryKind::kRegularFile) {
        return refuse(kind);
    }
    // The cast comes before the shift because shifting a 32-bit DWORD by 32 is undefined. A high
    // half of 1 and a low half of 0x10 give 0x100000010.
    file.size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    file.links_ = info.nNumberOfLinks;
    if (file.size_ > largest) {
        Fail(error, TooLargeMessage(path, file.size_, largest));
        return std::nullopt;
    }
    return file;
}

bool Directory::Replace(const std::string& name, std::string_view bytes, std::string* error) const {
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD reason = ERROR_SUCCESS;
    // A planted entry under the name is skipped, never written through.
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryName(name, ::GetCurrentProcessId(), counter++);
        // A share mode of 0 keeps others from opening the temporary file while it is being
        // written.
        handle = ::CreateFileW(PathOf(temporary).wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
        reason = ::GetLastError();
        // These two codes mean that the name is taken, and the next number is tried. Any other
        // error would come back for each name, so the loop ends.
        if (handle == INVALID_HANDLE_VALUE && reason != ERROR_FILE_EXISTS &&
            reason != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return Fail(error, SystemError("cannot create", PathOf(temporary), reason));
    }
    const std::wstring from = PathOf(temporary).wstring();
    // `bytes` is this method's own copy of the view, so shrinking it does not affect the caller.
    // With no bytes at all the loop is skipped and an empty file takes the name.
    while (!bytes.empty()) {
        const DWORD chunk = Chunk(bytes.size());
        DWORD written = 0;
        if (::WriteFile(handle, bytes.data(), chunk, &written, nullptr) == 0 || written == 0) {
            // The message is built before the cleanup, which may overwrite the last error it
            // reports.
            const std::string message = SystemError("cannot write", PathOf(temporary));
            ::CloseHandle(handle);
            ::DeleteFileW(from.c_str());
            return Fail(error, message);
        }
        bytes.remove_prefix(written);
    }
    // The handle has to be closed before the move: it was opened without sharing, and while it is
    // open the rename would fail with a sharing violation. If closing fails the move is not tried
    // and the old file stays.
    if (::CloseHandle(handle) == 0 ||
        ::MoveFileExW(from.c_str(), PathOf(name).wstring().c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        const std::string message = SystemError("cannot replace", PathOf(name));
        ::DeleteFileW(from.c_str());
        return Fail(error, message);
    }
    return true;
}

void Directory::RemoveStaleTemporaries(const std::string& name) const {
    WIN32_FIND_DATAW entry;
    const HANDLE search =
        ::FindFirstFileExW((path_ / "*").wstring().c_str(), FindExInfoBasic, &entry,
                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    // The first entry has already arrived with the search handle, so it is handled before
    // FindNextFileW is asked for another.
    do {
        const std::string entryName = platform::Utf8FromWide(entry.cFileName);
        const auto owner = TemporaryOwner(entryName, name);
        // A link is removed itself; a directory under such a name stays.
        if (owner && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            !ProcessAlive(*owner)) {
            ::DeleteFileW(PathOf(entryName).wstring().c_str());
        }
    } while (::FindNextFileW(search, &entry) != 0);
    ::FindClose(search);
}

std::filesystem::path DefaultStatePath() {
    std::filesystem::path base = EnvironmentValue(L"LOCALAPPDATA");
    // An unset, empty or relative LOCALAPPDATA ends up here, and the system is asked for the
    // folder instead.
    if (!base.is_absolute()) {
        wchar_t* known = nullptr;
        const bool found =
            ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK;
        // The path copies the text, so the system's buffer can be released right after.
        // CoTaskMemFree accepts the null pointer left by a failed call.
        base = found ? std::filesystem::path(known) : std::filesystem::path();
        ::CoTaskMemFree(known);
        if (!base.is_absolute()) {
            return {};
        }
    }
    return base / "velquin" / "qdsim.state";
}

std::filesystem::path PathFromUtf8(const std::string& text) {
    return platform::WideFromUtf8(text);
}

std::optional<std::filesystem::path> StateVariable() {
    // A variable that is set takes one character, its end, even when it is empty.
    if (::GetEnvironmentVariableW(L"QDSIM_STATE", nullptr, 0) == 0) {
        return std::nullopt;
    }
    // For a variable that is set but empty this is an empty path inside the optional, distinct
    // from the nullopt above.
    return EnvironmentValue(L"QDSIM_STATE");
}

// Ignores its parameters and splits the process's own wide command line. Index 0 is the program's
// name and is left out; if the split fails, the result is empty.
std::vector<std::string> CommandArguments(int, char**) {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> result;
    for (int i = 1; arguments != nullptr && i < count; ++i) {
        result.push_back(platform::Utf8FromWide(arguments[i]));
    }
    ::LocalFree(arguments);
    return result;
}

std::string_view DefaultStatePlace() {
    return "%LOCALAPPDATA%\\velquin\\qdsim.state";
}

}  // namespace sim::store
