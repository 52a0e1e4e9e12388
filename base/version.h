#pragma once
// The program's version as the studio's console line and the MCP server's
// serverInfo give it, and as the Windows build's version resource
// (cli/korvalis.rc, read by the resource compiler too) names it.

#define KORVALIS_VERSION_MAJOR 2
#define KORVALIS_VERSION_MINOR 4
#define KORVALIS_VERSION_TEXT "2.4"

#ifndef RC_INVOKED
namespace korvalis {

inline constexpr const char* CONSOLE_VERSION = KORVALIS_VERSION_TEXT;

}  // namespace korvalis
#endif
