// Windows: a named mutex (CreateMutexW, no initial owner, default security), created on
// the first Lock and kept. The system gives a mutex whose holder died to the next waiter
// (WAIT_ABANDONED), which then holds it like any other.
#include "platform/named_lock.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace platform {
namespace {

// Kernel handles fit in 32 bits on 64-bit Windows too, so the member that holds the lock
// file's descriptor elsewhere carries the mutex's handle here.
HANDLE ToHandle(int handle) {
    return LongToHandle(handle);
}

}  // namespace

NamedLock::NamedLock(std::string name) : name_(std::move(name)) {}

NamedLock::~NamedLock() {
    if (fd_ != -1) {
        ::CloseHandle(ToHandle(fd_));
    }
}

bool NamedLock::Lock() {
    threads_.lock();
    if (fd_ == -1) {
        const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, WideFromUtf8(name_).c_str());
        if (mutex != nullptr) {
            fd_ = HandleToLong(mutex);
        }
    }
    if (fd_ == -1) {
        threads_.unlock();
        return false;
    }
    const DWORD waited = ::WaitForSingleObject(ToHandle(fd_), INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        threads_.unlock();
        return false;
    }
    return true;
}

void NamedLock::Unlock() {
    ::ReleaseMutex(ToHandle(fd_));
    threads_.unlock();
}

}  // namespace platform
