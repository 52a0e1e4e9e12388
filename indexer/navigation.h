#pragma once
// Reading the call index (calls.h) of index.sqlite3: from a call to the
// method it reaches, and from a method to the calls that reach it, as free
// functions over an open read-only connection (sqlite::open_read_only)
// returning plain records, in the manner of read.h.
//
//   lookup                  rows, in order
//   call_at                 the call whose name covers a column of a line
//   method_at               the method declared at a line of a module
//   method_named            the first method of a name in a module
//   common_exports_named    exported methods of common modules by name, by path
//   usages_of               the calls that reach a method, by path, line, column
//   calls_within            the calls of lines of a module that reach a method, by line, column

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"

namespace korvalis::indexer {

// A declared method with its module:
//   "Функция Сумма(А, Б) Экспорт" on line 12 of CommonModules/Числа/Ext/Module.bsl
//   ->  {id of the module, its path, "Сумма", 12, true}
struct Method {
  int64_t module_id = 0;
  std::string path;
  std::string name;
  int64_t line = 0;
  bool exported = false;
  bool operator==(const Method&) const = default;
};

// A call as the index keeps it, with the method it reaches.
struct CallAt {
  int64_t line = 0;
  int64_t col = 0;
  std::string qualifier;
  std::string name;
  std::optional<Method> target;
  bool operator==(const CallAt&) const = default;
};

// The call on `line` of module `module_id` whose name covers column `col`
// (1-based code points): "  Х = Модуль.Имя(1)" has the name Имя at columns
// 14..16, so col 14, 15 or 16 finds it and col 17 (the "(") does not.
std::optional<CallAt> call_at(sqlite::Db& index, int64_t module_id, int64_t line, int64_t col);

// The method declared at `line` of the module (a line of `symbols`).
std::optional<Method> method_at(sqlite::Db& index, int64_t module_id, int64_t line);

// The first method of the module, by line, whose name equals `name` under
// case folding.
std::optional<Method> method_named(sqlite::Db& index, int64_t module_id, std::string_view name);

// Exported methods of common modules whose name equals `name` under case
// folding, by module path, at most `limit`.
std::vector<Method> common_exports_named(sqlite::Db& index, std::string_view name, int64_t limit);

// A call that reaches a method: where it stands, and its line's text
// stripped and cut to 300 code points.
// A place that calls a method: a call of a module, or a handler that the
// XML names (module_id 0, path the XML file, col 1, text the binding's
// description: "Подписка на событие Имя").
struct Usage {
  int64_t module_id = 0;
  std::string path;
  int64_t line = 0;
  int64_t col = 0;
  std::string text;
  // "interception": a method of an extension that intercepts this one
  // (extensions.h; text "Расширение Исправления: Перед", at the
  // intercepting method's line, col 1);
  // "call", "module_by_name", "callback" (calls.h: call_kinds), or the kind
  // of a handler the XML names: "subscription", "scheduled_job",
  // "form_event", "form_command", "http_method", "web_operation".
  std::string kind = "call";
  bool operator==(const Usage&) const = default;
};

struct Usages {
  int64_t total = 0;    // calls and handlers named in the XML that reach the method
  int64_t modules = 0;  // distinct modules and XML files among them
  std::vector<Usage> items;
};

// The places that reach the method declared at (module_id, line): the
// interceptions of the installed extensions first, then the handlers the
// XML names, by file and line, then the calls by module path, line and
// column; `limit` of them from `offset`.
Usages usages_of(sqlite::Db& index, int64_t module_id, int64_t line, int64_t offset, int64_t limit);

// The base method an interception annotation's string names, when column
// `col` of `line` of an extension module falls on that string:
//   &Перед("ПередЗаписью")   cols 8..21 (the quotes included)  ->  ПередЗаписью of the base module
std::optional<Method> interception_target_at(sqlite::Db& index, int64_t module_id, int64_t line, int64_t col);

// The calls on lines `from`..`to` of the module that reach a method, each
// with its target, by line and column:
//   lines 1..3 of "Процедура П()\n\tОбщий.Сумма(1);\nКонецПроцедуры"  ->  [{2, 8, "Общий", "Сумма", Сумма}]
std::vector<CallAt> calls_within(sqlite::Db& index, int64_t module_id, int64_t from, int64_t to);

}  // namespace korvalis::indexer
