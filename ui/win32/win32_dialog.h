#pragma once

// Runs the native upgrade dialog modally: initialises the common controls, creates the
// dialog, makes it the main dialog for progress reports, runs it until it is closed and
// tears it down again (its worker has ended by then). Returns the modal result, or -1 when
// the dialog could not be created. The arguments are not used.
int RunWin32Dialog(int argc, char** argv);
