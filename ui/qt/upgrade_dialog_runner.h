#pragma once

// Runs the upgrade dialog modally: creates the application object, the dialog, makes it
// the main dialog for progress reports, runs it, and tears everything down again. Returns
// the modal result, or -1 when the dialog cannot be created (no display to show it on;
// then standard error says so).
int RunUpgradeDialog(int argc, char** argv);

// Shows the text (UTF-8) in an error box owned by no window, under the tool's name, and
// returns once it is answered; without a display it returns at once.
void ShowFailureBox(int argc, char** argv, const char* text);
