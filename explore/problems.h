#pragma once
// The findings of the checks that the last rebuild kept beside the
// databases (checks/report.h, PROBLEMS_FILE), as the studio and the MCP
// server answer them. No file yet: no findings, "checked": false.
//
//   module_problems(db, 7)  ->  {"module_id": 7, "path": "CommonModules/М/Ext/Module.bsl", "checked": true,
//                                "problems": [{"rule", "severity", "line", "col", "message"}]}
//   problems_summary(db, 0, 50)  ->  {"checked": true, "counts": {"error": 1, "warning": 2},
//                                "rules": [{"rule", "severity", "description", "count"}],   every rule
//                                "modules": [{"module_id", "path", "error", "warning"}],   most errors first
//                                "total": 3, "offset": 0, "limit": 50}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "checks/rules.h"
#include "explore/databases.h"

namespace korvalis::explore {

inline constexpr int64_t PROBLEM_MODULES_PAGE = 50;
inline constexpr int64_t PROBLEM_MODULES_MAX = 500;

// Nothing when the index has no such module.
std::optional<json::OrderedJson> module_problems(const Databases& db, int64_t module_id);
json::OrderedJson problems_summary(const Databases& db, int64_t offset, int64_t limit);

// The findings whose path holds `path`, whose module belongs to `object`
// ("Справочник.Валюты", "Catalogs.Валюты" or "Валюты", any case) and whose
// rule is `rule` (each filter left out when empty), at most `limit`, each
// with its module's id:  [{"rule", "severity", "path", "module_id", "line", "col", "message"}]
json::OrderedJson list_problems(const Databases& db, const std::string& path, const std::string& object,
                                const std::string& rule, int64_t limit);

}  // namespace korvalis::explore
