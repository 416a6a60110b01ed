// Windows: LockFileEx on "velquin-update.lock" in the folder Velquin of the machine's
// program data (%ProgramData%, from SHGetKnownFolderPath), the folder for data of all users.
// A shared lock for a poll, an exclusive one for an update, both failing at once
// (LOCKFILE_FAIL_IMMEDIATELY) instead of waiting. Such a lock belongs to the open file, and
// the system drops it when the file is closed, also by the death of its process.
//
// Every user may create folders in the program data, so the folder is made with a security
// descriptor of its own (the system and the administrators may do anything, every signed-in
// user may read, which is all that taking the lock needs), and a folder that is already there
// is used only when it is no link (reparse point) and its owner is the system, the
// administrators or this process's own user: a folder that someone else made is never used.
// The file is opened read-only, never through a link, never truncated, never inherited, and
// used only when it is a file of the disk with no other name.
//
// VELQUIN_LOCK_DIR names another folder, so that tests do not share the machine's lock. It is
// honoured only for a full path of a folder (no link) whose owner is this process's user, so at
// worst a process leaves the machine-wide lock of its own accord. An override that does not qualify
// is ignored.
#include "platform/update_lock_file.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <filesystem>
#include <memory>

#include "platform/wide_text_win32.h"

namespace platform {
namespace {

constexpr wchar_t kLockDirectoryName[] = L"Velquin";
constexpr wchar_t kLockFileName[] = L"velquin-update.lock";
// FA: all access; 0x1200a9: read, list and traverse; inherited by the lock file.
constexpr wchar_t kDirectorySecurity[] =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;AU)";

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) {
    const HANDLE handle =
        ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The SID of this process's user, in a buffer that holds it.
bool ProcessUser(std::unique_ptr<char[]>& buffer, PSID& user) {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return false;
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.reset(new char[size]);
    const bool found = ::GetTokenInformation(token, TokenUser, buffer.get(), size, &size) != 0;
    ::CloseHandle(token);
    user = found ? reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid : nullptr;
    return found;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return ::IsWellKnownSid(sid, type) != 0;
}

// A folder, no link, owned by this process's user or, where `systemOwners`, by the system
// or the administrators.
bool IsTrustedDirectory(const std::wstring& path, bool systemOwners) {
    const UniqueHandle directory =
        Open(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION info;
    if (!directory || ::GetFileInformationByHandle(directory.get(), &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(directory.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                          nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    std::unique_ptr<char[]> buffer;
    PSID user = nullptr;
    const bool trusted =
        owner != nullptr && ((ProcessUser(buffer, user) && ::EqualSid(owner, user) != 0) ||
                             (systemOwners && (IsWellKnown(owner, WinLocalSystemSid) ||
                                               IsWellKnown(owner, WinBuiltinAdministratorsSid))));
    ::LocalFree(descriptor);
    return trusted;
}

std::wstring Override() {
    const DWORD size = ::GetEnvironmentVariableW(L"VELQUIN_LOCK_DIR", nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(L"VELQUIN_LOCK_DIR", value.data(), size));
    return value;
}

// The machine's folder, made when missing; empty when it cannot be trusted.
std::wstring SystemLockDirectory() {
    PWSTR programData = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &programData) != S_OK) {
        ::CoTaskMemFree(programData);
        return {};
    }
    const std::wstring directory = std::wstring(programData) + L"\\" + kLockDirectoryName;
    ::CoTaskMemFree(programData);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(kDirectorySecurity, SDDL_REVISION_1,
                                                               &descriptor, nullptr) != 0) {
        SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
        ::CreateDirectoryW(directory.c_str(), &security);  // fails when it is there already
        ::LocalFree(descriptor);
    }
    return IsTrustedDirectory(directory, true) ? directory : std::wstring{};
}

std::wstring LockDirectory() {
    const std::wstring override = Override();
    if (!override.empty() && std::filesystem::path(override).is_absolute() &&
        IsTrustedDirectory(override, false)) {
        return override;
    }
    return SystemLockDirectory();
}

std::string Describe(const std::string& path, DWORD error) {
    return path + ": error " + std::to_string(error);
}

}  // namespace

UpdateLockFile OpenUpdateLockFile(std::string& problem) {
    const std::wstring directory = LockDirectory();
    if (directory.empty()) {
        problem =
            "%ProgramData%\\Velquin: cannot be made, or is no folder of the system, the "
            "administrators or this user";
        return {};
    }
    const std::wstring path = directory + L"\\" + kLockFileName;
    UpdateLockFile lockFile{-1, Utf8FromWide(path)};
    // Nobody may delete or rename the file while it is open, so every holder locks one file.
    // A folder under the name opens too (backup semantics), only to be refused below.
    UniqueHandle file =
        Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!file) {
        problem = Describe(lockFile.path, ::GetLastError());
        return lockFile;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandle(file.get(), &info) == 0 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        info.nNumberOfLinks != 1) {
        problem = lockFile.path + ": not a regular file with a single name";
        return lockFile;
    }
    lockFile.handle = reinterpret_cast<std::intptr_t>(file.release());
    return lockFile;
}

FileLockAttempt TryLockFile(const UpdateLockFile& file, UpdateLock::Mode mode,
                            std::string& problem) {
    OVERLAPPED whole{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY |
                        (mode == UpdateLock::Mode::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (::LockFileEx(reinterpret_cast<HANDLE>(file.handle), flags, 0, MAXDWORD, MAXDWORD, &whole) !=
        0) {
        return FileLockAttempt::kTaken;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION) {
        return FileLockAttempt::kConflict;
    }
    problem = Describe(file.path, error);
    return FileLockAttempt::kFailed;
}

void CloseLockFile(std::intptr_t handle) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace platform
