#pragma once

#include <string>

// Runs the upgrade dialog and returns its modal result, or -1 when it cannot be shown.
// On Linux the dialog lives in its module beside the executable (dialog_loader.cpp): the
// module is loaded from there only (an absolute path, never a search), and a module that is
// missing or does not load says so on standard error and gives -1. On Windows the native
// dialog is built into the executable (dialog_loader_win32.cpp) and is called directly.
int RunDialogModule(int argc, char** argv);

// Shows the text in an error box owned by no window, before any dialog, and returns once it
// is answered: on Linux through the dialog's module, on Windows with MessageBoxW. Where no box
// can be shown (no module, no display) it returns at once; the caller has said it on standard
// error.
void ShowStartupFailure(int argc, char** argv, const std::string& text);

// Traced after the warning that a dialog could not be created: on Windows the hint that a
// dialog whose controls need the framework cannot be built without them. Elsewhere the hint
// names nothing that exists, and nothing is traced.
void TraceDialogControlsHint();
