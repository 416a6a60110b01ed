/*
 * Exercises the queue from a single thread for order, quit handling and the non-waiting take, then
 * with four posting threads and one consumer. In the single-threaded tests each Get finds a
 * message already posted, because no other thread could end its wait.
 */
#include "platform/thread_message_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using platform::kQuitMessage;
using platform::ThreadMessage;
using platform::ThreadMessageQueue;

TEST(ThreadMessageQueue, DeliversInPostedOrderAndQuitEndsAfterEarlierMessages) {
    ThreadMessageQueue queue;
    queue.Post(1029, 0, 0);
    queue.Post(1025, 7, -3);
    queue.Post(kQuitMessage, 0, 0);
    queue.Post(1030, 0, 0);  // behind the quit: never reached by the loop

    std::vector<unsigned> handled;
    ThreadMessage message;
    while (queue.Get(message)) {
        handled.push_back(message.message);
        if (message.message == 1025) {
            EXPECT_EQ(message.wParam, 7u);
            EXPECT_EQ(message.lParam, -3);
        }
    }
    EXPECT_EQ(message.message, kQuitMessage);
    EXPECT_EQ(handled, (std::vector<unsigned>{1029, 1025}));
    // Get removed the quit message as well, so of the four posts only 1030 is left.
    ASSERT_EQ(queue.Size(), 1u);
    EXPECT_EQ(queue.Pending().front().message, 1030u);
}

TEST(ThreadMessageQueue, TryGetNeverWaits) {
    ThreadMessageQueue queue;
    EXPECT_FALSE(queue.TryGet().has_value());
    queue.Post(1028, 20, 0);
    auto message = queue.TryGet();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->message, 1028u);
    EXPECT_EQ(message->wParam, 20u);
    EXPECT_FALSE(queue.TryGet().has_value());
}

// Several posting threads: each one's messages arrive in its own order, none is lost, and
// the loop blocks until the quit message arrives last.
TEST(ThreadMessageQueue, ConcurrentPostersKeepTheirOwnOrder) {
    ThreadMessageQueue queue;
    constexpr int kPosters = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<std::uintptr_t>> seen(kPosters);

    // Until loop.join() only this thread touches seen, so the vectors need no lock.
    std::thread loop([&] {
        ThreadMessage message;
        while (queue.Get(message)) {
            // Codes run from 2000 to 2003, so 2003 lands in seen[3]; wParam carries the poster's
            // counter.
            seen[message.message - 2000].push_back(message.wParam);
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        // p is captured by value, because the loop changes it while the threads run.
        posters.emplace_back([&queue, p] {
            for (int i = 0; i < kEach; ++i) {
                queue.Post(2000 + p, static_cast<std::uintptr_t>(i), 0);
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // Posted only after every poster is joined, so all 8000 messages are ahead of it; an earlier
    // quit could end the loop with messages still queued.
    queue.Post(kQuitMessage, 0, 0);
    loop.join();

    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kEach)) << "poster " << p;
        // With the size already checked, equality at each index proves both the order and that
        // nothing is missing or doubled.
        for (int i = 0; i < kEach; ++i) {
            ASSERT_EQ(seen[p][i], static_cast<std::uintptr_t>(i)) << "poster " << p;
        }
    }
}
