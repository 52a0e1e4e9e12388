#pragma once
// The base's installed extensions in index.sqlite3: each extension's own
// export (a folder of its name, written by the Designer's -AllExtensions)
// is read beside the configuration's, its modules stored in `modules` after
// the configuration's, and the methods it intercepts linked to the base.
//
//   src_extensions/Исправления/Configuration.xml            the extension
//   src_extensions/Исправления/Catalogs/Контрагенты.xml     <ObjectBelonging>Adopted</ObjectBelonging>
//   src_extensions/Исправления/Catalogs/Контрагенты/Ext/ObjectModule.bsl
//     ->  modules.path  Extensions\Исправления\Catalogs\Контрагенты\Ext\ObjectModule.bsl
//         (category "Extensions", object_name the extension's folder), and
//         the base module Catalogs\Контрагенты\Ext\ObjectModule.bsl
//
// The tables (the configuration's own rows of every other table stay as
// they are without extensions; the extensions' modules come after them):
//
//   extensions          one row per extension folder holding Configuration.xml
//     id, folder           its folder's name
//     name, synonym        Properties/Name, the first Synonym content
//     purpose              Properties/ConfigurationExtensionPurpose: Patch,
//                          Customization, AddOn (as written; "" when absent)
//     name_prefix, version Properties/NamePrefix, Properties/Version
//   extension_objects   one row per object description Category/Name.xml
//     extension_id, category, object_name, adopted (ObjectBelonging Adopted)
//   extension_modules   one row per module of an extension
//     module_id            modules.id
//     extension_id
//     category, object_name  the object inside the extension (Catalogs, Контрагенты)
//     adopted              1 when the module's object (its form, for a form
//                          module) is adopted from the base
//     base_module          modules.id of the same path in the configuration, or NULL
//   interceptions       one row per method of an adopted object's module with
//                       an interception annotation:
//
//     &Перед("ПередЗаписью")            <- annotation_line, annotation_col: the string's "
//     Процедура Испр_ПередЗаписью(Отказ)  <- line, name
//
//     module_id, line, name   the intercepting method
//     kind                    before, after, around, change_and_validate
//     annotation              as written: Перед, Before, ...
//     target                  the string's value: the base method's name
//     annotation_line, annotation_col
//     base_module             extension_modules.base_module
//     base_line               the first method of that name (case folded) in the
//                             base module, or NULL when it has none (KV202)

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"
#include "bsl/reader.h"

