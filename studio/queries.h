#pragma once
// The studio's read-only queries over the code index (index.sqlite3) and
// the reference map (dependencies.sqlite3).
//
// Every query opens its own read-only connection and closes it before it
// returns, so a database swapped in by a rebuild is seen by the next query.
// Request texts reach SQL only as bound parameters; all cuts count code
// points.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/sqlite.h"

namespace korvalis::studio {

namespace fs = std::filesystem;
using json::OrderedJson;

// The read-only connection of every studio query. Throws UserError
// "Нет индекса: {path}" when the file does not exist.
sqlite::Db connect(const fs::path& db_path);

// For LIKE with "\" as escape:   50%_a\b  ->  50\%\_a\\b
std::string esc_like(std::string_view s);
// A contains-pattern:   a%  ->  %a\%%
std::string like(std::string_view s);
// Spellings to try for a case-insensitive search of text where only ASCII
// letters compare without case:
//   "сЧЁТ"  ->  "сЧЁТ", "счёт", "СЧЁТ", "Счёт"
// (as typed; lower; first capital and the rest as typed; first capital and
// the rest lower), without empty and repeated ones, at most `limit`.
std::vector<std::string> case_variants(std::string_view s, size_t limit = 4);

// An SQL condition and the parameters it binds, in order.
struct Condition {
  std::string sql;
  std::vector<std::string> params;
};
// (col LIKE ? ESCAPE '\' OR ...) over the case variants of `s`.
Condition ci_like(std::string_view column, std::string_view s, size_t limit = 4);
// ufold(col) LIKE ? ESCAPE '\' with the folded text: case-insensitive in
// every script, for short columns.
Condition ci_name(std::string_view column, std::string_view s);

// Line `line` (1-based, LF-separated) of `s`, stripped and cut to `width`;
// empty when there is no such line.
std::string line_text(std::string_view s, int64_t line, size_t width = 160);

// "Catalogs" -> "Справочники"; unknown categories as they are.
std::string cat_display(std::string_view category);

// Module ids of the given paths (distinct, non-empty), looked up in groups
// of 400; paths that are not indexed are left out.
std::map<std::string, int64_t> module_ids(sqlite::Db& index, const std::vector<std::string>& paths);

struct Databases {
  fs::path index;         // index.sqlite3
  fs::path dependencies;  // dependencies.sqlite3
};

OrderedJson stats(const Databases& db);
OrderedJson categories(const Databases& db);
OrderedJson tree_objects(const Databases& db, std::string_view category, std::string_view query,
                         std::string_view offset, int64_t page = 120);
OrderedJson object_modules(const Databases& db, std::string_view category, std::string_view name);
std::optional<OrderedJson> module(const Databases& db, std::string_view id);
OrderedJson search_modules(const Databases& db, std::string_view query, int64_t limit = 60);
// The text pass of the search: ids of the modules whose text contains one
// of the case variants of `query`, in table order, at most `limit`. The
// same rows as the ci_like condition on the text, found faster.
std::vector<int64_t> text_matches(const Databases& db, std::string_view query, int64_t limit,
                                  size_t variants = 4);
std::optional<OrderedJson> resolve_path(const Databases& db, std::string_view path);
OrderedJson dependencies(const Databases& db, std::string_view term, int64_t limit = 80);
OrderedJson mentions(const Databases& db, std::string_view module_path, int64_t limit = 65);

}  // namespace korvalis::studio
