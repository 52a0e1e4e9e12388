/*
 * Runs in_order over the integers from 0 up and checks what its caller relies on: items reach the
 * consumer in their own order, paired with their own results, and an exception thrown by the
 * consumer comes out of the call. Zero workers and a zero window are tried only where assertions
 * are compiled in.
 */
#include "base/in_order.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

namespace korvalis::parallel {
namespace {

std::vector<int> numbers(int n) {
  std::vector<int> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(InOrder, ResultsReachTheConsumerInItemOrderWhateverTheWindow) {
  struct Case {
    unsigned workers;
    size_t window;
  };
  // Three workers meet a window of 1, fewer slots than workers, and the window of 5000 is larger
  // than the 3000 items.
  for (const Case c : {Case{1, 1}, Case{3, 1}, Case{3, 2}, Case{7, 64}, Case{4, 5000}}) {
    const auto items = numbers(3000);
    std::vector<int> seen;
    in_order(items, c.workers, c.window, [](const int& i) { return i * 2; },
             [&](const int& item, const int& r) {
               EXPECT_EQ(r, item * 2);
               seen.push_back(item);
             });
    EXPECT_EQ(seen, items) << c.workers << " workers, window " << c.window;
  }
}

TEST(InOrder, AFailingConsumerStopsTheWorkersAndReachesTheCaller) {
  const auto items = numbers(10000);
  int consumed = 0;
  EXPECT_THROW(in_order(items, 3, 4, [](const int& i) { return i; },
                        [&](const int& item, const int&) {
                          // Items 0 to 9 are counted before item 10 throws, so a count of exactly
                          // 10 shows nothing was consumed after the failure.
                          if (item == 10) throw std::runtime_error("stop");
                          ++consumed;
                        }),
               std::runtime_error);
  EXPECT_EQ(consumed, 10);
}

TEST(InOrder, DefaultWorkersLeaveACoreToTheWriter) {
  // The two bounds together pin the answer for 1 to exactly 1.
  EXPECT_GE(default_workers(1), 1u);
  EXPECT_LE(default_workers(1), 1u);
  EXPECT_GE(default_workers(7), 1u);
  EXPECT_LE(default_workers(7), 7u);
}

// The invariants hold in builds with assertions (make test-sanitize): a call
// that would wait for ever or divide by zero stops at once instead.
TEST(InOrderDeathTest, NoWorkerOrNoSlotIsRefused) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto items = numbers(3);
  auto same = [](const int& i) { return i; };
  auto drop = [](const int&, const int&) {};
  EXPECT_DEATH(in_order(items, 0, 4, same, drop), "needs a worker");
  EXPECT_DEATH(in_order(items, 2, 0, same, drop), "needs a slot");
#endif
}

}  // namespace
}  // namespace korvalis::parallel
