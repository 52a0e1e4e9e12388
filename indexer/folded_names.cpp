/*
 * Creates, empties and fills the tables of folded names, and tells whether a file has them. The
 * constructor prepares one insert per table, add_module and add_symbol run them row by row, and
 * finish repeats the schema, whose IF NOT EXISTS clauses make just the indexes that are absent.
 */
#include "indexer/folded_names.h"

#include "base/text.h"

namespace korvalis::indexer {

namespace {

// Called from the initializer of `module`, the first member, so the tables exist before either
// insert is prepared; preparing against an absent table fails.
sqlite::Stmt prepared_after(sqlite::Db& db, bool defer_indexes, const char* sql) {
  db.exec(FOLDED_NAMES_SCHEMA);
  if (defer_indexes) db.exec("DROP INDEX IF EXISTS module_names_by_path; DROP INDEX IF EXISTS symbols_by_module");
  db.exec("DELETE FROM module_names; DELETE FROM symbol_names");
  return db.prepare(sql);
}

}  // namespace

FoldedNamesWriter::FoldedNamesWriter(sqlite::Db& db, bool defer_indexes)
    : module(prepared_after(db, defer_indexes,
                            "INSERT INTO module_names(module_id, path, object_fold, path_fold) VALUES (?, ?, ?, ?)")),
      symbol(db.prepare("INSERT INTO symbol_names(name, name_fold) VALUES (?, ?)")) {}

void FoldedNamesWriter::add_module(int64_t id, std::string_view path, std::string_view object_name) {
  module.bind_all(id, path, text::fold_case(object_name), text::fold_case(path)).run();
}

void FoldedNamesWriter::add_symbol(std::string_view name) {
  // `name` is the primary key, so inserting a repeated declaration name would break the
  // constraint.
  if (!names.emplace(name).second) return;
  symbol.bind(1, name).bind(2, text::fold_case(name)).run();
}

void FoldedNamesWriter::finish(sqlite::Db& db) { db.exec(FOLDED_NAMES_SCHEMA); }

bool has_folded_names(sqlite::Db& index) {
  auto q = index.prepare(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('module_names', 'symbol_names')");
  return q.step() && q.integer(0) == 2;
}

}  // namespace korvalis::indexer
