#pragma once
// Reading the reference map (dependencies.sqlite3): the lookups the studio
// and the exploration tools make, as free functions over an open read-only
// connection (sqlite::open_read_only) returning plain records. The schema
// is in reference_map.h; no other folder writes SQL against `refs`.
//
//   "Ссылка = Справочники.Контрагенты.НайтиПоКоду(Код);" on line 4 of М.bsl
//     references_to(db, "контраг", 80)  ->  {"Справочники", "Контрагенты", "М.bsl", 4, 1}
//     mentions(db, "М.bsl", 65)         ->  {"Справочники", "Контрагенты", 1, 4}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"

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

// Rows of `refs`: one per occurrence.
int64_t reference_count(sqlite::Db& map);

}  // namespace korvalis::dependencies
