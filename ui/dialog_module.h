#pragma once

// The upgrade dialog is built as a module of its own (velquin-dialog.so) that the tool loads
// only when interactive mode starts, so that command-line mode needs no GUI library.
//
// The module carries only the dialog's own code. Everything else it calls (the worker, the
// reader device, the reader library table, the clock, the trace, g_pMainDlg, the image) it
// takes from the executable, which exports its symbols for that: there is exactly one copy of
// the process's state, and a module that does not match the executable fails to load
// instead of running with a second, unused copy.

// The module's file name, looked up only in the executable's own directory.
inline constexpr const char* kDialogModuleFileName = "velquin-dialog.so";

// The module's entry point: runs the dialog as RunUpgradeDialog does and returns its result.
inline constexpr const char* kDialogEntryName = "VelquinRunDialog";
extern "C" int VelquinRunDialog(int argc, char** argv);
using DialogEntry = int (*)(int argc, char** argv);

// Its entry point for a failure that keeps the dialog from starting: shows the text (UTF-8)
// in an error box and returns once it is answered, or at once without a display.
inline constexpr const char* kFailureEntryName = "VelquinShowStartupFailure";
extern "C" void VelquinShowStartupFailure(int argc, char** argv, const char* text);
using FailureEntry = void (*)(int argc, char** argv, const char* text);
