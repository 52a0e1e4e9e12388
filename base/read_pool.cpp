#include "base/read_pool.h"

#include <utility>

#include "base/errors.h"

namespace korvalis::sqlite {

ReadPool::Lease::Lease(Lease&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)), db_(std::move(o.db_)) {}

ReadPool::Lease::~Lease() {
  if (pool_ && db_) pool_->give_back(std::move(db_));
}

ReadPool::Lease ReadPool::take() {
  bool first = false;
  {
    std::unique_lock lock(mu_);
    if (kept_.empty() && stale_) wait_for_own(lock);
    if (!kept_.empty()) {
      Db db = std::move(kept_.back());
      kept_.pop_back();
      return Lease(this, std::move(db));
    }
    first = !std::exchange(opened_one_, true);
  }
  Db db = open_read_only(file_, true);
  if (opened_ && !first && !opened_(db)) {
    db = Db();  // another build's file: closed, and the pool's own awaited
    std::unique_lock lock(mu_);
    stale_ = true;
    wait_for_own(lock);
    Db own = std::move(kept_.back());
    kept_.pop_back();
    return Lease(this, std::move(own));
  }
  return Lease(this, std::move(db));
}

void ReadPool::wait_for_own(std::unique_lock<std::mutex>& lock) {
  if (!returned_.wait_for(lock, stale_wait_, [&] { return !kept_.empty(); })) throw UserError(stale_message_);
}

void ReadPool::give_back(Db db) {
  // What the reader set on it goes: a progress handler would outlive its argument.
  sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
  {
    std::lock_guard lock(mu_);
    kept_.push_back(std::move(db));
  }
  returned_.notify_one();
}

void ReadPool::close_idle() {
  std::vector<Db> closing;
  {
    std::lock_guard lock(mu_);
    // A pool that can open no more keeps its own for the readers that wait.
    if (!stale_) closing.swap(kept_);
  }
}

Reader::Reader(ReadPool* pool, const std::filesystem::path& file) {
  if (pool) lease_.emplace(pool->take());
  else own_ = open_read_only(file, true);
}

}  // namespace korvalis::sqlite
