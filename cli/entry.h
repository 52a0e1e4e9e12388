#pragma once
// The program's entry: the hidden component commands and the user commands.
//
//   korvalis __indexer stats --db data/index.sqlite3   ->  the code indexer, no settings read
//   korvalis index --skip-dump                         ->  settings.json, then the rebuild

#include <string>
#include <vector>

#include "cli/settings.h"

namespace korvalis::cli {

// Runs the program with its arguments (without the program name); returns the exit code.
int main_entry(const std::vector<std::string>& args);

// The user command line: index, serve, doctor, mcp.
int main(const std::vector<std::string>& args);

void cmd_index(const Settings& settings, bool skip_dump, bool full = false);
void cmd_serve(const Settings& settings);
int cmd_doctor(const Settings& settings);
int cmd_mcp(const Settings& settings);

}  // namespace korvalis::cli
