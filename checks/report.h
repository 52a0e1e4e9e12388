#pragma once
// The findings written out: as text for a person, as a JSON array for
// programs (the same array the rebuild keeps beside the databases, in
// PROBLEMS_FILE), and as SARIF 2.1.0 for code-scanning services.
//
//   text   CommonModules/М/Ext/Module.bsl:12:5: error KV001 Метод «Нет» не найден в общем модуле «Б»
//          … and a last line "Ошибок: 1, предупреждений: 0"
//   json   [{"rule": "KV001", "severity": "error", "path": "CommonModules/М/Ext/Module.bsl",
//            "line": 12, "col": 5, "message": "Метод «Нет» не найден в общем модуле «Б»"}]
//   sarif  {"version": "2.1.0", "runs": [{"tool": {"driver": {"name": "Korvalis", "rules": [...]}},
//           "originalUriBaseIds": {"SRCROOT": ...}, "results": [{"ruleId", "level", "message",
//           "locations": [{"physicalLocation": {"artifactLocation": {"uri", "uriBaseId": "SRCROOT"},
//           "region": {"startLine", "startColumn"}}}]}]}]}

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "checks/rules.h"

namespace korvalis::checks {

// The findings of the last rebuild, in the data folder.
inline constexpr const char* PROBLEMS_FILE = "problems.json";

std::string format_text(const std::vector<Finding>& findings);
json::OrderedJson findings_json(const std::vector<Finding>& findings);
// `export_root` becomes SRCROOT's URI when it is not empty.
json::OrderedJson sarif(const std::vector<Finding>& findings, const std::filesystem::path& export_root);

// The findings of a JSON array as findings_json writes it; rows that are not
// findings are left out. Throws UserError when the text is no such array.
std::vector<Finding> parse_findings(std::string_view json_text);

// {"error": N, "warning": M}
json::OrderedJson counts_json(const Counts& counts);

// A path as a URI reference: "/" between parts, every byte but the
// unreserved ones percent-encoded: "Общие модули/М.bsl" -> "%D0%9E…%20…/%D0%9C.bsl".
std::string uri_path(std::string_view path);

}  // namespace korvalis::checks
