#include "platform/file_attributes.h"

#include <sys/stat.h>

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
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    if ((status.st_mode & S_IWUSR) != 0) {
        return true;
    }
    return ::chmod(path.c_str(), (status.st_mode & 07777) | S_IWUSR) == 0;
}

}  // namespace platform
