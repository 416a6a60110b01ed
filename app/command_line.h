#pragma once

#include <memory>
#include <string>

// Command-line mode: logs the command line, takes the console, acts on the first argument
// only and leaves the exit code in g_nRetCode. Always returns 0. strCmdLine is trimmed and
// not empty, as start-up passes it.
int RunCommandLine(std::wstring strCmdLine);

// The maximal runs of characters other than chSep, in order; no empty tokens. The count
// goes to *pnCount; null when there is no token.
std::unique_ptr<std::wstring[]> SplitString(std::wstring str, wchar_t chSep, int* pnCount);
