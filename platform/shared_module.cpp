#include "platform/shared_module.h"

#include <dlfcn.h>

#include <string_view>

namespace platform {

void* OpenModule(const std::filesystem::path& path, std::string& why) {
    why.clear();
    if (!path.is_absolute()) {
        why = "not an absolute path";
        return nullptr;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* error = dlerror();
        std::string_view reason = error != nullptr ? error : "unknown error";
        const std::string prefix = path.string() + ": ";
        if (reason.starts_with(prefix)) {
            reason.remove_prefix(prefix.size());
        }
        why = reason;
    }
    return module;
}

void* ModuleSymbol(void* module, const char* name) {
    return dlsym(module, name);
}

}  // namespace platform
