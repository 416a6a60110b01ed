#include "platform/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/planted_links.h"
#include "platform/posix_fd.h"

namespace platform {

bool EntryExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool IsReadOnly(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IWUSR) == 0;
}

bool ClearReadOnly(const std::string& path) {
    // The check and the change reach the same file through one descriptor, which opens
    // nothing (no FIFO or device is ever opened) and needs no permission on the file.
    PathEnd end;
    struct stat status {};
    if (WalkWithoutPlantedLinks(path, end) != WalkResult::kEnd || !end.entry.Valid() ||
        ::fstat(end.entry.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    if ((status.st_mode & S_IWUSR) != 0) {
        return true;
    }
    return ::chmod(DescriptorPath(end.entry.Get()).c_str(), (status.st_mode & 07777) | S_IWUSR) ==
           0;
}

}  // namespace platform
