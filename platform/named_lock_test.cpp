#include "platform/named_lock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// Threads taking the lock, through one shared object or objects of their own, never overlap.
TEST(NamedLock, SerialisesThreads) {
    for (const bool shared : {true, false}) {
        const std::string name = UniqueName("threads");
        platform::NamedLock common(name);
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                platform::NamedLock own(name);
                platform::NamedLock& lock = shared ? common : own;
                for (int i = 0; i < 200; ++i) {
                    ASSERT_TRUE(lock.Lock());
                    if (inside.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                    lock.Unlock();
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_FALSE(overlapped) << (shared ? "shared object" : "own objects");
    }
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

}  // namespace
