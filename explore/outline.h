#pragma once
// The structure of one module, as the outline panel, the call hierarchy and
// the method reader see it: its #Область regions, nested as written, and
// its methods, each with its first and last line, whether it is exported
// and whether it is asynchronous.
//
//   1  #Область ПрограммныйИнтерфейс
//   2  Асинх Функция Загрузить(Адрес,
//   3      Знач Таймаут = 10) Экспорт
//   4      Возврат Ждать Получить(Адрес);
//   5  КонецФункции
//   6  #КонецОбласти
//   ->  regions [{"ПрограммныйИнтерфейс", 1..6, methods [Загрузить 2..5, export, async]}]
//
// The methods are the module's declarations as the code index keeps them
// (`symbols`), and besides them every declaration whose line starts with
// Асинх / Async (any case) before the keyword, read from the text: such a
// declaration is a method wherever the index has it or not.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "explore/databases.h"
#include "indexer/read.h"

namespace korvalis::explore {

struct OutlineMethod {
  std::string name;
  std::string kind;   // the keyword as written: "Функция", "procedure"
  int64_t line = 0;   // the keyword's line
  int64_t end = 0;    // the line of КонецПроцедуры / КонецФункции
  bool exported = false;
  bool async = false;
  bool operator==(const OutlineMethod&) const = default;
};

struct OutlineRegion {
  std::string name;   // the word after #Область, "" for none
  int64_t line = 0;
  int64_t end = 0;    // #КонецОбласти, or the module's last line when left open
  std::vector<OutlineRegion> regions;
  std::vector<size_t> methods;  // into ModuleOutline::methods, in text order
  bool operator==(const OutlineRegion&) const = default;
};

struct ModuleOutline {
  std::vector<OutlineMethod> methods;  // every method, by line
  std::vector<OutlineRegion> regions;  // the outermost regions
  std::vector<size_t> top;             // methods outside every region
  bool operator==(const ModuleOutline&) const = default;
};

// Whether a declaration's line starts with Асинх or Async, any case, and
// white space before its keyword:
//   "  асинх Функция Ф()"  ->  true      "Функция Асинх()"  ->  false
//   "Асинх"                ->  false (no keyword after it)
bool async_declaration(std::string_view line);

// The outline of a module's text (LF line ends), read by the BSL front end
// (bsl/reader.h): its methods, Асинх ones too, with their end lines and
// export flags, and its regions.
//
// A method ends at its КонецПроцедуры, КонецФункции, EndProcedure or
// EndFunction (any case) before the next method; without one it ends on the
// line before the next method, or on the last line. A region opens at
// #Область / #Region (a "#" and spaces before the word allowed) and closes
// at #КонецОбласти / #EndRegion; it holds the methods declared inside it.
ModuleOutline outline_of(std::string_view text);

// The outline of module `module_id` as JSON, nothing when no module has that id:
//   {"module_id", "path", "regions": [{"name", "line", "end", "regions": [...], "methods": [...]}],
//    "methods": [{"name", "kind", "line", "end", "export", "async"}, ...]}   (methods outside regions)
std::optional<json::OrderedJson> outline(const Databases& db, int64_t module_id);

// A module's text with its outline, for the readers that need both.
struct OutlinedModule {
  indexer::Module module;
  ModuleOutline outline;
};
std::optional<OutlinedModule> outlined_module(sqlite::Db& index, int64_t module_id);

// The method of an outline whose lines (its keyword's to its end) hold
// `line`, or nothing.
const OutlineMethod* method_holding(const ModuleOutline& outline, int64_t line);

// The first line of a method with what belongs to it above the keyword:
// the compilation directives and annotations (lines starting with "&")
// right above it.
int64_t first_line_of(std::string_view text, const OutlineMethod& method);

}  // namespace korvalis::explore
