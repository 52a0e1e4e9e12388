#pragma once
// Read-only connections to one database file kept between requests: a
// search takes several, and opening them anew each time cost more than the
// search itself (the file mapped and its pages faulted in, then unmapped).
// A connection is handed to one reader at a time and comes back when the
// lease ends. The pool does not look at the file: it belongs to one
// generation of it (explore/databases.h), which goes, with its pool, once a
// rebuild swapped a new file in and its last reader is done. A server
// closes the idle ones when a load has passed, so their mappings go too.
//
//   sqlite::ReadPool pool(data / "index.sqlite3");
//   {
//     auto lease = pool.take();     // kept or new, mapped
//     lease->prepare("...");
//   }                               // kept again

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite.h"

namespace korvalis::sqlite {

class ReadPool {
 public:
  // `opened` is called on each connection the pool opens after its first
  // (a new one while the kept ones are all in use), once its file is open.
  // It answers false when the connection reads another file than the
  // pool's (a rebuild swapped a new one in under the name): the pool then
  // opens no more and a reader waits, at most `stale_wait`, for one of the
  // pool's own to come back; past that take() throws UserError
  // `stale_message`. It may also refuse a connection by throwing: then the
  // connection is closed and the exception goes to the caller of take().
  explicit ReadPool(std::filesystem::path file, std::function<bool(Db&)> opened = {},
                    std::chrono::milliseconds stale_wait = std::chrono::milliseconds(0),
                    std::string stale_message = {})
      : file_(std::move(file)), opened_(std::move(opened)), stale_wait_(stale_wait),
        stale_message_(std::move(stale_message)) {}

  // A lease must end before its pool goes.
  class Lease {
   public:
    Lease(Lease&& o) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Db& operator*() { return db_; }
    Db* operator->() { return &db_; }

   private:
    friend class ReadPool;
    Lease(ReadPool* pool, Db db) : pool_(pool), db_(std::move(db)) {}
    ReadPool* pool_;
    Db db_;
  };

  const std::filesystem::path& file() const { return file_; }
  // A kept connection, or a new one (throws DbError as open_read_only does).
  Lease take();
  // Closes the kept connections; those leased come back as usual.
  void close_idle();

 private:
  void give_back(Db db);
  // Waits for a connection to come back; throws UserError past stale_wait_.
  void wait_for_own(std::unique_lock<std::mutex>& lock);

  const std::filesystem::path file_;
  const std::function<bool(Db&)> opened_;
  const std::chrono::milliseconds stale_wait_;
  const std::string stale_message_;
  std::mutex mu_;
  std::condition_variable returned_;
  std::vector<Db> kept_;
  bool opened_one_ = false;
  bool stale_ = false;  // the name leads to another file now: no more opened
};

// A connection of `pool` where there is one, else a mapped one opened for
// this reader alone (throws DbError as open_read_only does).
class Reader {
 public:
  Reader(ReadPool* pool, const std::filesystem::path& file);
  Db& operator*() { return lease_ ? **lease_ : own_; }

 private:
  std::optional<ReadPool::Lease> lease_;
  Db own_;
};

}  // namespace korvalis::sqlite
