#pragma once
// dependencies.sqlite3: every textual reference "collection word . object"
// of the BSL modules of an export, with its module and line.
//
//   refs (module, line, kind, object_name)
//     module       the path relative to the export folder, as modules.path of
//                  the code index writes it (the system's separator)
//     kind         the collection word as KINDS spells it
//     object_name  as written in the source
//   idx_refs_obj (kind, object_name), idx_refs_module (module)
//
// One row per occurrence of an object the export holds (ExportObjects in
// references.h): "Обработки.Найти" without DataProcessors/Найти gives no
// row.
//
// Beside it, what the query texts of the modules name (bsl/query.h):
//   query_refs (module, line, col, kind, object_name, field, part)
//     kind         the collection word, as in refs: a query's
//                  Справочник.Пользователи and the code's
//                  Справочники.Пользователи name one object
//     field        the field of Алиас.Поле, "" for a table
//     part         the source's tabular section or virtual table, or ""
//     line, col    the type word of a table, the field of a field; col in
//                  code points, both 1-based
//   idx_query_refs_obj (kind, object_name), idx_query_refs_module (module)
// again only for objects the export holds; the tables that name an object
// it does not hold go to
//   query_unknown (module, line, col, kind, object_name)
//
// A build drops the tables and fills them anew; the export folder is only
// read.

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/listing.h"
#include "base/sqlite.h"

namespace korvalis::dependencies {

namespace fs = std::filesystem;

inline constexpr const char* NO_CONFIGURATION_XML_MESSAGE =
    "В папке нет Configuration.xml; проверьте --source";
inline constexpr const char* NO_MAP_MESSAGE =
    "Индекс не найден. Запустите без --find/--top для построения.";

// Counted files between two commits of a build.
inline constexpr int64_t COMMIT_EVERY = 200;
// Rows that --find shows at most.
inline constexpr int64_t FIND_LIMIT = 80;
// Unreadable files that the summary names at most.
inline constexpr size_t LISTED_ERRORS = 10;

// A module that could not be read or decoded.
struct FileError {
  std::string module;
  std::string message;
};

struct BuildResult {
  int64_t modules = 0;
  int64_t refs = 0;
  int64_t query_refs = 0;  // rows of query_refs
  std::vector<FileError> errors;
  // Symbolic links met by the walk, relative to the export folder, in path
  // order: neither followed nor counted.
  std::vector<fs::path> skipped_links;
};

// Fills an open database with the map of the export folder `source`: drops
// `refs`, creates it and its indexes anew and stores the references of every
// ".bsl" file below `source` that name objects of the export (a symbolic link is not followed but kept in
// `skipped_links`), committing after every COMMIT_EVERY counted
// files. `workers` threads read and scan the modules, 0 picks a number from
// the machine; one writer stores them in path order.
// `listed` is the export's listing when the caller made one; without it the
// export is listed here.
// `progress` names where to say how many modules are stored (base/progress.h).
BuildResult fill(sqlite::Db& db, const fs::path& source, unsigned workers = 0,
                 const listing::Listing* listed = nullptr, const fs::path& progress = {});

// An incremental build of a filled map: the rows of the modules `changed`
// (relative to `source`, as the listing writes them) go, and those of them
// that `listed` still holds are scanned again. The export's objects must be
// those the map was built with.
BuildResult update(sqlite::Db& db, const fs::path& source, const listing::Listing& listed,
                   const std::vector<fs::path::string_type>& changed, const fs::path& progress = {});

// The whole build: checks the export folder, creates the database's parent
// folders, fills the database, names each skipped link on `err` and prints
// the summary on `out`. Throws UserError when the folder is no export,
// DbError when the database fails.
BuildResult build(const fs::path& source, const fs::path& db_path, std::ostream& out, std::ostream& err = std::cerr,
                  const listing::Listing* listed = nullptr, const fs::path& progress = {});

// Answers a query on the console: `find` (references to objects whose name
// contains the text, LIKE) wins over `top` (objects referred to from the most
// modules). Throws UserError when there is no map.
void inspect(const fs::path& db_path, const std::optional<std::string>& find,
             std::optional<int64_t> top, std::ostream& out);

// The component's command line: --source, --out, --find, --top.
int main(const std::vector<std::string>& args);

}  // namespace korvalis::dependencies
