#pragma once
// Going to a method's definition and finding its usages over the call index
// (indexer/navigation.h), as the JSON the studio's /api/definition and
// /api/usages answer and the MCP tools find_definition and find_usages give.
//
//   definition(module 7, line 12, col 20)  on "Х = ОбщегоНазначения.Сумма(А)"
//     ->  [{"module_id": 3, "path": "CommonModules\...", "name": "Сумма", "line": 40,
//           "export": true, "resolved": true}]
//   usages(module 3, line 40, 0, 500)
//     ->  {"method": {...}, "total": 213, "modules": 107, "items": [{"module_id", "path",
//          "line", "col", "text"}, ...]}
//
// Every call reads the code index through its generation (explore/databases.h).

#include <cstdint>
#include <optional>

#include "base/json.h"
#include "explore/databases.h"

namespace korvalis::explore {

// Candidates offered for a call that reaches no method.
inline constexpr int64_t DEFINITION_CANDIDATES = 20;
// Usages per page: the default and the most.
inline constexpr int64_t USAGES_PAGE = 500;
inline constexpr int64_t USAGES_PAGE_MAX = 2000;

// The call whose name covers column `col` of line `line` of the module: the
// method it reaches ("resolved": true); when it reaches none and has no
// qualifier or one word, the exported methods of that name in common modules
// (at most DEFINITION_CANDIDATES, by path, "resolved": false); [] when there
// is no call there or nothing fits.
json::OrderedJson definition(const Databases& db, int64_t module_id, int64_t line, int64_t col);

// The method declared at `line` of the module with the calls that reach it,
// `limit` from `offset` (brought within 1..USAGES_PAGE_MAX and 0..); nothing
// when no method is declared there.
std::optional<json::OrderedJson> usages(const Databases& db, int64_t module_id, int64_t line, int64_t offset,
                                        int64_t limit);

// The same for a method of the module named `name` (the first by line,
// letter case aside).
std::optional<json::OrderedJson> usages_by_name(const Databases& db, int64_t module_id, std::string_view name,
                                                int64_t offset, int64_t limit);

}  // namespace korvalis::explore
