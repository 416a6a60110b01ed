#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Loads the shared module at `path`, binding every symbol at once, and keeps it loaded for
// the rest of the process. Only an absolute path is taken: a bare name would be searched
// for along the loader's paths. Null when it cannot be loaded; `why` then holds the
// loader's reason (without the path when the reason starts with it).
void* OpenModule(const std::filesystem::path& path, std::string& why);

// The address of a symbol that the module exports, or null.
void* ModuleSymbol(void* module, const char* name);

}  // namespace platform
