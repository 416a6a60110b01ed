#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/bounded_read.h"
#include "platform/planted_links.h"
#include "platform/posix_fd.h"

namespace platform {

FileReadResult ReadRegularFile(const std::string& path, std::size_t maxBytes, FileBytes& bytes) {
    // A path descriptor opens nothing: the kind of the entry is known before any open.
    PathEnd end;
    switch (WalkWithoutPlantedLinks(path, end)) {
        case WalkResult::kMissing:
            return FileReadResult::kMissing;
        case WalkResult::kRefused:
            return FileReadResult::kUnreadable;
        case WalkResult::kEnd:
            break;
    }
    if (!end.entry.Valid()) {
        return FileReadResult::kMissing;
    }
    struct stat status {};
    if (::fstat(end.entry.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::size_t>(status.st_size) > maxBytes) {
        return FileReadResult::kUnreadable;
    }
    // The same file again, now for reading, whatever has become of its name meanwhile.
    const UniqueFd file(::open(DescriptorPath(end.entry.Get()).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
        return FileReadResult::kUnreadable;
    }

    // Files that report no size (those of /proc) start small and grow.
    return ReadUpToLimit(static_cast<std::size_t>(status.st_size), maxBytes, bytes,
                         [&file](char* buffer, std::size_t room) {
                             ssize_t got = 0;
                             do {
                                 got = ::read(file.Get(), buffer, room);
                             } while (got < 0 && errno == EINTR);
                             return got;
                         });
}

}  // namespace platform
