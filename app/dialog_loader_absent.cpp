// A build without any upgrade dialog: interactive mode says so and ends.
#include "app/dialog_loader.h"

#include <cstdio>

#include "platform/executable_path.h"

int RunDialogModule(int, char**) {
    std::fprintf(stderr, "%s: this build has no upgrade dialog; run it with -h for help\n",
                 platform::ApplicationName().c_str());
    return -1;
}

void TraceDialogControlsHint() {}

void ShowStartupFailure(int, char**, const std::string&) {}
