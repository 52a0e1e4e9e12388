/*
 * Wraps SQLite's C calls in owning objects and reports failures as DbError. A Db owns the
 * connection handle; prepare() and Blob::open() return objects that own their statement or blob
 * but only borrow that handle, for error messages. The usual path is open, prepare, bind, step
 * until false with columns read between steps, then reset for reuse. Statements from cached() stay
 * inside the Db and are reset, not finalized, after a use. open_read_only() builds on this: path
 * to URI, open, then set up the connection.
 */
#include "base/sqlite.h"

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"

namespace korvalis::sqlite {

namespace {
// sqlite3_errmsg describes the connection's latest call, so this must run before another call on
// `db` replaces the message.
[[noreturn]] void fail(sqlite3* db, std::string_view what = {}) {
  std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
  if (!what.empty()) msg = std::string(what) + ": " + msg;
  throw DbError("SQLite: " + msg);
}
}  // namespace

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    cache_.reset();  // its statements before their connection
    if (h_) sqlite3_close_v2(h_);
    h_ = std::exchange(o.h_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

Db::~Db() {
  // Members are destroyed after this body, so the cached statements are finalized by hand before
  // the close.
  cache_.reset();
  if (h_) sqlite3_close_v2(h_);
}

// The lease refers to the Stmt inside the map. Map nodes do not move when others are added, and
// moving the Db moves only the pointer to the map, so the reference holds until the cache is
// destroyed.
CachedStmt Db::cached(std::string_view sql) {
  if (!cache_) cache_ = std::make_unique<std::map<std::string, Stmt, std::less<>>>();
  auto it = cache_->find(sql);
  if (it == cache_->end()) it = cache_->emplace(std::string(sql), prepare(sql)).first;
  return CachedStmt(it->second);
}

CachedStmt::~CachedStmt() { s_.reset(); }

Db Db::open(const std::filesystem::path& path, int flags) {
  return open_name(files::path_text(path), flags);
}

Db Db::open_name(const std::string& name, int flags) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &h, flags, nullptr);
  // Owns the handle before the check: SQLite may return one even when opening fails, and the throw
  // then closes it after fail() has read its message.
  Db db(h);
  if (rc != SQLITE_OK) fail(h, name);
  sqlite3_extended_result_codes(h, 1);
  return db;
}

void Db::exec(std::string_view sql) {
  char* err = nullptr;
  // sqlite3_exec needs a terminating zero, which a view does not promise.
  std::string s(sql);
  if (sqlite3_exec(h_, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(h_);
    sqlite3_free(err);
    throw DbError("SQLite: " + msg);
  }
}

Stmt Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  // Compiles only the first statement in `sql`; the null tail pointer drops whatever follows.
  if (sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
    fail(h_);
  return Stmt(s, h_);
}

Stmt::~Stmt() {
  if (s_) sqlite3_finalize(s_);
}

Blob Blob::open(Db& db, const char* table, const char* column, int64_t rowid) {
  sqlite3_blob* b = nullptr;
  if (sqlite3_blob_open(db.get(), "main", table, column, rowid, 0, &b) != SQLITE_OK) {
    sqlite3_blob_close(b);
    fail(db.get());
  }
  return Blob(b, db.get());
}

Blob::~Blob() {
  if (b_) sqlite3_blob_close(b_);
}

void Blob::read(int64_t offset, int64_t n, std::string& out) const {
  if (n <= 0) return;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(n));
  if (offset > INT32_MAX || n > INT32_MAX ||
      sqlite3_blob_read(b_, out.data() + at, static_cast<int>(n), static_cast<int>(offset)) != SQLITE_OK) {
    // On failure `out` gets back its earlier length, so the caller never sees filler bytes.
    out.resize(at);
    fail(db_);
  }
}

