#pragma once

#include <string>

// The log of command-line runs, in the current directory; it only ever grows.
inline constexpr const char* kLogFileName = "KYV.log";

// Appends the message to "KYV.log" in the locale's character set, on Windows the ANSI code
// page (characters it cannot represent become '?', or the code page's default character;
// at most 1023 bytes, in whole characters; each "\n" stored as CR LF). Appends of all
// threads and processes are serialised by the "Mutex_Logger" lock. Never fails towards the
// caller: a log that cannot be opened simply gets nothing.
void WriteLog(std::wstring strText);
