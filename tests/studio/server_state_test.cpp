#include "studio/server_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace korvalis::studio {
namespace {

// Under a crowd the turns go in the order they were asked for: each search
// that comes waits behind those that came before it.
TEST(SearchSlots, TurnsGoInTheOrderAskedFor) {
  for (const std::ptrdiff_t slots : {1, 2}) {
    SearchSlots turns(slots);
    for (std::ptrdiff_t k = 0; k < slots; ++k) turns.acquire();  // every slot taken
    std::mutex mu;
    std::vector<int> served;
    std::vector<std::jthread> crowd;
    for (int i = 0; i < 6; ++i) {
      crowd.emplace_back([&, i] {
        const SearchTurn turn(turns);
        std::lock_guard lock(mu);
        served.push_back(i);
      });
      while (turns.waiting() != static_cast<size_t>(i + 1)) std::this_thread::yield();
    }
    // One slot given back: the crowd goes through it one by one, first come first.
    turns.release();
    crowd.clear();
    EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5})) << slots;
    EXPECT_EQ(turns.waiting(), 0u);
    for (std::ptrdiff_t k = 1; k < slots; ++k) turns.release();
  }
}

}  // namespace
}  // namespace korvalis::studio
