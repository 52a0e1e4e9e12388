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
// Every call opens the databases read-only and closes them before it
// returns, so a rebuild is seen from the next call on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/pool.h"
#include "base/read_pool.h"
#include "base/sqlite.h"
#include "indexer/search.h"
#include "indexer/search_names.h"

namespace korvalis::explore {

namespace fs = std::filesystem;

// The installation's databases.
struct Databases {
  fs::path index;              // index.sqlite3
  fs::path dependencies = {};  // dependencies.sqlite3
  fs::path metadata = {};      // metadata.sqlite3
  // The threads that scan module texts, shared by every reader of a server;
  // none: the calling thread scans alone.
  parallel::Pool* scans = nullptr;
  // The names the search holds in memory per index file, kept by a server
  // across requests; none: each search reads them from the file.
  indexer::SearchNamesCache* names = nullptr;
  // Connections to the index kept across requests by a server; none: each
  // reader opens its own.
  sqlite::ReadPool* index_readers = nullptr;
};

// The databases of a data folder under their usual names.
Databases databases_in(const fs::path& data_dir);

// The read-only connection of every reader of the studio and the tools.
// Throws UserError "Нет индекса: {path}" when the file does not exist.
sqlite::Db connect(const fs::path& db_path);

// What a search reads the index with: `connect(db.index)`, or a connection
// of `db.index_readers`, with the index's names where `db` keeps them.
struct SearchConnection {
  std::optional<sqlite::ReadPool::Lease> lease;
  sqlite::Db own;
  std::shared_ptr<const indexer::SearchNames> names;
  sqlite::Db& db() { return lease ? **lease : own; }
  // The options of a search through this connection.
  indexer::SearchOptions options(const Databases& on) const;
};
SearchConnection connect_for_search(const Databases& db);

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

// The tools the MCP server offers: AGENT_TOOLS, then the two that navigate
// the call index (navigation.h), which the model of the agent is not given:
//   find_definition  path, line, column  ->  the method a call reaches, or candidates
//   find_usages      path, line or name, offset, limit  ->  the calls of a method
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
