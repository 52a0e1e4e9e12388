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

}  // namespace korvalis::dependencies
