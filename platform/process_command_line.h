#pragma once

#include <string>

namespace platform {

// The command line after the program name, as the run mode examines it (before trimming).
// POSIX: the arguments (argv[1] on) converted from the locale's character set, each byte
// that is no character of it standing for U+FFFD, joined with single spaces. Windows: the
// process's own command line (GetCommandLineW) from where Windows ends the program name,
// the white space after it skipped, so quotes and spacing stay as typed; argc and argv are
// not used there.
std::wstring CommandLineAfterProgramName(int argc, char** argv);

}  // namespace platform
