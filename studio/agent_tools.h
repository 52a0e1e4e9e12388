#pragma once
// The six read-only research tools that the agent offers the language model
// (and the MCP server offers its clients): search procedure names, search
// code, read module lines, find references, read an object's card, find
// objects. One implementation serves both.

#include <string_view>

#include "base/json.h"
#include "studio/settings.h"

namespace korvalis::studio {

// The tool table sent to the model as "tools", in its fixed order:
//   [{"type": "function", "function": {"name", "description",
//     "parameters": {"type": "object", "properties": {...}, "required": [...]}}}, ...]
const json::OrderedJson& agent_tools();

// Runs the tool `name` with the model's arguments (a JSON object) and
// returns its result. Throws UserError("Неизвестный инструмент") for a name
// outside the table, and UserError with a Russian message for a missing
// required argument, an argument the tool does not have, a number that is
// not whole, or a database failure.
json::OrderedJson run_tool(const StudioSettings& settings, std::string_view name, const json::Json& arguments);

}  // namespace korvalis::studio
