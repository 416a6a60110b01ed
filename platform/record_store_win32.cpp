// Windows: records are in the folder records of Velquin in the machine's program data
// (%ProgramData%, the folder for data of all users), or of VELQUIN_LOCK_DIR for tests. A
// folder that is made gets an access list of its own: only the system, the administrators
// and the user who made it may reach it. A folder that is a link (reparse point) or owned by
// anyone else is refused. A record is written under a temporary name and then renamed, so it
// is there whole or not at all.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/record_store.h"
#include "platform/wide_text_win32.h"

namespace platform {
namespace {

// Bounds what is read from each end of a record. A longer first line loses its end, and a longer
// last line its beginning.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Lets a unique_ptr own a Windows handle. It is not called for a null pointer, so a failed open
// must be stored as null, which Open sees to.
struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Sharing reading, writing and deletion keeps this handle from blocking others that read, rename
// or delete the file meanwhile. CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not
// null and would otherwise pass for an open handle in the callers' tests.
UniqueHandle Open(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
    const HANDLE handle =
        ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, disposition, flags, nullptr);
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

std::string Describe(const std::string& path, const std::string& reason) {
    return path + ": " + reason;
}

std::string SystemMessage(DWORD error) {
    return "system error " + std::to_string(error);
}

// The process's user as an SDDL string ("S-1-5-21-..."); empty when it cannot be told.
std::wstring ProcessUserSid() {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return {};
    }
    // The first call has no buffer and is expected to fail; it only tells the size that the second
    // call needs.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<char[]> buffer(new char[size]);
    std::wstring text;
    LPWSTR sid = nullptr;
    // The SID points into the buffer, so the buffer must live until the conversion is done. The
    // converted string is allocated by the system, and is therefore copied into text before it is
    // freed.
    if (::GetTokenInformation(token, TokenUser, buffer.get(), size, &size) != 0 &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid) !=
            0) {
        text = sid;
        ::LocalFree(sid);
    }
    ::CloseHandle(token);
    return text;
}

// Why the folder may not hold records; empty when it may: it is a folder, no link, owned by
// this process's user, the system or the administrators.
std::string Unsafe(const std::wstring& path) {
    // Backup semantics are needed to open a folder at all, and the reparse flag opens a link
    // itself instead of what it points to. READ_CONTROL is what allows the owner to be read from
    // this same handle below.
    const UniqueHandle entry = Open(path, READ_CONTROL | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION info;
    if (!entry || ::GetFileInformationByHandle(entry.get(), &info) == 0) {
        return SystemMessage(::GetLastError());
    }
    // A link to a folder has the directory attribute too, so the reparse attribute has to be
    // tested as well.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return "a symbolic link or no directory";
    }
    // The owner returned is a pointer into the descriptor, so only the descriptor is freed, and
    // only after the owner has been compared.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(entry.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "its owner cannot be read";
    }
    LPWSTR ownerText = nullptr;
    // The administrators are accepted because Windows can make that group the owner of what an
    // elevated process creates. When the process's user cannot be told, ProcessUserSid is empty
    // and matches no owner. ownerText stays null if an earlier test already decides, and LocalFree
    // accepts null.
    const bool trusted =
        owner != nullptr &&
        (::IsWellKnownSid(owner, WinLocalSystemSid) != 0 ||
         ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != 0 ||
         (::ConvertSidToStringSidW(owner, &ownerText) != 0 && ownerText == ProcessUserSid()));
    ::LocalFree(ownerText);
    ::LocalFree(descriptor);
    return trusted ? std::string{} : "owned by another user";
}

// Makes the folder, private to the system, the administrators and this user.
void MakePrivateDirectory(const std::wstring& path) {
    // P keeps out the entries that would be inherited from the folder above. Each entry allows
    // full access (FA), to the system (SY), the administrators (BA) and this user, and OICI passes
    // it on to the files and folders made inside, so a record needs no access list of its own.
    const std::wstring security =
        L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + ProcessUserSid() + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(security.c_str(), SDDL_REVISION_1,
                                                               &descriptor, nullptr) == 0) {
        return;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    ::CreateDirectoryW(path.c_str(), &attributes);
    ::LocalFree(descriptor);
}

// The records folder, made when missing with `create` (the folder above it too); empty with
// `problem` set when refused, or with `missing` when it is not there.
std::wstring ReachRecordDirectory(const std::string& directory, bool create, bool& missing,
                                  std::string& problem) {
    std::wstring path = WideFromUtf8(directory);
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    if (path.empty()) {
        problem = Describe(directory, "not a path");
        return {};
    }
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // A listing must make nothing, and reports a missing folder through the flag and not as a
        // problem.
        if (!create) {
            missing = true;
            return {};
        }
        // Makes just one level above, with inherited access: for C:\ProgramData\Velquin\records
        // that is C:\ProgramData\Velquin. The result is not looked at, since that folder may well
        // exist already.
        const std::size_t separator = path.find_last_of(L"\\/");
        if (separator != std::wstring::npos) {
            ::CreateDirectoryW(path.substr(0, separator).c_str(), nullptr);
        }
        MakePrivateDirectory(path);
    }
    // Runs for a folder just made as well as for one found, so a creation that failed, or an entry
    // that someone else put there first, is caught here.
    if (const std::string unsafe = Unsafe(path); !unsafe.empty()) {
        problem = Describe(directory, unsafe);
        return {};
    }
    return path;
}

// The names of the regular files (no links, no folders) of the folder.
std::vector<std::string> RegularFiles(const std::wstring& directory, bool all) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const bool regular = (found.dwFileAttributes &
                              (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
        // With all set, folders, links and the entries . and .. are returned too; ListRecords then
        // drops the names that are no record's. Without it only regular files come back, so that
        // saving neither counts nor deletes anything else.
        if (all || regular) {
            names.push_back(Utf8FromWide(found.cFileName));
        }
    } while (::FindNextFileW(search, &found) != 0);
    ::FindClose(search);
    return names;
}

