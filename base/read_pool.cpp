#include "base/read_pool.h"

namespace korvalis::sqlite {

ReadPool::Lease::Lease(Lease&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)), db_(std::move(o.db_)) {}

ReadPool::Lease::~Lease() {
  if (pool_ && db_) pool_->give_back(std::move(db_));
}

ReadPool::Lease ReadPool::take() {
  {
    std::lock_guard lock(mu_);
    if (!kept_.empty()) {
      Db db = std::move(kept_.back());
      kept_.pop_back();
      return Lease(this, std::move(db));
    }
  }
  return Lease(this, open_read_only(file_, true));
}

void ReadPool::give_back(Db db) {
  // What the reader set on it goes: a progress handler would outlive its argument.
  sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
  std::lock_guard lock(mu_);
  kept_.push_back(std::move(db));
}

void ReadPool::close_idle() {
  std::vector<Db> closing;
  {
    std::lock_guard lock(mu_);
    closing.swap(kept_);
  }
}

Reader::Reader(ReadPool* pool, const std::filesystem::path& file) {
  if (pool) lease_.emplace(pool->take());
  else own_ = open_read_only(file, true);
}

}  // namespace korvalis::sqlite
