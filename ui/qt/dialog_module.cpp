/*
 * Exports two entry points with C names and default visibility, so a program loading the module
 * can find them by name; both forward to the runner.
 */
#include "ui/dialog_module.h"

#include "ui/qt/upgrade_dialog_runner.h"

extern "C" __attribute__((visibility("default"))) int VelquinRunDialog(int argc, char** argv) {
    return RunUpgradeDialog(argc, argv);
}

extern "C" __attribute__((visibility("default"))) void VelquinShowStartupFailure(int argc,
                                                                                 char** argv,
                                                                                 const char* text) {
    ShowFailureBox(argc, argv, text);
}
