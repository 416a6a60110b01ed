// The named lock on Windows is a named mutex: threads and processes queue on it, and a
// holder that dies hands it on.
#include "platform/named_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/executable_path.h"
#include "platform/testing/process_win32.h"

namespace {

using namespace std::chrono_literals;

std::string UniqueName(const char* what) {
    return std::string("velquin-test-") + what + "-" + std::to_string(::GetCurrentProcessId());
}

TEST(NamedLock, IsTheSystemsNamedMutex) {
    const std::string name = UniqueName("mutex");
    platform::NamedLock lock(name);
    ASSERT_TRUE(lock.Lock());
    const HANDLE mutex =
        ::OpenMutexW(SYNCHRONIZE, FALSE, std::wstring(name.begin(), name.end()).c_str());
    ASSERT_NE(mutex, nullptr) << "a mutex of that name exists";
    auto other =
        std::async(std::launch::async, [mutex] { return ::WaitForSingleObject(mutex, 0); });
    EXPECT_EQ(other.get(), static_cast<DWORD>(WAIT_TIMEOUT)) << "held by us";
    lock.Unlock();
    ::CloseHandle(mutex);
}

// Another process holding the lock blocks us until it dies, and its death releases it.
TEST(NamedLock, HolderProcessBlocksUntilItDies) {
    const std::string name = UniqueName("process");
    testing_process::HolderProcess holder(platform::ExecutableDirectory() / "lock_holder.exe",
                                          L"named " + std::wstring(name.begin(), name.end()));
    ASSERT_TRUE(holder.Holding());

    platform::NamedLock lock(name);
    auto taken = std::async(std::launch::async, [&lock] {
        const bool locked = lock.Lock();
        if (locked) {
            lock.Unlock();
        }
        return locked;
    });
    EXPECT_EQ(taken.wait_for(300ms), std::future_status::timeout);
    holder.End();
    ASSERT_EQ(taken.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(taken.get());
}

}  // namespace
