#pragma once

#include <string>

// The log of command-line runs, in the current directory; it only ever grows.
inline constexpr const char* kLogFileName = "KYV.log";

// Appends the message to "KYV.log" in the locale's character set (characters it cannot
// represent become '?', at most 1023 bytes, each "\n" stored as CR LF). Appends of all
// threads and processes are serialised by the "Mutex_Logger" lock. Never fails towards the
// caller: a log that cannot be opened simply gets nothing.
void WriteLog(std::wstring strText);
