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
    const std::filesystem::path holder = platform::ExecutableDirectory() / "named_lock_holder.exe";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::wstring commandLine =
        L"\"" + holder.wstring() + L"\" " + std::wstring(name.begin(), name.end());
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(holder.wstring().c_str(), commandLine.data(), nullptr, nullptr,
                                 TRUE, 0, nullptr, nullptr, &startup, &process));
    ::CloseHandle(writeEnd);
    char said[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(::ReadFile(readEnd, said, 4, &got, nullptr));
    ASSERT_EQ(std::string(said, got), "held");

    platform::NamedLock lock(name);
    auto taken = std::async(std::launch::async, [&lock] {
        const bool locked = lock.Lock();
        if (locked) {
            lock.Unlock();
        }
        return locked;
    });
    EXPECT_EQ(taken.wait_for(300ms), std::future_status::timeout);
    ::TerminateProcess(process.hProcess, 9);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ASSERT_EQ(taken.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(taken.get());
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(readEnd);
}

}  // namespace
