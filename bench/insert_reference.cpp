// The floor for building index.sqlite3: every row of every table of an
// existing index (the full-text table's shadow tables, the call index, the
// trigram index and the folded names among them), loaded into memory first,
// then written into a fresh file through SQLite alone: the same schema, the
// build's pragmas, prepared inserts, a commit every COMMIT_EVERY modules'
// worth of rows, the secondary indexes made at the end. Whatever tables a
// build writes, the floor writes them too: it reads them from the file.
//
// The full-text table is filled by SQLite itself from the modules' rows
// (its 'rebuild': one writer tokenising every text, as a build that
// inserts its rows would), or, with --copy-full-text, written as the rows of
// its shadow tables, as the build copies them from the database it filled
// beside the rest (indexer/full_text.h): the floor of the writing alone.
//
//   korvalis_bench_insert [--copy-full-text] SOURCE.sqlite3 TARGET.sqlite3   ->  prints seconds

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "indexer/code_index.h"

using namespace korvalis;

namespace {

// One value as SQLite stored it.
struct Blob {
  std::string bytes;
};
using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;

struct Table {
  std::string name, sql;
  bool shadow = false;  // made by the virtual table's CREATE
  int columns = 0;
  std::vector<Value> values;  // row after row
};

Value value_of(sqlite3_stmt* q, int c) {
  switch (sqlite3_column_type(q, c)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(q, c));
    case SQLITE_FLOAT:
      return sqlite3_column_double(q, c);
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, c)),
                         static_cast<size_t>(sqlite3_column_bytes(q, c)));
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(q, c);
      return Blob{p ? std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(q, c)))
                    : std::string()};
    }
    default:
      return std::monostate{};
  }
}

void bind(sqlite3_stmt* s, int i, const Value& v) {
  if (const auto* n = std::get_if<int64_t>(&v)) sqlite3_bind_int64(s, i, *n);
  else if (const auto* d = std::get_if<double>(&v)) sqlite3_bind_double(s, i, *d);
  else if (const auto* t = std::get_if<std::string>(&v)) sqlite3_bind_text64(s, i, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8);
  else if (const auto* b = std::get_if<Blob>(&v)) sqlite3_bind_blob64(s, i, b->bytes.data(), b->bytes.size(), SQLITE_STATIC);
  else sqlite3_bind_null(s, i);
}

}  // namespace

int main(int argc, char** argv) {
  const bool copy_full_text = argc == 4 && std::string(argv[1]) == "--copy-full-text";
  if (argc != 3 && !copy_full_text) {
    std::cerr << "usage: korvalis_bench_insert [--copy-full-text] SOURCE.sqlite3 TARGET.sqlite3\n";
    return 2;
  }
  if (copy_full_text) ++argv;
  std::vector<std::string> virtual_tables, indexes;
  std::vector<Table> tables;
  int64_t modules = 0, rows = 0;
  {
    auto src = sqlite::open_read_only(argv[1]);
    auto schema = src.prepare(
        "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "ORDER BY rowid");
    std::vector<std::string> virtual_names;
    while (schema.step()) {
      const std::string type = schema.text(0), name = schema.text(1), sql = schema.text(2);
      if (type == "index") {
        indexes.push_back(sql);
      } else if (type == "table" && sql.starts_with("CREATE VIRTUAL TABLE")) {
        virtual_tables.push_back(sql);
        virtual_names.push_back(name + "_");
      } else if (type == "table") {
        bool shadow = false;
        for (const auto& v : virtual_names) shadow = shadow || name.starts_with(v);
        tables.push_back({name, sql, shadow, 0, {}});
      }
    }
    for (Table& t : tables) {
      if (t.shadow && !copy_full_text) continue;
      sqlite3_stmt* raw = nullptr;
      sqlite3_prepare_v2(src.get(), ("SELECT * FROM \"" + t.name + "\"").c_str(), -1, &raw, nullptr);
      t.columns = sqlite3_column_count(raw);
      while (sqlite3_step(raw) == SQLITE_ROW)
        for (int c = 0; c < t.columns; ++c) t.values.push_back(value_of(raw, c));
      sqlite3_finalize(raw);
      const int64_t n = t.columns ? static_cast<int64_t>(t.values.size()) / t.columns : 0;
      rows += n;
      if (t.name == "modules") modules = n;
    }
  }
  // Rows between two commits: as many as COMMIT_EVERY modules bring.
  const int64_t commit_every = std::max<int64_t>(1, rows * indexer::COMMIT_EVERY / std::max<int64_t>(1, modules));

  std::filesystem::remove(argv[2]);
  const auto start = std::chrono::steady_clock::now();
  {
    sqlite::Db db = sqlite::Db::open(argv[2]);
    db.exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-32768");
    db.exec("BEGIN");
    for (const Table& t : tables)
      if (!t.shadow) db.exec(t.sql);
    for (const std::string& sql : virtual_tables) db.exec(sql);
    int64_t written = 0;
    if (!copy_full_text) db.exec("INSERT INTO module_fts(module_fts, rank) VALUES ('automerge', 0)");
    for (const Table& t : tables) {
      if (t.shadow && !copy_full_text) continue;
      if (t.shadow) db.exec("DELETE FROM \"" + t.name + "\"");
      std::string sql = "INSERT INTO \"" + t.name + "\" VALUES (";
      for (int c = 0; c < t.columns; ++c) sql += c ? ", ?" : "?";
      sqlite3_stmt* insert = nullptr;
      if (sqlite3_prepare_v2(db.get(), (sql + ")").c_str(), -1, &insert, nullptr) != SQLITE_OK) {
        std::cerr << sqlite3_errmsg(db.get()) << "\n";
        return 1;
      }
      for (size_t at = 0; at < t.values.size(); at += static_cast<size_t>(t.columns)) {
        for (int c = 0; c < t.columns; ++c) bind(insert, c + 1, t.values[at + static_cast<size_t>(c)]);
        if (sqlite3_step(insert) != SQLITE_DONE) {
          std::cerr << t.name << ": " << sqlite3_errmsg(db.get()) << "\n";
          return 1;
        }
        sqlite3_reset(insert);
        if (++written % commit_every == 0) db.exec("COMMIT; BEGIN");
      }
      sqlite3_finalize(insert);
    }
    if (!copy_full_text) {
      db.exec("INSERT INTO module_fts(module_fts) VALUES ('rebuild')");
      db.exec("INSERT INTO module_fts(module_fts) VALUES ('optimize')");
      db.exec("INSERT INTO module_fts(module_fts, rank) VALUES ('automerge', 4)");
    }
    db.exec("COMMIT");
    for (const std::string& sql : indexes) db.exec(sql);
    db.exec("PRAGMA journal_mode=WAL");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << seconds << "\n";
  return 0;
}
