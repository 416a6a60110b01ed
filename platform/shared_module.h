#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Loads the shared module at `path`, binding every symbol at once, and keeps it loaded for
// the rest of the process. Only an absolute path is taken: a bare name would be searched
// for along the loader's paths. A process running as root loads only a module that no one
// else could have planted or changed (module_trust.h on POSIX). Null when it is not loaded;
// `why` then holds the reason (the loader's without the path when it starts with it).
void* OpenModule(const std::filesystem::path& path, std::string& why);

// The address of a symbol that the module exports, or null.
void* ModuleSymbol(void* module, const char* name);

}  // namespace platform
