#pragma once

#include <mutex>
#include <string>

namespace platform {

// A lock shared by every thread and every process of the user that uses the same name,
// like a named mutex. A holder that dies releases it. Taking it may fail (no place for the
// lock); the caller then goes on without it.
class NamedLock {
  public:
    explicit NamedLock(std::string name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Waits without time limit. False when the lock could not be made; nothing is held then.
    bool Lock();
    void Unlock();

  private:
    std::string name_;
    // A flock does not separate threads that share its file, so threads queue here first.
    std::mutex threads_;
    // The lock file's descriptor; on Windows the named mutex's handle.
    int fd_ = -1;
};

}  // namespace platform
