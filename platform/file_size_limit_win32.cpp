// Windows limits no file's size per process: nothing to prepare.
#include "platform/file_size_limit.h"

namespace platform {

void FailWritesPastTheFileSizeLimit() {}

}  // namespace platform