Stmt& Stmt::bind(int i, std::string_view v) {
  if (sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    fail(db_);
  return *this;
}

Stmt& Stmt::bind_ref(int i, std::string_view v) {
  if (sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
    fail(db_);
  return *this;
}

Stmt& Stmt::bind(int i, int64_t v) {
  if (sqlite3_bind_int64(s_, i, v) != SQLITE_OK) fail(db_);
  return *this;
}

Stmt& Stmt::bind_null(int i) {
  if (sqlite3_bind_null(s_, i) != SQLITE_OK) fail(db_);
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_);
}

void Stmt::run() {
  try {
    while (step()) {
    }
  } catch (...) {
    // The exception already carries its message. Unlike reset(), this keeps the bindings.
    sqlite3_reset(s_);
    throw;
  }
  reset();
}

void Stmt::reset() {
  // sqlite3_reset alone keeps bound values; clearing them makes a parameter left unbound next time
  // NULL instead of a stale value.
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

std::string Stmt::text(int col) const {
  // The text is fetched before its length: the call may convert the value to UTF-8, and the byte
  // count must be of the converted form.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
}

std::string_view Stmt::view(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string_view();
}

int64_t Stmt::integer(int col) const { return sqlite3_column_int64(s_, col); }

Stmt& Stmt::bind_blob(int i, std::string_view bytes) {
  if (sqlite3_bind_blob64(s_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK) fail(db_);
  return *this;
}

Stmt& Stmt::bind_column(int i, const Stmt& from, int col) {
  if (sqlite3_bind_value(s_, i, sqlite3_column_value(from.s_, col)) != SQLITE_OK) fail(db_);
  return *this;
}

std::string Stmt::blob(int col) const {
  const void* p = sqlite3_column_blob(s_, col);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, col)))
           : std::string();
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

// Names are compared exactly, case included; among duplicates the leftmost column wins.
int Stmt::column(std::string_view name) const {
  const int n = sqlite3_column_count(s_);
  for (int i = 0; i < n; ++i) {
    if (name == sqlite3_column_name(s_, i)) return i;
  }
  throw DbError("SQLite: no column " + std::string(name));
}

// On Windows `C:\my db\a#1` with mode "ro" becomes `file:/C:/my%20db/a%231?mode=ro`; an unescaped
// # or ? would end the path early.
std::string file_uri(const std::filesystem::path& path, std::string_view mode) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string p = files::path_text(files::absolute_normal(path));
  std::string uri = "file:";
#ifdef _WIN32
  uri += '/';
#endif
  // Unsigned, so bytes from 0x80 up do not pass for control characters and `c >> 4` stays within
  // HEX.
  for (unsigned char c : p) {
    // Characters with a meaning in a URI are escaped; the rest pass as bytes.
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c == ' ') {
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 15];
    } else if (c == '\\') {
      uri += '/';
    } else {
      uri += static_cast<char>(c);
    }
  }
  uri += "?mode=";
  uri += mode;
  return uri;
}

void configure_for_threads() { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

void register_ufold(sqlite3* db) {
  auto fn = [](sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string folded = text::fold_case(
        std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
    // Copied by SQLite, since `folded` dies on return.
    sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  };
  if (sqlite3_create_function_v2(db, "ufold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn,
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(db);
}

Db open_read_only(const std::filesystem::path& path, bool mapped) {
  // Without SQLITE_OPEN_URI the name could be taken for a literal file name, mode and all.
  Db db = Db::open_name(file_uri(path, "ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  sqlite3_busy_timeout(db.get(), 10000);
  // As much as the library allows; a smaller file is mapped whole.
  if (mapped) db.exec("PRAGMA mmap_size=2147418112");
  register_ufold(db.get());
  return db;
}

int64_t count_rows(Db& db, std::string_view table) {
  auto q = db.prepare("SELECT COUNT(*) FROM " + std::string(table));
  // COUNT(*) without grouping yields exactly one row, so the result of step() needs no check.
  q.step();
  return q.integer(0);
}

}  // namespace korvalis::sqlite
