/*
 * Looks up a function by name in the dialog module beside the executable and calls it with the
 * caller's arguments. Both public functions go through the same lookup, which reports a failure
 * itself, so they only have to test for null.
 */
#include "app/dialog_loader.h"

#include <cstdio>
#include <string>

#include "platform/executable_path.h"
#include "platform/shared_module.h"
#include "ui/dialog_module.h"

namespace {

// The module's entry point of that name, or null when standard error has said why not.
void* DialogModuleEntry(const char* name) {
    const std::filesystem::path path = platform::ExecutableDirectory() / kDialogModuleFileName;
    std::string why;
    void* module = platform::OpenModule(path, why);
    void* entry = nullptr;
    if (module != nullptr) {
        entry = platform::ModuleSymbol(module, name);
        if (entry == nullptr) {
            // A module that opened but lacks the symbol gets its reason here, for the shared
            // message below.
            why = std::string("it has no ") + name;
        }
    }
    if (entry == nullptr) {
        std::fprintf(stderr, "%s: cannot load the upgrade dialog %s: %s\n",
                     platform::ApplicationName().c_str(), path.c_str(), why.c_str());
    }
    // The module stays open, because the returned address points into it.
    return entry;
}

}  // namespace

int RunDialogModule(int argc, char** argv) {
    const auto entry = reinterpret_cast<DialogEntry>(DialogModuleEntry(kDialogEntryName));
    return entry != nullptr ? entry(argc, argv) : -1;
}

void ShowStartupFailure(int argc, char** argv, const std::string& text) {
    if (const auto entry = reinterpret_cast<FailureEntry>(DialogModuleEntry(kFailureEntryName))) {
        entry(argc, argv, text.c_str());
    }
}

void TraceDialogControlsHint() {}
