#pragma once
// The checks of query texts, over what the reference map keeps of them
// (query_refs, query_unknown in dependencies.sqlite3) and the metadata:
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
// object, and a field of an object the metadata does not hold, give nothing.
// check.cpp runs both as one family of the findings' channel (rules.h).

#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"
#include "checks/rules.h"

namespace korvalis::checks {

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

// KV102 over the reference map and the metadata; with `modules` (paths as
// the reference map writes them), over the references of those alone.
std::vector<Finding> check_query_fields(sqlite::Db& map, sqlite::Db& meta,
                                        const std::vector<std::string>* modules = nullptr);

}  // namespace korvalis::checks
