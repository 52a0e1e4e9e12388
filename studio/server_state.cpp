// The pools all connections of the studio take turns from (studio/server_state.h).
#include "studio/server_state.h"

#include <algorithm>

#include "base/cpus.h"

namespace korvalis::studio {

std::ptrdiff_t search_slot_count() { return static_cast<std::ptrdiff_t>(platform::usable_cpus()); }

void SearchSlots::acquire() {
  std::unique_lock lock(mu_);
  if (free_ > 0 && waiting_.empty()) {
    --free_;
    return;
  }
  Waiter me;
  waiting_.push_back(&me);
  me.given.wait(lock, [&] { return me.turn; });
}

void SearchSlots::release() {
  std::lock_guard lock(mu_);
  if (waiting_.empty()) {
    ++free_;
    return;
  }
  // The slot goes to the first waiting, never back to the pool where a
  // newcomer could take it first.
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->turn = true;
  next->given.notify_one();
}

size_t SearchSlots::waiting() {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

std::shared_ptr<boost::asio::io_context> ContextPool::take() {
  {
    std::lock_guard lock(mu_);
    if (!kept_.empty()) {
      auto context = std::move(kept_.back());
      kept_.pop_back();
      return context;
    }
  }
  return std::make_shared<boost::asio::io_context>();
}

void ContextPool::give(std::shared_ptr<boost::asio::io_context> context) {
  std::lock_guard lock(mu_);
  if (kept_.size() < static_cast<size_t>(MAX_CONNECTIONS)) kept_.push_back(std::move(context));
}

void ContextPool::clear() {
  std::vector<std::shared_ptr<boost::asio::io_context>> gone;
  std::lock_guard lock(mu_);
  gone.swap(kept_);
}

}  // namespace korvalis::studio
