// The pools all connections of the studio take turns from (studio/server_state.h).
#include "studio/server_state.h"

#include <algorithm>

#include "base/cpus.h"

namespace korvalis::studio {

std::ptrdiff_t search_slot_count() { return static_cast<std::ptrdiff_t>(platform::usable_cpus()); }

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
