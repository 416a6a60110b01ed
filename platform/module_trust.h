#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Whether a process may load the shared module at `path` (absolute): only where no one but
// the user it runs as could have put it there or changed it.
struct ModuleTrust {
    std::filesystem::path file;  // what to load: `path` with its links resolved
    std::string distrust;        // why it may not be loaded; empty when it may
};

// A process that runs as root loads a module only when it and every directory on its way can
// be changed by root alone: the file (links resolved) is root's and no one else may write it,
// its directory is root's and neither its group nor others may write it, and every directory
// above is root's and, where others may write it, sticky. (A device library or the dialog
// module planted by another user in a shared tool directory would otherwise run as root.) A
// process of another user loads what its path names, as before.
ModuleTrust JudgeModule(const std::filesystem::path& path);

}  // namespace platform
