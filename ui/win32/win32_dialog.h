#pragma once

// The native Windows upgrade dialog, built into velquin.exe (target velquin_win32_dialog),
// run as RunUpgradeDialog runs the Qt one on Linux: initialises the common controls, creates
// the dialog, makes it the main dialog for progress reports, runs it modally until it is
// closed and tears it down again (its worker has ended by then). Returns the modal result,
// or -1 when the dialog could not be created. The arguments are not used.
int RunWin32Dialog(int argc, char** argv);
