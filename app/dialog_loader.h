#pragma once

// Runs the upgrade dialog and returns its modal result, or -1 when it cannot be shown.
// Here the dialog lives in its module beside the executable: the module is loaded from
// there only (an absolute path, never a search), and a module that is missing or does not
// load says so on standard error and gives -1. A build with the dialog inside the
// executable calls it directly instead.
int RunDialogModule(int argc, char** argv);
