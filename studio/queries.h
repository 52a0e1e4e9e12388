#pragma once
// The studio's read-only answers over the code index (index.sqlite3) and
// the reference map (dependencies.sqlite3): request texts cleaned up, the
// lookups of indexer/read.h and dependencies/read.h, their records as the
// JSON the page gets.
//
// Every query opens its own read-only connection and closes it before it
// returns, so a database swapped in by a rebuild is seen by the next query.
// Request texts reach SQL only as bound parameters; all cuts count code
// points.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/sqlite.h"
#include "explore/tools.h"

namespace korvalis::studio {

namespace fs = std::filesystem;
using json::OrderedJson;

// explore::connect: the read-only connection of every studio query. Throws
// UserError "Нет индекса: {path}" when the file does not exist.
using explore::connect;

// "Catalogs" -> "Справочники"; unknown categories as they are.
std::string cat_display(std::string_view category);

// The studio's queries read index and dependencies; metadata may stay empty.
using Databases = explore::Databases;

OrderedJson stats(const Databases& db);
OrderedJson categories(const Databases& db);
OrderedJson tree_objects(const Databases& db, std::string_view category, std::string_view query,
                         std::string_view offset, int64_t page = 120);
OrderedJson object_modules(const Databases& db, std::string_view category, std::string_view name);
std::optional<OrderedJson> module(const Databases& db, std::string_view id);
// The rest of a module past the cut of `module`, or any other part: the
// text from code point `from` ("0" when empty; below 0 counts as 0) on,
// at most `piece` code points.
//   {"id": 7, "from": 600000, "text": "...", "next": 1100000}   more follows
//   {"id": 7, "from": 1100000, "text": "...", "next": null}     the end
// Nothing when no module has that id; a bad id or from fails with the
// number conversion's message.
std::optional<OrderedJson> module_text(const Databases& db, std::string_view id, std::string_view from,
                                       int64_t piece);
OrderedJson search_modules(const Databases& db, std::string_view query, int64_t limit = 60);
// The text pass of the search: ids of the modules whose text contains one
// of the case variants of `query`, in table order, at most `limit`. The
// same rows as the sqlite::ci_like condition on the text, found faster.
std::vector<int64_t> text_matches(const Databases& db, std::string_view query, int64_t limit,
                                  size_t variants = 4);
std::optional<OrderedJson> resolve_path(const Databases& db, std::string_view path);
// explore::references: the references to objects whose name holds `term`.
OrderedJson dependencies(const Databases& db, std::string_view term, int64_t limit = 80);
OrderedJson mentions(const Databases& db, std::string_view module_path, int64_t limit = 65);

}  // namespace korvalis::studio
