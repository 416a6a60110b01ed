#include "app/dialog_loader.h"

#include <cstdio>
#include <string>

#include "platform/executable_path.h"
#include "platform/shared_module.h"
#include "ui/dialog_module.h"

int RunDialogModule(int argc, char** argv) {
    const std::filesystem::path path = platform::ExecutableDirectory() / kDialogModuleFileName;
    std::string why;
    void* module = platform::OpenModule(path, why);
    DialogEntry entry = nullptr;
    if (module != nullptr) {
        entry = reinterpret_cast<DialogEntry>(platform::ModuleSymbol(module, kDialogEntryName));
        if (entry == nullptr) {
            why = std::string("it has no ") + kDialogEntryName;
        }
    }
    if (entry == nullptr) {
        std::fprintf(stderr, "%s: cannot load the upgrade dialog %s: %s\n",
                     platform::ApplicationName().c_str(), path.c_str(), why.c_str());
        return -1;
    }
    return entry(argc, argv);
}

void TraceDialogControlsHint() {}
