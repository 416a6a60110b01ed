// Windows: LockFileEx on "velquin-update.lock" in the folder Velquin of the machine's
// program data (%ProgramData%, from SHGetKnownFolderPath), the folder for data of all users.
// A shared lock for a poll, an exclusive one for an update, both failing at once
// (LOCKFILE_FAIL_IMMEDIATELY) instead of waiting. Such a lock belongs to the open file, and
// the system drops it when the file is closed, also by the death of its process.
//
// Every user may create folders (and files) in the program data, so the folder is made with a
// security descriptor of its own: the system and the administrators may do anything, every
// signed-in user may read, which is all that taking the lock needs. The folder is used only
// when no one else may change it: it is no link (reparse point), its owner is the system, the
// administrators or this process's own user, and its access list lets no one else add,
// delete or rename what it holds, nor change the list or the owner. A folder that falls short
// (made by another user before the tool first ran, or by someone with the program data's
// inherited rights, under which every user may add files) is taken over by a run with the
// administrators' rights (the tool asks for them): it becomes the administrators' own, with the
// folder's own access list, and a lock file there of another owner is removed. So no other user
// can disable the lock or hand two updates two files; a live holder can only delay an update.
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
// FA: all access; 0x1200a9: read, list and traverse; inherited by the lock file. The owner
// (the administrators) is set only when a folder is taken over.
constexpr wchar_t kDirectorySecurity[] =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;AU)";
// Rights that change what a folder holds, or who may change it.
constexpr ACCESS_MASK kChangeRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                      DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL;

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

bool IsSystemOrAdministrators(PSID sid) {
    return IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid);
}

// Whether only the system, the administrators and the owner may change what the folder
// holds: no other entry of the access list that applies to the folder itself grants a right
// to change it.
bool OnlyTrustedMayChange(PACL dacl, PSID owner) {
    if (dacl == nullptr) {
        return false;  // no list: everyone may do anything
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (::GetAce(dacl, i, &entry) == 0) {
            return false;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE ||
            (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return false;  // a kind this check does not read
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        const PSID trustee = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & kChangeRights) != 0 && !IsSystemOrAdministrators(trustee) &&
            ::EqualSid(trustee, owner) == 0) {
            return false;
        }
    }
    return true;
}

// An entry, no link, owned by this process's user or, where `systemOwners`, by the system
// or the administrators; with `onlyTrustedMayChange`, an access list that lets no one else
// change it.
bool IsTrustedEntry(const std::wstring& path, bool systemOwners, bool onlyTrustedMayChange) {
    const UniqueHandle entry =
        Open(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION info;
    if (!entry || ::GetFileInformationByHandle(entry.get(), &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(entry.get(), SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                          &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    std::unique_ptr<char[]> buffer;
    PSID user = nullptr;
    const bool trusted = owner != nullptr &&
                         ((ProcessUser(buffer, user) && ::EqualSid(owner, user) != 0) ||
                          (systemOwners && IsSystemOrAdministrators(owner))) &&
                         (!onlyTrustedMayChange || OnlyTrustedMayChange(dacl, owner));
    ::LocalFree(descriptor);
    return trusted;
}

// A folder, no link, owned by this process's user or, where `systemOwners`, by the system
// or the administrators, and there only changed by them.
bool IsTrustedDirectory(const std::wstring& path, bool systemOwners) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           IsTrustedEntry(path, systemOwners, systemOwners);
}

// Enables the privileges for the lifetime of the object, where the process's token holds
// them (the administrators' does): taking the ownership of an entry, and setting it to the
// administrators.
class Privileges {
  public:
    Privileges() {
        HANDLE token = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                               &token) == 0) {
            return;
        }
        token_.reset(token);
        TwoPrivileges wanted{2, {}};
        if (::LookupPrivilegeValueW(nullptr, L"SeTakeOwnershipPrivilege",
                                    &wanted.entries[0].Luid) == 0 ||
            ::LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &wanted.entries[1].Luid) == 0) {
            return;
        }
        wanted.entries[0].Attributes = SE_PRIVILEGE_ENABLED;
        wanted.entries[1].Attributes = SE_PRIVILEGE_ENABLED;
        DWORD size = sizeof former_;
        adjusted_ = ::AdjustTokenPrivileges(token_.get(), FALSE, wanted.Get(), sizeof former_,
                                            former_.Get(), &size) != 0;
    }
    ~Privileges() {
        if (adjusted_) {
            ::AdjustTokenPrivileges(token_.get(), FALSE, former_.Get(), 0, nullptr, nullptr);
        }
    }
    Privileges(const Privileges&) = delete;
    Privileges& operator=(const Privileges&) = delete;

  private:
    // TOKEN_PRIVILEGES with room for two entries.
    struct TwoPrivileges {
        DWORD count;
        LUID_AND_ATTRIBUTES entries[2];
        TOKEN_PRIVILEGES* Get() { return reinterpret_cast<TOKEN_PRIVILEGES*>(this); }
    };

    UniqueHandle token_;
    TwoPrivileges former_{0, {}};
    bool adjusted_ = false;
};

