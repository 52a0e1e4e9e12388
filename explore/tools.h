#pragma once
// The six read-only exploration tools over an installation's three
// databases: search procedure names, search code, read module lines, find
// references, read an object's card, find objects. One table, AGENT_TOOLS,
// holds per tool its name, description, parameters (type, bounds, default,
// required) and handler; the studio's agent offers it to the language model
// and the MCP server to its clients, and the handlers clamp their numbers
// to the same bounds.
//
//   {"name": "read_module", "arguments": {"module_id": 3, "line_count": 500}}
//     ->  line_count clamped to 160:  {"module_id": 3, "path": ..., "total_lines": 63,
//                                      "start_line": 1, "code": "1: ...\n2: ..."}
//
// Every call reads the databases through their generations
// (explore/databases.h): those its request holds in a server, else ones
// opened for the call and closed before it returns; either way a rebuild
// is seen from the next request or call on.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "explore/databases.h"

namespace korvalis::explore {

// One argument of a tool. Integers have bounds and a default where the
// tool clamps them; a whole number outside the bounds is brought into them.
struct Param {
  std::string_view name;
  std::string_view type;  // "string" or "integer"
  std::optional<int64_t> minimum = std::nullopt;
  std::optional<int64_t> maximum = std::nullopt;
  std::optional<int64_t> fallback = std::nullopt;  // the default when absent
  bool required = false;
};

// The arguments of one call, checked against the tool's parameters.
struct Call;
using Handler = json::OrderedJson (*)(const Databases&, const Call&);

struct Tool {
  std::string_view name;
  std::string_view description;
  std::vector<Param> params;
  Handler handler;
};

// The tools in the order the model and the MCP clients get them.
extern const std::vector<Tool> AGENT_TOOLS;

// The tools the MCP server offers: AGENT_TOOLS, then the four that navigate
// the call index (navigation.h, hierarchy.h), the checks' findings
// (problems.h), the two that read the history and the installed extensions
// (extensions.h), which the model of the agent is not given:
//   find_definition  path, line, column  ->  the method a call reaches, or candidates
//   find_usages      path, line or name, offset, limit  ->  the calls of a method
//   read_method      module (path or object), name  ->  the method's text from its first line
//   call_hierarchy   path, line or name, direction  ->  its callers or its callees, one level
//   list_problems    path, object, rule, limit  ->  the findings of the checks
// (history/history.h):
//   changes_since    since (a version or a time), limit  ->  the change tree to the newest version
//   method_history   path, line or name  ->  the versions in which the method changed
//   list_extensions  (none)  ->  the installed extensions with their objects (extensions.h)
const std::vector<Tool>& mcp_tools();

// The tool of this name in `tools`, or nothing.
const Tool* find_tool(std::string_view name, const std::vector<Tool>& tools = AGENT_TOOLS);

// Runs the tool `name` of `tools` with the caller's arguments (a JSON object; anything
// else counts as none) and returns its result. Throws
// UserError("Неизвестный инструмент") for a name outside the table, and
// UserError with a Russian message for a missing required argument, an
// argument the tool does not have, a number that is not whole, or a
// database failure ("Ошибка базы данных: ...").
json::OrderedJson run_tool(const Databases& db, std::string_view name, const json::Json& arguments,
                           const std::vector<Tool>& tools = AGENT_TOOLS);

// The references to objects whose name holds `term` (trimmed, 140 code
// points; none for an empty one), grouped per module, most uses first, each
// with the id of its module in the code index or null:
//   [{"kind", "object_name", "module", "line", "uses", "id"}, ...]
// The find_references tool and the studio's reference list.
// A term that names one object in full (dependencies::qualified_object:
// "Справочники.Пользователи", "Catalog.Users") lists that object's
// references only. `offset` groups are skipped first.
json::OrderedJson references(const Databases& db, std::string_view term, int64_t limit, int64_t offset = 0);

// What references would list without a limit, as {"rows", "modules",
// "uses"}: groups, distinct modules, references; zeros for an empty term.
json::OrderedJson reference_totals(const Databases& db, std::string_view term);

}  // namespace korvalis::explore