namespace korvalis::indexer {

// The first component of an extension module's stored path.
inline constexpr const char* EXTENSIONS_CATEGORY = "Extensions";

inline constexpr const char* EXTENSIONS_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS extensions (
  id          INTEGER PRIMARY KEY,
  folder      TEXT NOT NULL,
  name        TEXT NOT NULL,
  synonym     TEXT NOT NULL,
  purpose     TEXT NOT NULL,
  name_prefix TEXT NOT NULL,
  version     TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS extension_objects (
  extension_id INTEGER NOT NULL,
  category     TEXT NOT NULL,
  object_name  TEXT NOT NULL,
  adopted      INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS extension_modules (
  module_id    INTEGER PRIMARY KEY,
  extension_id INTEGER NOT NULL,
  category     TEXT NOT NULL,
  object_name  TEXT NOT NULL,
  adopted      INTEGER NOT NULL,
  base_module  INTEGER
);
CREATE TABLE IF NOT EXISTS interceptions (
  module_id       INTEGER NOT NULL,
  line            INTEGER NOT NULL,
  name            TEXT NOT NULL,
  kind            TEXT NOT NULL,
  annotation      TEXT NOT NULL,
  target          TEXT NOT NULL,
  annotation_line INTEGER NOT NULL,
  annotation_col  INTEGER NOT NULL,
  base_module     INTEGER,
  base_line       INTEGER
);
CREATE INDEX IF NOT EXISTS interceptions_by_base ON interceptions(base_module, base_line);
)sql";
inline constexpr const char* EXTENSIONS_DELETE =
    "DELETE FROM extensions; DELETE FROM extension_objects; DELETE FROM extension_modules; "
    "DELETE FROM interceptions";

// The four kinds of interception, each with its two spellings:
//   &Перед("Имя") / &Before("Имя")  ->  before, shown "Перед"
struct InterceptionKind {
  std::string_view kind;
  std::string_view russian;
  std::string_view english;
};
inline constexpr InterceptionKind INTERCEPTION_KINDS[] = {
    {"before", "Перед", "Before"},
    {"after", "После", "After"},
    {"around", "Вместо", "Around"},
    {"change_and_validate", "ИзменениеИКонтроль", "ChangeAndValidate"},
};
// The kind an annotation's name (any case) stands for, or nullptr.
const InterceptionKind* interception_kind(std::string_view annotation);
// The Russian name of a kind ("before" -> "Перед"); the kind itself when unknown.
std::string_view interception_label(std::string_view kind);

// What Configuration.xml of an extension says of it.
struct ExtensionProperties {
  std::string name, synonym, purpose, name_prefix, version;
  bool operator==(const ExtensionProperties&) const = default;
};
// Throws std::runtime_error when the text is no MetaDataObject/Configuration.
ExtensionProperties read_extension_properties(std::string_view xml_bytes);
// Whether an object's description says <ObjectBelonging>Adopted</ObjectBelonging>
// (MetaDataObject / any object / Properties); unreadable XML gives false.
bool is_adopted(std::string_view xml_bytes);

// An interception annotation on a method of a module's text.
struct InterceptionSite {
  std::string name;  // the intercepting method
  int64_t line = 0;
  std::string kind;
  std::string annotation;
  std::string target;
  int64_t annotation_line = 0;
  int64_t annotation_col = 0;  // of the string's opening quote, or of "&" when there is none
  bool operator==(const InterceptionSite&) const = default;
};
std::vector<InterceptionSite> interceptions_in(const bsl::Module& module);

// The text of a method from its keyword's line to the end of its end word's
// line ("" for a method not in the module).
std::string method_text(std::string_view source, const bsl::Method& method);

// A method's text the way &ИзменениеИКонтроль compares it with the base:
// from the "(" after its name on (the name itself is the extension's own),
// with every blank removed; for the wrapper, without its #Вставка …
// #КонецВставки blocks and without the lines of #Удаление and
// #КонецУдаления (the deleted lines stay: the base still has them). English
// #Insert / #EndInsert, #Delete / #EndDelete alike.
//   "Функция Ф(А)\n  Возврат А;\nКонецФункции"  ->  "(А)ВозвратА;КонецФункции"
std::string comparable_text(std::string_view method_text, bool wrapper);

// The #Вставка and #Удаление blocks of a wrapper's text, by line (1-based
// in that text, the marker lines included).
struct ChangeBlock {
  std::string kind;  // "insert" or "delete"
  int64_t from = 0;
  int64_t to = 0;
  bool operator==(const ChangeBlock&) const = default;
};
std::vector<ChangeBlock> change_blocks(std::string_view method_text);

// Reads every extension folder of `extensions_root` (sorted by name) into
// the open build of `db`, after the configuration's modules are stored.
// `store_module` stores one module under its path (with the reading of its
// text) and returns its id, as the build does for the configuration's, or
// 0 when it failed; per-file failures go to `err`.
struct ExtensionsCounts {
  int64_t extensions = 0;
  int64_t modules = 0;
  int64_t interceptions = 0;
  int64_t errors = 0;
};
struct StoredModule {
  std::string path;        // as modules.path writes it
  std::filesystem::path relative;  // to the configuration's export folder, for the call index
  std::string source;
};
ExtensionsCounts read_extensions(sqlite::Db& db, const std::filesystem::path& extensions_root,
                                 const std::function<int64_t(StoredModule&, const bsl::Module&)>& store_module,
                                 std::ostream& err);

// A check finding of the interceptions: rule, severity ("warning", "error"),
// the intercepting method's place (module path, line, column) and the
// Russian message.
struct Finding {
  std::string rule;
  std::string severity;
  std::string path;
  int64_t line = 0;
  int64_t col = 0;
  std::string message;
  bool operator==(const Finding&) const = default;
};
// KV201 (warning): a &ИзменениеИКонтроль wrapper whose comparable text no
//   longer equals its base method's: the base was changed under it.
// KV202 (error): an interception of a method the base module does not have.
// By path and line of the intercepting method.
std::vector<Finding> interception_findings(sqlite::Db& index);

}  // namespace korvalis::indexer
