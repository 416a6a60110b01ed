// What follows from the executable's path, the same on every platform.
#include "platform/executable_path.h"

namespace platform {

std::filesystem::path ExecutableDirectory() {
    return ExecutablePath().parent_path();
}

std::string ApplicationName() {
    return ExecutablePath().stem().string();
}

}  // namespace platform
