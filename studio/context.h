#pragma once
// The context of a question: the search terms, the modules of the code index
// that the question's words and the user's marks point to, cut into
// numbered excerpts, and the metadata cards of the objects involved.
//
//   "Где проверяется ИНН контрагента?"  ->  terms {"проверяется", "контрагента"}
//   block:  ПУТЬ: Catalogs/Контрагенты/Ext/ObjectModule.bsl
//           ОТРЫВКИ С НОМЕРАМИ СТРОК (могут быть неполными):
//              62 | Функция ПроверитьИНН(ИНН) Экспорт

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "studio/settings.h"

namespace korvalis::studio {

// Runs of 4+ word characters, longest first, without stop words and
// repeats (case folded), at most 8.
std::vector<std::string> terms(std::string_view question);

struct Context {
  std::vector<std::string> blocks;  // one per chosen module, in order
  json::OrderedJson sources = json::OrderedJson::array();  // [{"id", "path", "reason"}, ...]
};

// Chooses up to 8 modules by the marked `ids` (a JSON list; anything else
// counts as empty) and, when `auto_search` is on, by the question's terms,
// and cuts their excerpts within the budget. Throws UserError when
// index.sqlite3 is missing.
Context build_context(const StudioSettings& settings, std::string_view question, const json::Json& ids,
                      bool auto_search = true);

// Whether metadata.sqlite3 exists in the data folder.
bool metadata_available(const StudioSettings& settings);

// Up to 6 object cards (text form) of the sources' objects and of objects
// named in the question, within 6000 characters, joined with "\n"; empty
// when there is no metadata or anything fails.
std::string metadata_context(const StudioSettings& settings, std::string_view question,
                             const std::vector<int64_t>& source_ids);

}  // namespace korvalis::studio
