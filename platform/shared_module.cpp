/*
 * Loads a module through dlopen once its path is absolute and JudgeModule has no objection; each
 * refusal leaves its reason in `why`.
 */
#include "platform/shared_module.h"

#include <dlfcn.h>

#include <string_view>

#include "platform/module_trust.h"

namespace platform {

void* OpenModule(const std::filesystem::path& path, std::string& why) {
    why.clear();
    if (!path.is_absolute()) {
        why = "not an absolute path";
        return nullptr;
    }
    const ModuleTrust trust = JudgeModule(path);
    if (!trust.distrust.empty()) {
        why = trust.distrust;
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void* module = dlopen(trust.file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* error = dlerror();
        std::string_view reason = error != nullptr ? error : "unknown error";
        // The loader may name either path: "/lib/a.so: invalid ELF header" becomes "invalid ELF
        // header".
        for (const std::filesystem::path& named : {path, trust.file}) {
            if (const std::string prefix = named.string() + ": "; reason.starts_with(prefix)) {
                reason.remove_prefix(prefix.size());
                break;
            }
        }
        why = reason;
    }
    return module;
}

void* ModuleSymbol(void* module, const char* name) {
    return dlsym(module, name);
}

}  // namespace platform
