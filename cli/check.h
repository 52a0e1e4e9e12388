#pragma once
// `korvalis check`: the checks of the whole configuration over the
// installation's databases and export, and the run the rebuild makes after
// its databases went live.
//
//   korvalis check --format sarif --out problems.sarif --rule KV001,KV005 --min-severity error

#include <string>
#include <vector>

#include "checks/rules.h"
#include "cli/settings.h"

namespace korvalis::cli {

struct CheckArgs {
  std::string format = "text";  // text | json | sarif
  std::string out;              // a file; empty: standard output
  std::vector<std::string> rules;
  std::string min_severity = "warning";
};

// Exit 0 without errors among the findings written, 1 with errors, 2 when
// the checks cannot run (a refused argument, a database missing).
int cmd_check(const Settings& settings, const CheckArgs& args);

// The checks over the live databases, written to the data folder's
// problems.json in one step; returns the counts.
checks::Counts check_after_rebuild(const Settings& settings);

}  // namespace korvalis::cli
