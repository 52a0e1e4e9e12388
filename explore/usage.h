#pragma once
// Where an object or one of its attributes is used: the code references of
// the reference map (refs) and the tables and fields of query texts
// (query_refs) together, as the studio's /api/usage_of_object and
// /api/usage_of_attribute answer and the MCP tools find_object_usages and
// find_attribute_usages give; and what a query text names at a place of a
// module (/api/query_at: the code view's F12 and tooltip).
//
//   object_usages(Catalogs, Пользователи)
//     ->  {"category": "Catalogs", "name": "Пользователи", "kind": "Справочники",
//          "totals": {"code": {"rows", "modules", "uses"}, "query": {...}, "modules": 113},
//          "items": [{"source": "code", "module", "id", "line", "uses"}, {"source": "query", ...}],
//          "offset": 0, "next": 80}
//   attribute_usages(Catalogs, Пользователи, Недействителен)
//     ->  {..., "attribute": "Недействителен", "totals": {"query": 40, "code": 3},
//          "items": [{"source": "query", "how": "query", "module", "id", "line", "col"},
//                    {"source": "code", "how": "this_object", ...}], "offset": 0, "next": null}
//
// In code an attribute is found only where its owner is certain:
//   this_object  ЭтотОбъект.Имя / ThisObject.Name in the object's module
//   own_module   a bare Имя in the object's module, outside the methods
//                whose parameters or Перем name it
//   form_object  Объект.Имя / Object.Name in a module of the object's forms
// (a record set module's bare names are its own variables: none are taken).

#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "explore/databases.h"

namespace korvalis::explore {

// Groups or places per page, as many as a page of the references panel.
inline constexpr int64_t USAGE_PAGE = 80;

// The code and query references of the object of export folder `category`
// (or its collection word, singular kind or type base: Справочники,
// Справочник, Catalog) named `name` (letter case aside), grouped per source and module, most
// uses first; `source` "code" or "query" keeps one source, anything else
// both. A category without a collection word has none.
json::OrderedJson object_usages(const Databases& db, std::string_view category, std::string_view name,
                                std::string_view source, int64_t offset, int64_t limit = USAGE_PAGE);

// The places of one attribute (dimension, resource, tabular section,
// standard attribute; "Товары.Количество" for an attribute of a tabular
// section, queries only) in query texts and, where the owner is certain, in
// code; by source (queries first), module, line and column.
json::OrderedJson attribute_usages(const Databases& db, std::string_view category, std::string_view name,
                                   std::string_view attribute, int64_t offset, int64_t limit = USAGE_PAGE);

// What a query text of module `module_id` names at line `line`, column
// `col` (1-based, code points): a table (its type word to its name or part)
// or a field (the alias, the dot and the field), with the field's type and
// synonym from the metadata when it is built:
//   {"what": "field", "category": "Catalogs", "name": "Пользователи", "part": "",
//    "field": "Наименование", "table": "Справочник.Пользователи", "line": 4, "col": 3, "end_col": 17,
//    "role": "Реквизит", "types": "Строка(150)", "synonym": "Наименование"}
// null when nothing is there.
json::OrderedJson query_at(const Databases& db, int64_t module_id, int64_t line, int64_t col);

}  // namespace korvalis::explore
