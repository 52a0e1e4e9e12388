#include "base/pool.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace korvalis::parallel
