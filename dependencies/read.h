#pragma once
// Reading the reference map (dependencies.sqlite3): the lookups the studio
// and the exploration tools make, as free functions over an open read-only
// connection (sqlite::open_read_only) returning plain records. The schema
// is in reference_map.h; no other folder writes SQL against `refs`.
//
//   "Ссылка = Справочники.Контрагенты.НайтиПоКоду(Код);" on line 4 of М.bsl
//     references_to(db, "контраг", 80)  ->  {"Справочники", "Контрагенты", "М.bsl", 4, 1}
//     mentions(db, "М.bsl", 65)         ->  {"Справочники", "Контрагенты", 1, 4}
//     qualified_object("Catalog.Контрагенты")  ->  {"Справочники", "Контрагенты"}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"
#include "dependencies/references.h"

namespace korvalis::dependencies {

// The references of one module to one object. Nulls of the table stay
// empty optionals.
struct ModuleReferences {
  std::optional<std::string> kind;
  std::optional<std::string> object_name;
  std::optional<std::string> module;
  std::optional<int64_t> first_line;
  int64_t uses = 0;
  bool operator==(const ModuleReferences&) const = default;
};

// What one module refers to: one entry per object.
struct Mention {
  std::optional<std::string> kind;
  std::optional<std::string> object_name;
  int64_t uses = 0;
  std::optional<int64_t> first_line;
  bool operator==(const Mention&) const = default;
};

// References to the objects whose name holds one of the case variants of
// `name` (sqlite::ci_like), grouped per (kind, object, module), most uses
// first, then by module; at most `limit`.
std::vector<ModuleReferences> references_to(sqlite::Db& map, std::string_view name, int64_t limit);

// The objects module `module` refers to, most uses first; at most `limit`.
std::vector<Mention> mentions(sqlite::Db& map, std::string_view module, int64_t limit);

// One object named in full: the collection word as KINDS spells it and the
// object name as asked.
struct QualifiedObject {
  std::string_view kind;
  std::string name;
  bool operator==(const QualifiedObject&) const = default;
};

// A query that names one object: a word of a kind, ".", a name of word
// characters; the word is the collection word, the export folder, the
// singular kind or the type's base word, in any letter case, so these all
// name one catalog:
//   "Справочники.Пользователи", "справочник.Пользователи",
//   "Catalogs.Users", "Catalog.Users"            ->  (Справочники, ...)
//   "Пользователи", "Справочники.", "Роли.Админ"  ->  nothing
std::optional<QualifiedObject> qualified_object(std::string_view query);

// The references to exactly that object (kind equal, name equal under case
// folding), grouped per module as references_to groups them, in its order;
// `limit` groups from the `offset`-th on.
std::vector<ModuleReferences> references_of(sqlite::Db& map, const QualifiedObject& object, int64_t limit,
                                            int64_t offset = 0);

// How much references_to or references_of would find without a limit: the
// groups (one per object and module), the modules and the references.
struct ReferenceTotals {
  int64_t rows = 0;
  int64_t modules = 0;
  int64_t uses = 0;
  bool operator==(const ReferenceTotals&) const = default;
};
ReferenceTotals reference_totals(sqlite::Db& map, std::string_view name);
ReferenceTotals reference_totals(sqlite::Db& map, const QualifiedObject& object);

// references_to from the `offset`-th group on.
std::vector<ModuleReferences> references_to(sqlite::Db& map, std::string_view name, int64_t limit, int64_t offset);

// Rows of `refs`: one per occurrence.
int64_t reference_count(sqlite::Db& map);

// --- References of query texts (query_refs, query_unknown) ---------------------
//
//   "ВЫБРАТЬ П.Имя ИЗ Справочник.Пользователи КАК П" in М.bsl, line 3
//     query_references_of(db, {Справочники, Пользователи}, 80)  ->  {..., "М.bsl", 3, 1}
//     field_references(db, {Справочники, Пользователи}, "имя")   ->  {"М.bsl", 3, 10, ..., "Имя", ""}
// A map built before the query tables were kept answers nothing.

// One row of query_refs or query_unknown (field and part empty there).
struct QueryReference {
  std::string module;
  int64_t line = 0;
  int64_t col = 0;
  std::string kind;
  std::string object_name;
  std::string field;
  std::string part;
  bool operator==(const QueryReference&) const = default;
};

// Whether the map keeps the references of query texts.
bool has_query_references(sqlite::Db& map);

// The tables of query texts that name the object (fields left aside), grouped
// per module as references_of groups code references.
std::vector<ModuleReferences> query_references_of(sqlite::Db& map, const QualifiedObject& object, int64_t limit,
                                                  int64_t offset = 0);
ReferenceTotals query_reference_totals(sqlite::Db& map, const QualifiedObject& object);

// One group of the code and query references of an object together.
struct SourcedReferences {
  std::string source;  // "code" or "query"
  ModuleReferences group;
  bool operator==(const SourcedReferences&) const = default;
};
// The groups of references_of and query_references_of in one list, most
// uses first, then by module, code before query; `source` "code" or
// "query" keeps one of them, anything else both.
std::vector<SourcedReferences> object_references(sqlite::Db& map, const QualifiedObject& object,
                                                 std::string_view source, int64_t limit, int64_t offset = 0);
// The modules that hold either kind of reference.
int64_t object_reference_modules(sqlite::Db& map, const QualifiedObject& object);

// The rows of query_refs of the object whose field, or, with `part` asked
// for, whose part and field (an empty `field`: the part's tables), equal
// the given ones under case folding, by module, line and column. With
// `as_part` the rows whose part is `field` count too (the tables of a
// tabular section).
std::vector<QueryReference> field_references(sqlite::Db& map, const QualifiedObject& object, std::string_view field,
                                              std::optional<std::string_view> part = std::nullopt,
                                              bool as_part = false);

// The objects the query texts of module `module` name as tables, as
// mentions lists those of its code.
std::vector<Mention> query_mentions(sqlite::Db& map, std::string_view module, int64_t limit);

// Every row of query_refs of a module, by line and column.
std::vector<QueryReference> module_query_references(sqlite::Db& map, std::string_view module);

// Every field row of query_refs (field not empty), by module, line, column.
std::vector<QueryReference> query_field_references(sqlite::Db& map);

// Every row of query_unknown, by module, line, column.
std::vector<QueryReference> unknown_query_tables(sqlite::Db& map);

}  // namespace korvalis::dependencies
