#pragma once
// What the code view and the MCP tools learn about the place under the
// caret beyond going to a definition (navigation.h): the tooltip of a call
// or an object reference, the object a metadata reference names, the calls
// a method makes and the methods that call it, and one method's text.
//
//   hover(module 7, line 12, col 30) on "Х = ОбщегоНазначения.Сумма(А)"
//     ->  {"kind": "method", "module_id": 3, "path": ..., "name": "Сумма", "line": 40,
//          "text": "// Сумма двух чисел.\nФункция Сумма(А, Б) Экспорт"}
//   object_at("Запрос.Текст = СправочникСсылка.Пользователи", col 20)
//     ->  {"Catalogs", "Пользователи"}
//   callees(module 3, line 41)   the calls made inside the method holding line 41
//   callers(module 3, line 40)   the calls of the method declared at line 40, by calling method
//
// Every call reads the code index through its generation (databases.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "explore/databases.h"

namespace korvalis::explore {

// A configuration object named in code: its export folder and its name.
struct ObjectWord {
  std::string folder;  // "Catalogs"
  std::string name;    // as written
  bool operator==(const ObjectWord&) const = default;
};

// The object a metadata reference names, when column `col` (code points
// from 1) of the line stands on it: on its kind word or on its name, or on
// "Метаданные" before them. The kind word is a collection word
// (Справочники, Catalogs), a kind (Справочник, Catalog) or a type word
// (СправочникСсылка, CatalogRef, ДокументОбъект, ...), in any case; words
// joined by dots, spaces around a dot allowed. Strings and comments count:
// type names are written in them.
//   "Справочники.Пользователи.НайтиПоКоду(К)"   col on Справочники or Пользователи  ->  (Catalogs, Пользователи)
//                                               col on НайтиПоКоду                  ->  nothing
//   "Метаданные.Документы.Заказ"                col on any of the words             ->  (Documents, Заказ)
//   "// Параметры: Ссылка - ДокументСсылка.Заказ"                                   ->  (Documents, Заказ)
std::optional<ObjectWord> object_at(std::string_view line, int64_t col);

// The tooltip of a place: the resolved method of the call whose name covers
// the column (its declaration's lines and the comment block above it), or
// else the object a metadata reference there names (the first lines of its
// card, or its kind and name without metadata); {} for neither.
//   {"kind": "method", "module_id", "path", "name", "line", "text"}
//   {"kind": "object", "category", "name", "text"}
json::OrderedJson hover(const Databases& db, int64_t module_id, int64_t line, int64_t col);

// /api/definition: `definition` of the call there, or when there is none
// and a metadata reference names an object of the configuration at the
// column, {"object": {"category": "Catalogs", "name": "Пользователи"}}
// (the name as the configuration spells it).
json::OrderedJson definition_or_object(const Databases& db, int64_t module_id, int64_t line, int64_t col);

// The calls that reach a method, made inside the method whose lines hold
// `line`, by line and column; nothing when no method holds that line.
//   {"method": {"module_id", "path", "name", "line", "end"},
//    "items": [{"line", "col", "name", "target": {"module_id", "path", "name", "line", "export"}}]}
std::optional<json::OrderedJson> callees(const Databases& db, int64_t module_id, int64_t line);

// The methods whose calls reach the method declared at `line` (or holding
// it), each with its calls, in the order of the usages (usages_of); calls
// outside every method come under "name": "" and "line": null, and a usage
// outside the code (a handler a file of the export names) is an entry of
// its own with "module_id" and "line" null and its text as "name". At most
// CALLERS_CALLS usages are looked at; "total" counts all.
//   {"method": {...}, "total": 3, "callers": [{"module_id", "path", "name", "line",
//                                             "calls": [{"line", "col", "text"}]}]}
inline constexpr int64_t CALLERS_CALLS = 2000;
std::optional<json::OrderedJson> callers(const Databases& db, int64_t module_id, int64_t line);

// The method `name` (case folded) of a module: its text from its first
// line (its directives and annotations included) to its end, at most
// READ_METHOD_LINES lines, nothing when the module has no such method.
//   {"module_id", "path", "name", "kind", "line", "end", "export", "async", "text", "truncated"}
inline constexpr int64_t READ_METHOD_LINES = 500;
std::optional<json::OrderedJson> read_method(const Databases& db, int64_t module_id, std::string_view name);

// The module ids a reader names a module by: a module path ("/" and "\"
// alike), or an object as "Вид.Имя" (Справочник.Контрагенты,
// Справочники.Контрагенты, Catalogs.Контрагенты, ОбщийМодуль.Имя) or a
// common module's name alone: that object's modules, by path.
std::vector<int64_t> modules_named(const Databases& db, std::string_view module);

}  // namespace korvalis::explore
