#pragma once

namespace platform {

// A write past the process's file-size limit (on POSIX `ulimit -f`, RLIMIT_FSIZE) fails as a
// write, with EFBIG, instead of ending the process by SIGXFSZ: the log and the INI file then
// apply their own rules for a failed write. Called once at start-up, before anything is
// written; Windows has no such limit.
void FailWritesPastTheFileSizeLimit();

}  // namespace platform
