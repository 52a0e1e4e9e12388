#pragma once
// The MCP server: the read-only exploration tools (explore::mcp_tools: the
// six of explore::AGENT_TOOLS, then find_definition and find_usages) offered
// to assistants that speak the Model Context Protocol, over standard
// input and output.
//
// Transport: one JSON-RPC 2.0 message per line, UTF-8, in both directions.
// Standard output carries nothing but answers; diagnostics go to standard
// error. The end of input ends the server.
//
//   method                      answer
//   initialize                  protocol version, capabilities {"tools"}, serverInfo, instructions
//   ping                        {}
//   tools/list                  the tools with their input schemas, all read-only
//   tools/call                  {"content": [{"type": "text", "text": JSON}], "structuredContent": {...}}
//                               or, when the tool fails, {"content": [message], "isError": true}
//   notifications/*             nothing
//
//   JSON-RPC error     when
//   -32700             the line is not JSON
//   -32600             not a request object (or an empty batch)
//   -32601             no such method
//   -32602             tools/call without a tool name, with an unknown tool or with arguments
//                      that are not an object
//
// Every call opens the databases read-only and closes them before it answers,
// so a rebuild is seen from the next call on.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "explore/tools.h"

namespace korvalis::mcp {

// The protocol versions the server speaks, newest first. A client asking
// for another one gets the newest.
inline constexpr const char* PROTOCOL_VERSIONS[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;

// The tools as tools/list gives them: explore::mcp_tools() with input
// schemas (types, bounds as minimum/maximum, defaults, required members) and
// the read-only annotation.
json::OrderedJson tools_list();

// The answer to one input line, or nothing (a notification, a response of
// the client, an empty line). Never throws for anything the client sends.
std::optional<std::string> handle_line(const explore::Databases& db, std::string_view line);

// Serves lines from `in` until its end over the databases of the data
// folder `data_dir` (explore::databases_in), the history looked for from
// the export folder `source_dir` first (explore/history.h); returns the
// exit code (0).
int serve(const std::filesystem::path& data_dir, std::istream& in, std::ostream& out, std::ostream& err,
          const std::filesystem::path& source_dir = {});

}  // namespace korvalis::mcp
