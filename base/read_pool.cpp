#include "base/read_pool.h"

namespace korvalis::sqlite {

ReadPool::Lease::Lease(Lease&& o) noexcept
    : pool_(std::exchange(o.pool_, nullptr)), db_(std::move(o.db_)), stamp_(std::move(o.stamp_)) {}

ReadPool::Lease::~Lease() {
  if (pool_ && db_) pool_->give_back(std::move(db_), stamp_);
}

ReadPool::Lease ReadPool::take() { return take(files::stamp_of(file_)); }

ReadPool::Lease ReadPool::take(const std::optional<files::FileStamp>& now) {
  {
    std::lock_guard lock(mu_);
    if (now != stamp_) {
      kept_.clear();
      stamp_ = now;
    }
    if (now && !kept_.empty()) {
      Db db = std::move(kept_.back());
      kept_.pop_back();
      return Lease(this, std::move(db), now);
    }
  }
  return Lease(this, open_read_only(file_, true), now);
}

void ReadPool::give_back(Db db, const std::optional<files::FileStamp>& stamp) {
#ifdef _WIN32
  // A file held open there cannot be replaced: a rebuild's swap would wait
  // on a busy studio. Closed with the lease, as before there was a pool.
  (void)stamp;
  return;
#else
  // What the reader set on it goes: a progress handler would outlive its argument.
  sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
  std::lock_guard lock(mu_);
  if (stamp && stamp == stamp_) kept_.push_back(std::move(db));
#endif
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
