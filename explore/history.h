#pragma once
// The history as the studio and the MCP tools read it beside the index:
// where it is for a reader's databases, and a method of an indexed module
// followed through the versions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "explore/databases.h"
#include "history/history.h"

namespace korvalis::explore {

// The history of the databases' installation (history::locate of their
// data folder and db.source).
history::Location history_of(const Databases& db);

// The name of the method whose lines, from its declaration to its end,
// hold `line` of a module's text; nothing when none does.
//   10: Процедура ПриЗаписи(Отказ)   line 12  ->  "ПриЗаписи"
//   ...
//   20: КонецПроцедуры
std::optional<std::string> method_at(std::string_view text, int64_t line);

// history::method_history of the method of module `module_id` (its indexed
// text) around `line`, with {"module_id", "line"} first. Throws NotFound
// "Модуль не найден" or "Метод не найден".
json::OrderedJson module_method_history(const Databases& db, const history::Location& at, int64_t module_id,
                                        int64_t line);

}  // namespace korvalis::explore
