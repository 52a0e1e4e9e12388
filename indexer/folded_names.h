#pragma once
// Names as the search compares them, folded once when the index is built
// instead of at every query: the search's name passes match the folded
// query against these columns with a plain LIKE.
//
//   module_names (module_id = modules.id, path, object_fold, path_fold)
//     "Catalogs\Контрагенты\Ext\ObjectModule.bsl"
//       ->  object_fold "контрагенты", path_fold "catalogs\контрагенты\ext\objectmodule.bsl"
//     indexed by (path, object_fold, path_fold): the passes read it in path
//     order without touching `modules`
//   symbol_names (name, name_fold)   every distinct declaration name once
//     "ПриЗаписи" -> "призаписи"; joined to `symbols` by name
//
// Folding is text::fold_case, the function the readers' `ufold` applies.
// Also here: the index of `symbols` by (module_id, line), for a module's
// declarations.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/sqlite.h"

namespace korvalis::indexer {

inline constexpr const char* FOLDED_NAMES_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS module_names (
  module_id   INTEGER PRIMARY KEY,
  path        TEXT NOT NULL,
  object_fold TEXT,
  path_fold   TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS symbol_names (
  name      TEXT PRIMARY KEY,
  name_fold TEXT NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS module_names_by_path ON module_names(path, object_fold, path_fold);
CREATE INDEX IF NOT EXISTS symbols_by_module ON symbols(module_id, line);
)sql";

// Writes the folded names of a build, module by module.
struct FoldedNamesWriter {
  sqlite::Stmt module;
  sqlite::Stmt symbol;
  std::unordered_set<std::string> names;  // written to symbol_names already

  // Empties the tables (made where absent); with `defer_indexes` their
  // indexes are dropped, to be made once by finish().
  FoldedNamesWriter(sqlite::Db& db, bool defer_indexes);
  void add_module(int64_t id, std::string_view path, std::string_view object_name);
  void add_symbol(std::string_view name);
  // Makes the indexes dropped at the start.
  static void finish(sqlite::Db& db);
};

// Whether the file has the tables (an index built before them has not).
bool has_folded_names(sqlite::Db& index);

}  // namespace korvalis::indexer
