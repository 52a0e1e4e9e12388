#include "base/pool.h"
#include "base/thread_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>
#include <mutex>
#include <condition_variable>
#include <set>
#include <stdexcept>
#include <thread>

namespace korvalis::parallel {
namespace {

// Every part runs once, whatever the pool's size, with many callers at once;
// no thread beyond the pool's and the callers' own runs a part.
TEST(Pool, RunsEveryPartOnceOnItsOwnThreads) {
  for (unsigned threads : {0u, 1u, 3u}) {
    Pool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    std::mutex mu;
    std::set<std::thread::id> seen;
    std::vector<std::thread> callers;
    std::vector<std::vector<std::atomic<int>>> runs(8);
    for (auto& r : runs) r = std::vector<std::atomic<int>>(20);
    for (size_t c = 0; c < runs.size(); ++c) {
      callers.emplace_back([&, c] {
        pool.run(20, [&](size_t p) {
          runs[c][p].fetch_add(1);
          std::lock_guard lock(mu);
          seen.insert(std::this_thread::get_id());
        });
      });
    }
    for (auto& t : callers) t.join();
    for (const auto& r : runs)
      for (const auto& n : r) EXPECT_EQ(n.load(), 1) << threads;
    EXPECT_LE(seen.size(), threads + callers.size()) << threads;
  }
}

TEST(Pool, AFailingPartReachesTheCallerAfterTheOthers) {
  Pool pool(2);
  std::atomic<int> ended{0};
  EXPECT_THROW(pool.run(6,
                        [&](size_t p) {
                          if (p == 2) throw std::runtime_error("часть 2");
                          ended.fetch_add(1);
                        }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 5);
  // The pool goes on serving.
  std::atomic<int> again{0};
  pool.run(4, [&](size_t) { again.fetch_add(1); });
  EXPECT_EQ(again.load(), 4);
}

// A task after another one has ended runs on the thread that ran it; tasks
// running at once each have a thread of their own, and every task runs.
TEST(ThreadCache, KeptThreadsServeTheNextTasksAndBusyOnesAreNotWaitedFor) {
  ThreadCache threads(std::chrono::seconds(5), 8);
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::thread::id> ran;
  auto record = [&] {
    std::lock_guard lock(mu);
    ran.push_back(std::this_thread::get_id());
    changed.notify_all();
  };
  auto wait_for = [&](size_t n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return ran.size() >= n; });
  };
  for (size_t k = 1; k <= 3; ++k) {
    threads.run(record);
    ASSERT_TRUE(wait_for(k));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // back to waiting
  }
  EXPECT_EQ(std::set<std::thread::id>(ran.begin(), ran.end()).size(), 1u);

  // Eight at once, none ending before all have started.
  std::atomic<int> started = 0;
  std::atomic<bool> go = false;
  for (int k = 0; k < 8; ++k) {
    threads.run([&] {
      ++started;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      record();
    });
  }
  for (int spin = 0; spin < 10000 && started < 8; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(started.load(), 8);
  go = true;
  ASSERT_TRUE(wait_for(11));
  EXPECT_EQ(std::set<std::thread::id>(ran.begin() + 3, ran.end()).size(), 8u);
}

// Past the most threads a task waits for a thread that ends its own.
TEST(ThreadCache, NoMoreThreadsThanTheMost) {
  ThreadCache threads(std::chrono::seconds(5), 2);
  std::atomic<int> started = 0, ended = 0;
  std::atomic<bool> go = false;
  for (int k = 0; k < 3; ++k) {
    threads.run([&] {
      ++started;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ended;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(started.load(), 2);
  go = true;
  for (int spin = 0; spin < 10000 && ended < 3; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ended.load(), 3);
}

// Threads that waited their time out end; the next tasks get threads again,
// as many as run at once.
TEST(ThreadCache, AfterTheIdleThreadsEndedTasksStillRunTogether) {
  ThreadCache threads(std::chrono::milliseconds(20), 2);
  std::atomic<int> ended = 0;
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> started = 0;
    for (int k = 0; k < 2; ++k) {
      threads.run([&] {
        ++started;
        // Each of the two waits for the other: both need a thread at once.
        for (int spin = 0; spin < 10000 && started < 2; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ended;
      });
    }
    for (int spin = 0; spin < 10000 && ended < 2 * (round + 1); ++spin)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(started.load(), 2) << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past the idle time
  }
  EXPECT_EQ(ended.load(), 6);
}

}  // namespace
}  // namespace korvalis::parallel
