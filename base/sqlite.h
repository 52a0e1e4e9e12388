#pragma once
// A thin RAII layer over SQLite: a connection, prepared statements and the
// read-only way every reader of the program's databases opens a file.
//
// Failures throw DbError with SQLite's own message.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvalis::sqlite {

class Stmt;
class CachedStmt;

class Db {
 public:
  Db() = default;
  explicit Db(sqlite3* handle) : h_(handle) {}
  Db(Db&& o) noexcept : h_(std::exchange(o.h_, nullptr)), cache_(std::move(o.cache_)) {}
  Db& operator=(Db&& o) noexcept;
  ~Db();

  // Opens (and, with SQLITE_OPEN_CREATE among the flags, creates) a file.
  static Db open(const std::filesystem::path& path,
                 int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Opens a database by its UTF-8 name, which may be a "file:" URI.
  static Db open_name(const std::string& name, int flags);

  // Runs one or more statements without results.
  void exec(std::string_view sql);
  Stmt prepare(std::string_view sql);
  // The statement of `sql` kept by this connection, prepared at its first
  // use: a connection kept between requests prepares each of its one-row
  // look-ups once. Reset when the returned lease ends; one lease of a text
  // at a time.
  CachedStmt cached(std::string_view sql);
  int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(h_); }
  sqlite3* get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  sqlite3* h_ = nullptr;
  std::unique_ptr<std::map<std::string, Stmt, std::less<>>> cache_;
};

// A prepared statement. Bind with 1-based indexes, step until false.
class Stmt {
 public:
  Stmt(sqlite3_stmt* s, sqlite3* db) : s_(s), db_(db) {}
  Stmt(Stmt&& o) noexcept : s_(std::exchange(o.s_, nullptr)), db_(o.db_) {}
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  Stmt& bind(int i, std::string_view v);
  // Binds text without copying it: `v` must outlive the statement's next reset.
  Stmt& bind_ref(int i, std::string_view v);
  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind_null(int i);
  // Binds bytes as a BLOB, copied.
  Stmt& bind_blob(int i, std::string_view bytes);
  // Binds column `col` of the row `from` stands on, copied with its type as
  // it is (for copying rows between tables of unknown columns).
  Stmt& bind_column(int i, const Stmt& from, int col);
  // Binds every argument in order from index 1.
  template <class... A>
  Stmt& bind_all(const A&... a) {
    int i = 0;
    (bind(++i, a), ...);
    return *this;
  }

  // Advances to the next row; false when there is none.
  bool step();
  // Runs a statement that returns no rows, then resets it for reuse.
  void run();
  void reset();

  std::string text(int col) const;
  // The text of a column without a copy, valid until the next step or reset.
  std::string_view view(int col) const;
  int64_t integer(int col) const;
  // The bytes of a BLOB (or of any value) as they are stored.
  std::string blob(int col) const;
  bool is_null(int col) const;
  // The value, or nothing for NULL.
  std::optional<std::string> text_or_null(int col) const {
    return is_null(col) ? std::nullopt : std::optional<std::string>(text(col));
  }
  std::optional<int64_t> integer_or_null(int col) const {
    return is_null(col) ? std::nullopt : std::optional<int64_t>(integer(col));
  }
  int column_count() const { return sqlite3_column_count(s_); }
  // Index of a result column by name; throws DbError when there is none.
  int column(std::string_view name) const;
  std::string text(std::string_view name) const { return text(column(name)); }
  int64_t integer(std::string_view name) const { return integer(column(name)); }

 private:
  sqlite3_stmt* s_;
  sqlite3* db_;
};

// A statement of Db::cached, reset when the lease ends.
class CachedStmt {
 public:
  explicit CachedStmt(Stmt& s) : s_(s) {}
  CachedStmt(const CachedStmt&) = delete;
  CachedStmt& operator=(const CachedStmt&) = delete;
  ~CachedStmt();
  Stmt& operator*() { return s_; }
  Stmt* operator->() { return &s_; }

 private:
  Stmt& s_;
};

// One stored value read piece by piece (sqlite3_blob), so that a large text
// is never held whole: read-only, on one row of a table the program names.
//   auto b = Blob::open(db, "modules", "source", 7);   // the text of module 7
//   b.read(0, 65536, piece);                            // its first 64 KiB
class Blob {
 public:
  // Throws DbError when the row or the column is not there, or the value is
  // neither text nor blob.
  static Blob open(Db& db, const char* table, const char* column, int64_t rowid);
  Blob(Blob&& o) noexcept : b_(std::exchange(o.b_, nullptr)), db_(o.db_) {}
  Blob& operator=(Blob&&) = delete;
  ~Blob();

  // The value's length in bytes.
  int64_t size() const { return sqlite3_blob_bytes(b_); }
  // Appends the bytes [offset, offset + n) to `out`; throws DbError when
  // they reach past the end.
  void read(int64_t offset, int64_t n, std::string& out) const;

 private:
  Blob(sqlite3_blob* b, sqlite3* db) : b_(b), db_(db) {}
  sqlite3_blob* b_;
  sqlite3* db_;
};

// The number of rows of `table`, a name the program writes (never outside
// input: it becomes part of the SQL text).
int64_t count_rows(Db& db, std::string_view table);

// "file:" URI of a path with the given mode ("ro", "rw", ...).
std::string file_uri(const std::filesystem::path& path, std::string_view mode);

// For programs whose threads each open their own connections: turns off
// the library's memory statistics, whose one global mutex every allocation
// would take. Call before the first connection; later calls do nothing.
void configure_for_threads();

// Registers ufold(text): full Unicode case folding, deterministic.
void register_ufold(sqlite3* db);

// The readers' connection: URI with mode=ro, a 10-second busy wait and
// ufold. Throws DbError when the file cannot be opened.
//
// A `mapped` connection reads the file through a memory map instead of
// copying each page: reaching far into a large text is then cheap (its
// overflow pages are followed in place), while a connection that reads
// many small rows once does better without.
Db open_read_only(const std::filesystem::path& path, bool mapped = false);

}  // namespace korvalis::sqlite
