#pragma once
// Tests: this process's environment variables, set and removed.

#include <stdlib.h>

#include <string>

namespace testing_environment {

#ifdef _WIN32
// _putenv_s changes the C runtime's copy and the system's, which GetEnvironmentVariableW reads.
inline void Set(const std::string& name, const std::string& value) {
    ::_putenv_s(name.c_str(), value.c_str());
}
inline void Unset(const std::string& name) {
    ::_putenv_s(name.c_str(), "");
}
#else
inline void Set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}
inline void Unset(const std::string& name) {
    ::unsetenv(name.c_str());
}
#endif

}  // namespace testing_environment
