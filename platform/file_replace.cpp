#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/planted_links.h"
#include "platform/posix_fd.h"
#include "platform/write_all.h"

// The new file is made and renamed within the directory that the walk of the path ended in,
// through its descriptor: a link planted under the name meanwhile is replaced, never followed.

namespace platform {
namespace {

constexpr int kTempTries = 100;

mode_t CurrentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A new, empty file beside `name` in the directory, only for this process; its name is in
// `temp`. An entry that is there already under a name tried is skipped, never written through.
UniqueFd CreateTemporary(int directory, const std::string& name, std::string& temp) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < kTempTries; ++attempt) {
        temp = name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        UniqueFd file(::openat(directory, temp.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.Valid() || errno != EEXIST) {
            return file;
        }
    }
    return {};
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::string_view bytes) {
    PathEnd end;
    if (path.empty() || WalkWithoutPlantedLinks(path, end) != WalkResult::kEnd) {
        return false;
    }
    struct stat old {};
    const bool exists = end.entry.Valid();
    if (exists && (::fstat(end.entry.Get(), &old) != 0 || !S_ISREG(old.st_mode))) {
        return false;
    }
    std::string temp;
    UniqueFd file = CreateTemporary(end.directory.Get(), end.name, temp);
    if (!file.Valid()) {
        return false;
    }
    const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    bool ok = WriteAll(file.Get(), bytes);
    if (ok && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Only a privileged process can hand the file back to its owner; failing is fine.
        [[maybe_unused]] int ignored = ::fchown(file.Get(), old.st_uid, old.st_gid);
    }
    ok = ok && ::fchmod(file.Get(), mode) == 0;
    ok = ok && ::fsync(file.Get()) == 0;
    ok = (::close(file.Release()) == 0) && ok;
    ok = ok &&
         ::renameat(end.directory.Get(), temp.c_str(), end.directory.Get(), end.name.c_str()) == 0;
    if (!ok) {
        ::unlinkat(end.directory.Get(), temp.c_str(), 0);
    }
    return ok;
}

}  // namespace platform
