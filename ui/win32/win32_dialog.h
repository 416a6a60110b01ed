#pragma once

// The native Windows upgrade dialog, built into velquin.exe (target velquin_win32_dialog):
// runs it modally, as RunUpgradeDialog does on Linux, and returns its modal result, -1 when
// the dialog could not be created.
int RunWin32Dialog(int argc, char** argv);
