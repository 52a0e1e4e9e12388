#pragma once
// Reading the code index (index.sqlite3): the lookups the studio, the
// question context and the exploration tools make, as free functions over
// an open read-only connection (sqlite::open_read_only) returning plain
// records. The schema is in code_index.h; no other folder writes SQL
// against `modules`, `symbols` or `metadata`.
//
//   lookup                     rows, in order
//   module_by_id               the module's row, or nothing
//   module_head                the same without its text
//   module_text                a piece of its text by code points
//   module_symbols             its declarations by line
//   module_ids                 path -> id for the paths that are indexed
//   module_by_path             the module of exactly this path
//   module_list                every module's id and path, by path
//   module_ending_with         the shortest path ending in a text
//   module_objects             (category, object) of module ids
//   object_modules             the modules of one object, by path
//   category_counts            objects and modules per category, most modules first
//   tree_objects               a page of one category's objects by name
//   declarations_by_name       declarations whose name holds a text, in table order
//   search_modules             the four search passes joined and ranked
//   name_passes                the question context's name and declaration passes
//   counts, module_count       rows of the three tables, of `modules`
//
// Limits are arguments; texts reach SQL only as bound parameters; text
// arguments are expected as valid UTF-8 (the callers clean request texts).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/pool.h"
#include "base/read_pool.h"
#include "base/sqlite.h"
#include "indexer/match.h"
#include "indexer/search_names.h"

