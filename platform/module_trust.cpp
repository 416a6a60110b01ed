/*
 * Judges a module by its resolved path: the file's owner, then its mode, then its directories,
 * reporting the first check that fails.
 */
#include "platform/module_trust.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/private_directory.h"

namespace platform {

ModuleTrust JudgeModule(const std::filesystem::path& path) {
    if (::geteuid() != 0) {
        return {path, {}};
    }
    // realpath allocates its result with malloc, hence free as the deleter.
    const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr),
                                                            &::free);
    if (!resolved) {
        // Worded as the loader would say it.
        return {path, std::string("cannot open shared object file: ") + std::strerror(errno)};
    }
    ModuleTrust trust{resolved.get(), {}};
    struct stat info {};
    if (::lstat(trust.file.c_str(), &info) != 0) {
        trust.distrust = std::strerror(errno);
    } else if (info.st_uid != 0) {
        trust.distrust = "not loaded by root: it belongs to user " + std::to_string(info.st_uid);
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Either write bit is enough: 0664 and 0666 end here, while 0755 goes on to the
        // directories.
        trust.distrust = "not loaded by root: users other than root may write it";
    } else if (!IsRootOnlyDirectory(trust.file.parent_path().string())) {
        // Whoever can write a directory can replace a file they cannot write, so the file's own
        // mode does not settle it.
        trust.distrust = "not loaded by root: users other than root may change " +
                         trust.file.parent_path().string() + " or a directory above it";
    }
    return trust;
}

}  // namespace platform
