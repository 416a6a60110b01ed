#include "platform/lock_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_directory.h"

namespace platform {
namespace {

// The machine's lock directory, made by root when missing; empty, with the reason, when it
// is not root's alone.
std::string MachineLockDirectory(const std::string& directory, std::string& problem) {
    if (::geteuid() == 0 && ::mkdir(directory.c_str(), 0755) == 0) {
        ::chmod(directory.c_str(), 0755);  // whatever the umask: the group must reach the file
    }
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        problem = directory + ": " + std::strerror(errno) + " (a run as root makes it)";
        return {};
    }
    if (!IsRootOnlyDirectory(directory)) {
        problem = directory + ": not a directory that only root may change";
        return {};
    }
    return directory;
}

}  // namespace

std::string ChooseLockDirectory(const char* override, const std::string& machineDirectory,
                                std::string& problem) {
    if (override != nullptr && override[0] == '/' && IsPrivateDirectory(override)) {
        return override;
    }
    return MachineLockDirectory(machineDirectory, problem);
}

}  // namespace platform
