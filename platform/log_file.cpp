#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crlf_text.h"
#include "platform/planted_links.h"
#include "platform/posix_fd.h"

// A log in a shared directory such as /tmp must not become a way to append to any file for
// whoever plants a symbolic link there before a privileged run: every link on the way is
// checked (planted_links.h). Only a regular file is ever opened: a device or a FIFO under the
// name, or at a link's end, is seen for what it is through a path descriptor, which opens
// nothing, and is refused.

namespace platform {
namespace {

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC;
// A log that appears between the look and the creation is looked at again, a few times.
constexpr int kCreateTries = 3;

UniqueFd OpenForAppend(const std::string& path) {
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        PathEnd end;
        if (WalkWithoutPlantedLinks(path, end) != WalkResult::kEnd) {
            return {};
        }
        if (!end.entry.Valid()) {
            UniqueFd created(::openat(end.directory.Get(), end.name.c_str(),
                                      kAppendFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
            if (created.Valid() || errno != EEXIST) {
                return created;
            }
            continue;
        }
        struct stat status {};
        if (::fstat(end.entry.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return {};
        }
        // The very file that was looked at, whatever has become of its name meanwhile.
        return UniqueFd(::open(DescriptorPath(end.entry.Get()).c_str(), kAppendFlags));
    }
    return {};
}

// One write of the whole entry. When the file system takes only a part of it (it is full,
// or the file reached its size limit), that part is cut off again: a cut entry without its
// line end would run into the next run's entry.
bool AppendWhole(int file, std::string_view entry) {
    ssize_t written = 0;
    do {
        written = ::write(file, entry.data(), entry.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(entry.size())) {
        return true;
    }
    if (written > 0) {
        // Appending leaves the offset at the end of what was written.
        const off_t after = ::lseek(file, 0, SEEK_CUR);
        if (after >= written) {
            [[maybe_unused]] const int cut = ::ftruncate(file, after - written);
        }
    }
    return false;
}

}  // namespace

bool AppendToLogFile(const std::string& path, std::string_view text) {
    if (path.empty()) {
        return false;
    }
    const UniqueFd file = OpenForAppend(path);
    return file.Valid() && AppendWhole(file.Get(), WithCrLf(text));
}

}  // namespace platform
