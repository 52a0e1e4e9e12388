#pragma once
// The studio's read-only answers over the code index (index.sqlite3) and
// the reference map (dependencies.sqlite3), and for the whole
// configuration's tree also the metadata (metadata.sqlite3): request texts
// cleaned up, the lookups of indexer/read.h, dependencies/read.h and
// metadata/browse.h, their records as the JSON the page gets.
//
// Every query reads through the generations of the files
// (explore/databases.h): in the studio those its request holds, kept
// connections of the current files; else ones opened for the query and
// closed before it returns. A database swapped in by a rebuild is seen by
// the next request.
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
#include "indexer/read.h"
#include "indexer/search.h"
#include "studio/settings.h"

namespace korvalis::studio {

namespace fs = std::filesystem;
using json::OrderedJson;

// explore::connect: the read-only connection of every studio query, through
// the file's generation. Throws UserError "Нет индекса: {path}" when the
// file does not exist.
using explore::connect;
using explore::DbFile;
using explore::generation;

// "Catalogs" -> "Справочники"; unknown categories as they are.
std::string cat_display(std::string_view category);

// The studio's queries read index and dependencies; metadata may stay empty.
using Databases = explore::Databases;

// The counts of /api/status, as the generations of the index and the
// reference map keep them (read once per generation).
OrderedJson stats(const Databases& db);
// The answer of stats from the counts.
OrderedJson stats_json(const indexer::Counts& counts, int64_t refs);
OrderedJson categories(const Databases& db);
OrderedJson tree_objects(const Databases& db, std::string_view category, std::string_view query,
                         std::string_view offset, int64_t page = 120);
OrderedJson object_modules(const Databases& db, std::string_view category, std::string_view name);
// The module's answer as JSON text: {"id", "path", "category",
// "object_name", "source" (cut at `most` code points; WHOLE_TEXT for all of
// it in one answer, the page's viewer), "lines", "truncated", "symbols":
// [{"name", "kind", "line"}, ...]}, the symbols by line, at most
// MODULE_SYMBOLS of them; past that, the first MODULE_SYMBOLS and
// "symbols_total" with how many the module declares. Nothing when no
// module has that id.
inline constexpr int64_t WHOLE_TEXT = INT64_MAX;
std::optional<std::string> module(const Databases& db, std::string_view id,
                                  int64_t most = static_cast<int64_t>(MAX_SOURCE_OUTPUT));
// The modules a page picks from by name: {"modules": [{"id", "path"}, ...]
// by path, at most `limit`; "more": true when others were left out}.
OrderedJson module_list(const Databases& db, int64_t limit = 100000);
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
// The JSON text of a search's hits, written as they come: what dumping the
// list of search entries ({"id", "path", "category", "object_name",
// "lines", "rank", "line", "excerpt"}, null for a missing category, object
// name or line) gives, byte for byte, without the list built first.
std::string search_answer(const std::vector<indexer::SearchHit>& hits);
// The search's further pages and options, as the request writes them, as
// JSON text (search_answer):
// `offset` a whole number (empty 0, clamped to 0..100000), `word` and
// `match_case` on when "1". With all three at their defaults the answer is
// search_modules's. `scope` "configuration" leaves the installed
// extensions' modules out, "extensions" keeps only theirs; anything else
// searches both.
std::string search_page(const Databases& db, std::string_view query, std::string_view offset,
                        std::string_view word, std::string_view match_case, int64_t limit = 60,
                        std::string_view scope = {});
// Every line of module `id` that holds the query under the same options,
// at most MODULE_LINES: {"id", "path", "lines": [{"line", "text"}]} with
// each line's text stripped and cut to 160 code points; nothing when no
// module has that id.
inline constexpr size_t MODULE_LINES = 1000;
std::optional<OrderedJson> module_lines(const Databases& db, std::string_view id, std::string_view query,
                                        std::string_view word, std::string_view match_case);
// The lines around line `line` of module `id`: the one before, the line
// itself and the one after, those of them that the module has, each as it
// stands in the module (indentation kept, a CR at its end dropped) cut to
// AROUND_WIDTH code points, numbered as the code index numbers lines:
//   {"id": 7, "line": 12, "lines": [{"line": 11, "text": "..."}, {"line": 12, ...}, {"line": 13, ...}]}
// Nothing when no module has that id; a bad id or line fails with the number
// conversion's message.
inline constexpr size_t AROUND_WIDTH = 1000;
std::optional<OrderedJson> lines_around(const Databases& db, std::string_view id, std::string_view line);
// The text pass of the search: ids of the modules whose text contains one
// of the case variants of `query`, in table order, at most `limit`. The
// same rows as the sqlite::ci_like condition on the text, found faster.
std::vector<int64_t> text_matches(const Databases& db, std::string_view query, int64_t limit,
                                  size_t variants = 4);
std::optional<OrderedJson> resolve_path(const Databases& db, std::string_view path);
// explore::references: the references to objects whose name holds `term`.
OrderedJson dependencies(const Databases& db, std::string_view term, int64_t limit = 80);
// One page of them: `offset` (a whole number as text, empty for 0, clamped
// to 0..100000) groups skipped.
OrderedJson dependencies_page(const Databases& db, std::string_view term, std::string_view offset,
                              int64_t limit = 80);
// explore::reference_totals: {"rows", "modules", "uses"} of the same term.
OrderedJson dependency_totals(const Databases& db, std::string_view term);
OrderedJson mentions(const Databases& db, std::string_view module_path, int64_t limit = 65);
// The same for the tables its query texts name (dependencies::query_mentions).
OrderedJson query_mentions(const Databases& db, std::string_view module_path, int64_t limit = 65);

// The whole configuration from metadata.sqlite3 and the code index together
// (the tree when metadata is built). Categories: every category of either,
// in the platform's order (unknown ones after, by name), each with its
// Russian label, its objects (both sources together) and its modules:
//   [{"key": "Ext", "label": "Модули конфигурации", "objects": 2, "modules": 2},
//    {"key": "Roles", "label": "Роли", "objects": 120, "modules": 0}, ...]
OrderedJson configuration_categories(const Databases& db);
// One page of a category's objects of either source, by name as the code
// tree orders them, filtered like tree_objects:
//   [{"name", "synonym", "modules"}]   modules 0: an object without code
OrderedJson configuration_objects(const Databases& db, std::string_view category, std::string_view query,
                                  std::string_view offset, int64_t page = 120);
// metadata::subsystem_tree, each object with its label and its modules in
// the code index: objects [{"category", "name", "modules"}].
OrderedJson subsystems(const Databases& db);

}  // namespace korvalis::studio
