#pragma once

#include <string>

// The log of command-line runs, in the current directory; it only ever grows.
inline constexpr const char* kLogFileName = "KYV.log";

// Appends the message to "KYV.log" in the locale's character set, on Windows the ANSI code
// page (characters it cannot represent become '?', or the code page's default character;
// at most 1023 bytes, in whole characters; each "\n" stored as CR LF; a longer message is
// cut, keeping its final "\n"). Appends of all threads and processes are serialised by the
// "Mutex_Logger" lock. Never fails towards the caller: a log that cannot be opened, or that
// is not a regular file, simply gets nothing (see platform::AppendToLogFile).
void WriteLog(std::wstring strText);

// The text with every C0 control character other than tab, and DEL, replaced by '?'. Text
// from outside (an argument) that goes into a log entry this way can neither start a line of
// its own nor send control sequences to whoever views the log in a terminal.
std::wstring LoggableText(std::wstring text);
