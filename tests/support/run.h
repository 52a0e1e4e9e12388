#pragma once
// Runs the built korvalis as a user would and captures what it says.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvalis::testing {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  // Variables to set (a value) or to remove (nothing) for the child.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path cwd;
  std::filesystem::path exe;  // the program; the built korvalis by default
};

RunResult run(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace korvalis::testing
