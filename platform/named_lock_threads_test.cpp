// The named lock between the threads of one process, on every platform.
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/named_lock.h"

namespace {

// Threads taking the lock, through one shared object or objects of their own, never overlap.
TEST(NamedLock, SerialisesThreads) {
    for (const bool shared : {true, false}) {
        const std::string name = "velquin-test-threads-" + std::to_string(std::random_device()());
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

}  // namespace
