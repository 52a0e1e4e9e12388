#pragma once
// The checks of query texts, over what the reference map keeps of them
// (query_refs, query_unknown) and the metadata:
//
//   KV101  error  a table that names no object of the export
//     "ВЫБРАТЬ * ИЗ РегистрСведений.ОбластиДанных"   (no InformationRegisters/ОбластиДанных)
//   KV102  error  Алиас.Поле where the alias is a real table of an object
//                 (the object itself or a tabular section of it) and Поле is
//                 none of its attributes, tabular sections, dimensions,
//                 resources, common attributes or the standard fields of its
//                 kind (STANDARD_FIELDS)
//     "ВЫБРАТЬ П.Имя ИЗ Справочник.Пользователи КАК П"  (Пользователи has no Имя)
//
// A check answers only where it is certain: a field of a virtual table
// (СрезПоследних, Остатки, …) or of a part that is no tabular section of the
// object, and a field of an object the metadata does not hold, give nothing;
// without metadata KV102 gives nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/sqlite.h"
#include "explore/databases.h"

namespace korvalis::explore {

// One finding of a rule at a place of a module.
struct Finding {
  std::string rule;      // "KV101"
  std::string severity;  // "error", "warning", "info"
  std::string path;      // the module, as the code index stores it
  int64_t line = 0;
  int64_t col = 0;
  std::string message;
  bool operator==(const Finding&) const = default;
};

struct QueryRule {
  std::string_view code;
  std::string_view severity;
  std::string_view title;
};

inline constexpr QueryRule QUERY_RULES[] = {
    {"KV101", "error", "Таблица запроса не найдена в конфигурации"},
    {"KV102", "error", "Поле запроса не найдено у объекта"},
};

// The standard fields of the tables of a kind, both languages, as the
// platform has them for the object's own table (a tabular section has
// Ссылка and НомерСтроки).
struct StandardFields {
  std::string_view folder;
  std::vector<std::string_view> names;
};
extern const std::vector<StandardFields> STANDARD_FIELDS;

// Whether `field` (any letter case) is a standard field of the tables of
// export folder `folder`, or of a tabular section when `tabular`.
bool is_standard_field(std::string_view folder, std::string_view field, bool tabular = false);

// A table as a query writes it, from the collection word:
//   (Справочники, Пользователи)      ->  "Справочник.Пользователи"
//   (Документы, Заказ, Товары)       ->  "Документ.Заказ.Товары"
std::string query_table_name(std::string_view collection, std::string_view object, std::string_view part = {});

// KV101 over the reference map.
std::vector<Finding> check_query_tables(sqlite::Db& map);

// KV102 over the reference map and the metadata.
std::vector<Finding> check_query_fields(sqlite::Db& map, sqlite::Db& meta);

// Both, by path, line and column; KV102 only when the metadata is built.
std::vector<Finding> query_findings(const Databases& db);

// A finding as JSON: {"rule", "severity", "path", "line", "col", "message"}.
json::OrderedJson finding_json(const Finding& f);

}  // namespace korvalis::explore
