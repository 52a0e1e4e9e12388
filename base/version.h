#pragma once
// The program's version as the studio's console line and the MCP server's
// serverInfo give it.

namespace korvalis {

inline constexpr const char* CONSOLE_VERSION = "2.4";

}  // namespace korvalis
