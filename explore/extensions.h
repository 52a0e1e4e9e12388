#pragma once
// The installed extensions as the studio and the MCP server show them,
// over the tables of indexer/extensions.h:
//
//   extensions_list            [{"id", "name", "synonym", "purpose", "purpose_label", "name_prefix", "version",
//                                "objects": [{"category", "kind", "name", "adopted", "modules": [{"id", "path"}]}]}]
//   adopting_extensions        the extensions that adopt a base object: [{"id", "name", "purpose_label"}]
//   method_interceptions       the interceptions of one base method:
//                              [{"extension", "kind", "label", "module_id", "path", "name", "line", "text"}]
//   interception_note          "перехвачен в расширении Исправления: Перед"
//   wrapper_view               a &ИзменениеИКонтроль wrapper beside its base method, its blocks marked
//   extension_findings         the KV201 / KV202 findings as JSON
//
// An index built before the extensions were read answers as one without
// extensions.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/sqlite.h"
#include "explore/databases.h"

namespace korvalis::explore {

// Properties/ConfigurationExtensionPurpose -> the Russian word the
// Designer shows: Patch -> "Исправление".
std::string purpose_label(std::string_view purpose);

json::OrderedJson extensions_list(const Databases& db);
json::OrderedJson adopting_extensions(const Databases& db, std::string_view category, std::string_view name);

struct InterceptionRef {
  std::string extension;
  std::string kind;   // before, after, around, change_and_validate
  std::string label;  // Перед, После, Вместо, ИзменениеИКонтроль
  int64_t module_id = 0;
  std::string path;
  std::string name;  // the intercepting method
  int64_t line = 0;
};
// The interceptions of the methods of a base module, by the base method's line.
std::map<int64_t, std::vector<InterceptionRef>> module_interceptions(sqlite::Db& index, int64_t module_id);
// "перехвачен в расширении Исправления: Перед"; with several,
// "перехвачен в расширениях Исправления: Перед; Адаптация: После".
std::string interception_note(const std::vector<InterceptionRef>& found);
json::OrderedJson interceptions_json(const std::vector<InterceptionRef>& found);

// The interceptions of the method declared at `line` of a base module.
json::OrderedJson method_interceptions(const Databases& db, int64_t module_id, int64_t line);

// For the method of an extension declared at `line` with &ИзменениеИКонтроль:
//   {"base": {"module_id", "path", "name", "line", "text"},
//    "wrapper": {"module_id", "path", "name", "line", "text", "blocks": [{"kind", "from", "to"}]},
//    "same": whether the wrapper without its changes equals the base (no KV201)}
// Block lines count from 1 at the wrapper text's first line. Nothing when
// the method is no such wrapper or its base method is gone.
std::optional<json::OrderedJson> wrapper_view(const Databases& db, int64_t module_id, int64_t line);

// [{"rule", "severity", "path", "line", "col", "message"}]
json::OrderedJson extension_findings(const Databases& db);

}  // namespace korvalis::explore
