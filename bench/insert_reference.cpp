// The floor for building index.sqlite3: the rows of an existing index,
// loaded into memory first, inserted into a fresh file through SQLite alone,
// with the same schema, pragmas, statements, commits and final merge as
// the indexer.
//
//   korvalis_bench_insert SOURCE.sqlite3 TARGET.sqlite3   ->  prints seconds

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>

#include "indexer/code_index.h"

using namespace korvalis;

// A row of `modules` with its symbols as (kind, name, line), held in memory so that reading the
// source stays out of the measured time.
struct Module {
  std::string path, category, object_name, source;
  int64_t size_bytes, lines;
  std::vector<std::tuple<std::string, std::string, int64_t>> symbols;
};
struct Meta {
  std::string path, category, object_name;
  int64_t size_bytes;
};

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: korvalis_bench_insert SOURCE.sqlite3 TARGET.sqlite3\n";
    return 2;
  }
  std::vector<Module> modules;
  std::vector<Meta> metas;
  {
    auto src = sqlite::open_read_only(argv[1]);
    auto q = src.prepare("SELECT id, path, category, object_name, size_bytes, lines, source FROM modules ORDER BY id");
    // From a module's id in the source to its position in `modules`, as ids may have gaps: ids 3
    // and 7 map to 0 and 1.
    std::map<int64_t, size_t> at;
    while (q.step()) {
      at[q.integer(0)] = modules.size();
      // The values follow the order of Module's members, not of the SELECT: source is column 6 but
      // the fourth member.
      modules.push_back({q.text(1), q.text(2), q.text(3), q.text(6), q.integer(4), q.integer(5), {}});
    }
    auto s = src.prepare("SELECT module_id, kind, name, line FROM symbols ORDER BY rowid");
    while (s.step()) modules[at[s.integer(0)]].symbols.emplace_back(s.text(1), s.text(2), s.integer(3));
    auto m = src.prepare("SELECT path, category, object_name, size_bytes FROM metadata ORDER BY rowid");
    while (m.step()) metas.push_back({m.text(0), m.text(1), m.text(2), m.integer(3)});
  }

  std::filesystem::remove(argv[2]);
  const auto start = std::chrono::steady_clock::now();
  {
    sqlite::Db db = indexer::connect(argv[2]);
    // Without a journal or syncs a crash can leave the target unusable, which is acceptable for a
    // file that can be built again.
    db.exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-32768");
    // Both indexes are built once at the end, over all rows, instead of being updated on each
    // insert.
    db.exec("DROP INDEX ix_symbols_name; DROP INDEX ix_modules_object");
    db.exec("BEGIN");
    db.exec(indexer::FTS_SCHEMA);
    // Keeps FTS5 from merging segments during the inserts; the single 'optimize' below merges them
    // all, and 4, FTS5's default, is then put back.
    db.exec("INSERT INTO module_fts(module_fts, rank) VALUES ('automerge', 0)");
    auto im = db.prepare(
        "INSERT INTO modules(path, category, object_name, size_bytes, lines, source) VALUES (?, ?, ?, ?, ?, ?)");
    auto is = db.prepare("INSERT INTO symbols(module_id, kind, name, line) VALUES (?, ?, ?, ?)");
    auto ix = db.prepare("INSERT INTO metadata(path, category, object_name, size_bytes) VALUES (?, ?, ?, ?)");
    auto fts = db.prepare("INSERT INTO module_fts(rowid, path, source) VALUES (?, ?, ?)");
    int64_t stored = 0;
    // Counts metadata and module rows together, symbols not at all. Each COMMIT opens the next
    // transaction at once, so the inserts always run inside one.
    auto tick = [&] {
      if (++stored % indexer::COMMIT_EVERY == 0) db.exec("COMMIT; BEGIN");
    };
    for (const auto& m : metas) {
      ix.bind_all(m.path, m.category, m.object_name, m.size_bytes).run();
      tick();
    }
    for (const auto& m : modules) {
      im.bind_all(m.path, m.category, m.object_name, m.size_bytes, m.lines).bind_ref(6, m.source).run();
      // Taken before the symbols go in, since their inserts change the last rowid. The new id,
      // which may differ from the source's, ties the symbols and the full-text row to the module.
      const int64_t id = db.last_insert_rowid();
      for (const auto& [kind, name, line] : m.symbols) is.bind_all(id, kind, name, line).run();
      fts.bind_all(id, m.path).bind_ref(3, m.source).run();
      tick();
    }
    db.exec("INSERT INTO module_fts(module_fts) VALUES ('optimize')");
    db.exec("INSERT INTO module_fts(module_fts, rank) VALUES ('automerge', 4)");
    db.exec("COMMIT");
    db.exec("CREATE INDEX ix_symbols_name ON symbols(name); CREATE INDEX ix_modules_object ON modules(category, object_name)");
    // SQLite cannot switch to WAL inside a transaction, so this comes after the COMMIT.
    db.exec("PRAGMA journal_mode=WAL");
  }
  // Taken after the block, so the end of the statements and of the connection counts too.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << seconds << "\n";
  return 0;
}
