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
//   counts, module_count       rows of the three tables, of `modules`
//
// The search (the ranked passes over names and texts) is in search.h.
//
// Limits are arguments; texts reach SQL only as bound parameters; text
// arguments are expected as valid UTF-8 (the callers clean request texts).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"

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
// The first `limit` of them handed to `each` as they are read, one at a
// time; how many the module declares in all (counted only past the limit).
int64_t module_symbols(sqlite::Db& index, int64_t module_id, int64_t limit,
                       const std::function<void(const Symbol&)>& each);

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

Counts counts(sqlite::Db& index);
int64_t module_count(sqlite::Db& index);

}  // namespace korvalis::indexer
