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

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/sqlite.h"

namespace korvalis::sqlite {

class ReadPool {
 public:
  // `opened` is called on each connection the pool opens after its first
  // (a new one while the kept ones are all in use), once its file is open,
  // and may refuse it by throwing: then the connection is closed and the
  // exception goes to the caller of take().
  explicit ReadPool(std::filesystem::path file, std::function<void(Db&)> opened = {})
      : file_(std::move(file)), opened_(std::move(opened)) {}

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

  const std::filesystem::path file_;
  const std::function<void(Db&)> opened_;
  std::mutex mu_;
  std::vector<Db> kept_;
  bool opened_one_ = false;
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