// Reads up to size bytes from the offset. The result is shorter when the file ends sooner, and
// empty when size is zero or the seek or the read fails.
std::string ReadAt(HANDLE file, std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD got = 0;
    if (size == 0 || ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) == 0 ||
        ::ReadFile(file, bytes.data(), static_cast<DWORD>(size), &got, nullptr) == 0) {
        return {};
    }
    bytes.resize(got);
    return bytes;
}

// Reads a block from each end instead of the whole file, so a listing costs little however long
// the records are.
StoredRecord ReadEnds(const std::wstring& directory, const std::string& name) {
    StoredRecord record;
    record.name = name;
    // The reparse flag keeps a link from being followed. Without backup semantics a folder cannot
    // be opened, so it ends in the same problem as a link.
    const UniqueHandle file = Open(directory + L"\\" + WideFromUtf8(name), GENERIC_READ,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || ::GetFileInformationByHandle(file.get(), &info) == 0 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        record.problem = "a symbolic link or no regular file";
        return record;
    }
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // For a file of 200005 bytes part is 65536 and the tail starts at 134469; a file within the
    // bound is read whole both times.
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxLineBytes));
    const std::string head = ReadAt(file.get(), 0, part);
    // Without a line feed find gives npos, and substr then takes the whole block.
    record.firstLine = head.substr(0, head.find('\n'));
    std::string tail = ReadAt(file.get(), size - part, part);
    // The line feed that ends the file is removed first, or the text after the last one would be
    // empty: first\nmiddle\nlast\n gives last.
    if (!tail.empty() && tail.back() == '\n') {
        tail.pop_back();
    }
    const std::size_t feed = tail.rfind('\n');
    record.lastLine = feed == std::string::npos ? tail : tail.substr(feed + 1);
    return record;
}

}  // namespace

std::string RecordDirectory(std::string& problem) {
    // Without a buffer the call returns the length including the ending null: 0 when unset, 1 when
    // set but empty. Only a value with some text therefore overrides the usual folder.
    const DWORD size = ::GetEnvironmentVariableW(L"VELQUIN_LOCK_DIR", nullptr, 0);
    if (size > 1) {
        std::wstring value(size, L'\0');
        // The second call returns the length without the null, so the resize cuts the null off
        // before the folder name is added.
        value.resize(::GetEnvironmentVariableW(L"VELQUIN_LOCK_DIR", value.data(), size));
        return Utf8FromWide(value) + "\\records";
    }
    PWSTR programData = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &programData) != S_OK) {
        ::CoTaskMemFree(programData);
        problem = "no program data folder for records";
        return {};
    }
    const std::wstring velquin = std::wstring(programData) + L"\\Velquin";
    ::CoTaskMemFree(programData);
    return Utf8FromWide(velquin) + "\\records";
}

SavedRecord SaveRecord(const std::string& directory, const std::string& name,
                       std::string_view text) {
    SavedRecord saved;
    bool missing = false;
    const std::wstring folder = ReachRecordDirectory(directory, true, missing, saved.problem);
    if (folder.empty()) {
        return saved;
    }
    // Tells apart the temporary names of saves within this process, also from several threads; the
    // process number tells them apart between processes.
    static std::atomic<unsigned> counter{0};
    const std::wstring final = folder + L"\\" + WideFromUtf8(name);
    // The leading dot makes this no record's name, so a file left behind is neither listed nor
    // counted. It lies in the same folder, so the rename never has to copy to another volume.
    const std::wstring temp = folder + L"\\." + WideFromUtf8(name) + L"." +
                              std::to_wstring(::GetCurrentProcessId()) + L"." +
                              std::to_wstring(counter++);
    const std::string path = directory + "\\" + name;
    // CREATE_NEW fails when the name exists, so another file is never overwritten.
    UniqueHandle file = Open(temp, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (!file) {
        saved.problem = Describe(path, SystemMessage(::GetLastError()));
        return saved;
    }
    DWORD written = 0;
    // The text must be written in full and flushed before the rename; otherwise the final name
    // could stand for a record cut short by a crash.
    bool ok = ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                          nullptr) != 0 &&
              written == text.size() && ::FlushFileBuffers(file.get()) != 0;
    // Closed before both the rename and the deletion of a failed file, so that neither acts on a
    // file still held open here.
    file.reset();
    // Without the flag for replacing, an existing record of the same name stays and the save
    // fails.
    ok = ok && ::MoveFileExW(temp.c_str(), final.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        saved.problem = Describe(path, SystemMessage(::GetLastError()));
        ::DeleteFileW(temp.c_str());
        return saved;
    }
    saved.path = path;
    // Done after the rename, so that the new record counts among those kept. A deletion that fails
    // does not change the result, as the record is already saved; the next save tries that file
    // again.
    for (const std::string& old : RecordsBeyondKept(RegularFiles(folder, false))) {
        ::DeleteFileW((folder + L"\\" + WideFromUtf8(old)).c_str());
    }
    return saved;
}

std::vector<StoredRecord> ListRecords(const std::string& directory, std::string& problem) {
    std::vector<StoredRecord> records;
    bool missing = false;
    const std::wstring folder = ReachRecordDirectory(directory, false, missing, problem);
    if (folder.empty()) {
        return records;
    }
    // Asks for all entries, so that a folder or link under a record's name is shown with its
    // problem instead of being passed over.
    for (const std::string& name : RecordNamesNewestFirst(RegularFiles(folder, true))) {
        records.push_back(ReadEnds(folder, name));
    }
    return records;
}

}  // namespace platform