namespace korvalis::indexer {

// A row of `modules`. Category and object name are null for files outside
// any object's folder.
struct Module {
  int64_t id = 0;
  std::string path;
  std::optional<std::string> category;
  std::optional<std::string> object_name;
  std::string source;
  int64_t lines = 0;
  bool operator==(const Module&) const = default;
};

// A declaration of a module:  "Процедура ПередЗаписью(Отказ)" on line 3
//   ->  {"ПередЗаписью", "Процедура", 3}
struct Symbol {
  std::string name;
  std::string kind;
  int64_t line = 0;
  bool operator==(const Symbol&) const = default;
};

// A module as a list names it.
struct ModuleRef {
  int64_t id = 0;
  std::string path;
  bool operator==(const ModuleRef&) const = default;
};

struct ModuleLines {
  int64_t id = 0;
  std::string path;
  int64_t lines = 0;
  bool operator==(const ModuleLines&) const = default;
};

// The object a module belongs to (empty texts where the row has nulls).
struct ModuleObject {
  int64_t id = 0;
  std::string category;
  std::string object_name;
  bool operator==(const ModuleObject&) const = default;
};

struct CategoryCount {
  std::string category;
  int64_t objects = 0;  // distinct object names
  int64_t modules = 0;
  bool operator==(const CategoryCount&) const = default;
};

struct ObjectCount {
  std::optional<std::string> name;
  int64_t modules = 0;
  bool operator==(const ObjectCount&) const = default;
};

// A declaration found by name, with its module's path.
struct DeclarationHit {
  int64_t module_id = 0;
  std::string path;
  std::string name;
  std::string kind;
  int64_t line = 0;
  bool operator==(const DeclarationHit&) const = default;
};

// One module found by search_modules.
//   rank  0: object name holds the query, 1: path, 2: a declaration's name,
//         3: the text
//   line  the first declaration holding it (rank 2) or the first line of the
//         text holding it, case folded; 0 when neither
struct SearchHit {
  int64_t id = 0;
  std::string path;
  std::optional<std::string> category;
  std::optional<std::string> object_name;
  int64_t lines = 0;
  int rank = 0;
  int64_t line = 0;
  std::string excerpt;  // that line, stripped, 160 code points; empty when line is 0
  bool operator==(const SearchHit&) const = default;
};

struct Counts {
  int64_t modules = 0;
  int64_t symbols = 0;
  int64_t metadata = 0;
  bool operator==(const Counts&) const = default;
};

std::optional<Module> module_by_id(sqlite::Db& index, int64_t id);
// The module's row with `source` left empty, for a caller that reads the
// text in pieces (module_text).
std::optional<Module> module_head(sqlite::Db& index, int64_t id);

// A piece of a module's text: the code points from `from` on, at most
// `count` of them (counted as text::code_points counts), and where the next
// piece starts, or nothing when this one reaches the end. The text is read
// from the database 64 KiB at a time, so a request holds about `count`
// code points whatever the module's size.
//   text "Если А Тогда" (12 code points), from 5, count 4  ->  {"А То", next 9}
//   the same text, from 9, count 4                        ->  {"гда", no next}
//   from past the end                                     ->  {"", no next}
struct TextPiece {
  std::string text;
  std::optional<int64_t> next;
  bool operator==(const TextPiece&) const = default;
};
// Nothing when no module has that id.
std::optional<TextPiece> module_text(sqlite::Db& index, int64_t id, int64_t from, int64_t count);

// The module's declarations by line, in table order within a line.
std::vector<Symbol> module_symbols(sqlite::Db& index, int64_t module_id);

// Module ids of the given paths (distinct, non-empty), looked up in groups
// of 400; paths that are not indexed are left out.
std::map<std::string, int64_t> module_ids(sqlite::Db& index, const std::vector<std::string>& paths);

std::optional<ModuleRef> module_by_path(sqlite::Db& index, std::string_view path);

// Every module's id and path, ordered by path, at most `limit`.
std::vector<ModuleRef> module_list(sqlite::Db& index, int64_t limit);

// The module with the shortest path (then the first by path) that ends in
// `tail`, compared as LIKE does (ASCII letters without case).
std::optional<ModuleRef> module_ending_with(sqlite::Db& index, std::string_view tail);

// The objects of the modules `ids`, in the order of `ids`; ids that are not
// indexed are left out.
std::vector<ModuleObject> module_objects(sqlite::Db& index, const std::vector<int64_t>& ids);

// The modules of the object (category and name exactly), by path, at most
// `limit`.
std::vector<ModuleLines> object_modules(sqlite::Db& index, std::string_view category, std::string_view object_name,
                                        int64_t limit);

std::vector<CategoryCount> category_counts(sqlite::Db& index);

// The objects of `category` whose name holds `query` case folded (every
// object when it is empty), ordered by name without ASCII case, `limit`
// from `offset`.
std::vector<ObjectCount> tree_objects(sqlite::Db& index, std::string_view category, std::string_view query,
                                      int64_t limit, int64_t offset);

// Declarations whose name holds `query` case folded, in table order, at
// most `limit`.
std::vector<DeclarationHit> declarations_by_name(sqlite::Db& index, std::string_view query, int64_t limit);

// The text pass: ids of the modules whose text contains one of `variants`
// (ASCII letters without case, every other byte exactly: what
// "source LIKE '%v%' ESCAPE '\'" answers), in id order, at most `limit`.
// Reads on connections of its own to the file of `index`, in parallel parts
// on large tables, so it may run beside other reads of `index`.
//
// Where the file has a complete trigram index (trigrams.h) and every
// variant has three code points, only the modules it names are read, and of
// a large text only the segments it names; the rows are the same.
//
// The parts' threads come from `start`. When it throws (the process has
// reached its limit of tasks, std::system_error), the threads already
// started are joined and the parts left are scanned on the calling thread:
// the rows are the same, only later.
using ThreadStart = std::function<std::thread(std::function<void()>)>;
// std::thread over `work`.
std::thread start_thread(std::function<void()> work);
std::vector<int64_t> text_matches(sqlite::Db& index, const std::vector<std::string>& variants, int64_t limit,
                                  const ThreadStart& start = start_thread);
// The same with the parts run by `pool`, shared with other callers, or all on
// the calling thread when it is null.
std::vector<int64_t> text_matches(sqlite::Db& index, const std::vector<std::string>& variants, int64_t limit,
                                  parallel::Pool* pool);

// The search: modules whose object name (rank 0, at most `limit` rows),
// path (1, 2 × limit rows), declaration name (2, 2 × limit rows) hold
// `query` case folded, then those whose text holds one of its case variants
// (3, as many as the page still lacks, the modules found already left out
// of the reading); each module once, at its best rank, at most `limit`.
// A hit's line of a large text is read from the piece around it only.
// `query` is expected trimmed; an empty one finds nothing. The text pass
// runs only when the other three leave room.
std::vector<SearchHit> search_modules(sqlite::Db& index, std::string_view query, int64_t limit);

// How far search_modules goes and what counts as a hit: `offset` hits of
// the ranking skipped first; with `term` options set, every pass keeps only
// the rows whose object name, path, declaration name or text holds the term
// as they say (match.h), its passes fetching CHECKED_ROWS × (offset + page)
// rows, and the line is the first that holds it so. The text pass's parts
// run on `scans` (see text_matches).
struct SearchOptions {
  int64_t offset = 0;
  TermOptions term;
  parallel::Pool* scans = nullptr;
  // The file's names held in memory, for the passes over names; none: they
  // read the tables.
  const SearchNames* names = nullptr;
  // Connections to the same file kept by a server, for the parallel parts
  // of the text pass and the excerpts; none: they are opened for the search.
  sqlite::ReadPool* readers = nullptr;
};
inline constexpr int64_t CHECKED_ROWS = 8;
std::vector<SearchHit> search_modules(sqlite::Db& index, std::string_view query, int64_t page,
                                      const SearchOptions& options);

// Line `line` (1-based, LF-separated) of `s`, stripped and cut to `width`;
// empty when there is no such line.
std::string line_text(std::string_view s, int64_t line, size_t width = 160);

// The rows of the name pass (object name or path holds the term) and of the
// declaration pass (a procedure or function name holds it) of every term,
// case folded, each term taking the first rows in table order (`name_rows`
// and `symbol_rows`), as a query per term with a LIMIT would; found in one
// scan of each table.
struct NameHit {
  int64_t id;
  bool object_match;  // the object name holds the term, not only the path
  bool operator==(const NameHit&) const = default;
};
struct Passes {
  std::vector<std::vector<NameHit>> names;
  std::vector<std::vector<int64_t>> symbols;
};
Passes name_passes(sqlite::Db& index, const std::vector<std::string>& terms, size_t name_rows,
                   size_t symbol_rows);

Counts counts(sqlite::Db& index);
int64_t module_count(sqlite::Db& index);

}  // namespace korvalis::indexer