// Makes the folder the administrators' own with the folder's own access list; something else
// in its place (a file, a link) is removed first. False when the process lacks the rights.
bool TakeOverDirectory(const std::wstring& path, PSECURITY_DESCRIPTOR security) {
    const Privileges privileges;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
        const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                 ? ::RemoveDirectoryW(path.c_str()) != 0
                                 : ::DeleteFileW(path.c_str()) != 0;
        SECURITY_ATTRIBUTES made{sizeof made, security, FALSE};
        if (!removed || ::CreateDirectoryW(path.c_str(), &made) == 0) {
            return false;
        }
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    return ::GetSecurityDescriptorOwner(security, &owner, &defaulted) != 0 &&
           ::GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted) != 0 &&
           ::SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                       PROTECTED_DACL_SECURITY_INFORMATION,
                                   owner, nullptr, dacl, nullptr) == ERROR_SUCCESS;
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

// The machine's folder, made when missing and taken over when others could change it; empty
// when it cannot be trusted.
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
                                                               &descriptor, nullptr) == 0) {
        return {};
    }
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    ::CreateDirectoryW(directory.c_str(), &security);  // fails when it is there already
    const bool trusted =
        IsTrustedDirectory(directory, true) ||
        (TakeOverDirectory(directory, descriptor) && IsTrustedDirectory(directory, true));
    ::LocalFree(descriptor);
    return trusted ? directory : std::wstring{};
}

// The folder of the lock; `system` says whether it is the machine's.
std::wstring LockDirectory(bool& system) {
    const std::wstring override = Override();
    system = override.empty() || !std::filesystem::path(override).is_absolute() ||
             !IsTrustedDirectory(override, false);
    return system ? SystemLockDirectory() : override;
}

std::string Describe(const std::string& path, DWORD error) {
    return path + ": error " + std::to_string(error);
}

}  // namespace

UpdateLockFile OpenUpdateLockFile(std::string& problem) {
    bool system = true;
    const std::wstring directory = LockDirectory(system);
    if (directory.empty()) {
        problem =
            "%ProgramData%\\Velquin: cannot be made, or is a folder that others may change and "
            "that this process cannot take over";
        return {};
    }
    const std::wstring path = directory + L"\\" + kLockFileName;
    // In the machine's folder, a file that someone else made there before the folder was
    // taken over goes (unless its maker holds it open: a live holder only delays).
    if (system && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !IsTrustedEntry(path, true, false)) {
        ::DeleteFileW(path.c_str());
    }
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

// Windows names no holder of a byte-range lock.
long ExclusiveHolder(const UpdateLockFile&) {
    return 0;
}

void CloseLockFile(std::intptr_t handle) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace platform
