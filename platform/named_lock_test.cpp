#include "platform/named_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

std::string UniqueName(const char* what) {
    return std::string("velquin-test-") + what + "-" + std::to_string(::getpid());
}

// Another process holding the lock blocks us until it dies, and its death releases it.
TEST(NamedLock, HolderProcessBlocksUntilItDies) {
    const std::string name = UniqueName("process");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        platform::NamedLock lock(name);
        if (!lock.Lock()) {
            ::_exit(1);
        }
        const char byte = 1;
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], &byte, 1);
        for (;;) {
            ::pause();
        }
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    platform::NamedLock lock(name);
    auto taken = std::async(std::launch::async, [&lock] {
        const bool locked = lock.Lock();
        if (locked) {
            lock.Unlock();
        }
        return locked;
    });
    EXPECT_EQ(taken.wait_for(300ms), std::future_status::timeout);
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ASSERT_EQ(taken.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(taken.get());
    ::close(ready[0]);
    ::close(ready[1]);
}

// Runs the check in a child process whose lock directory lies under `temp`, so the
// environment of this process stays as it is. Returns the child's exit code.
int InChildWithTempDir(const std::string& temp, const std::function<bool()>& check) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", temp.c_str(), 1);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lock lives in a directory of our own: one that someone else planted under the
// expected name, a shared one or a link is never used.
TEST(NamedLock, UsesOnlyAPrivateDirectoryOfItsOwn) {
    char pattern[] = "/tmp/velquin-lock-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path temp = pattern;
    const std::filesystem::path expected = temp / ("velquin-" + std::to_string(::geteuid()));
    const auto lockTaken = [] {
        platform::NamedLock lock("velquin-test");
        const bool locked = lock.Lock();
        if (locked) {
            lock.Unlock();
        }
        return locked;
    };

    // Made private when missing.
    EXPECT_EQ(InChildWithTempDir(temp, lockTaken), 0);
    struct stat info {};
    ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::filesystem::remove_all(expected);

    // Writable by others.
    ASSERT_EQ(::mkdir(expected.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(expected.c_str(), 0777), 0);
    EXPECT_EQ(InChildWithTempDir(temp, lockTaken), 1);
    std::filesystem::remove_all(expected);

    // Owned by someone else.
    ASSERT_EQ(::mkdir(expected.c_str(), 0700), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(expected.c_str(), 65534, 65534), 0);
        EXPECT_EQ(InChildWithTempDir(temp, lockTaken), 1);
    }
    std::filesystem::remove_all(expected);

    // A link to a directory that would otherwise do.
    const std::filesystem::path elsewhere = temp / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    std::filesystem::create_directory_symlink(elsewhere, expected);
    EXPECT_EQ(InChildWithTempDir(temp, lockTaken), 1);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

    std::filesystem::remove_all(temp);
}

}  // namespace
