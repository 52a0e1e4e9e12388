#pragma once
// `korvalis check`: the checks of the whole configuration over the
// installation's databases and export, and the run the rebuild makes after
// its databases went live.
//
//   korvalis check --format sarif --out problems.sarif --rule KV001,KV005 --min-severity error

#include <optional>
#include <string>
#include <vector>

#include "checks/check.h"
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
// problems.json in one step, their cache (checks::CACHE_FILE) beside it;
// returns the counts. `changes`: what changed in the export since the
// databases the cache was made from (checks_cache_current said so before
// they were replaced), so that only the modules those reach are read
// again; nothing: every module is.
checks::Counts check_after_rebuild(const Settings& settings,
                                   const std::optional<checks::Changes>& changes = std::nullopt);

// Whether the checks' cache holds the results of the live databases.
bool checks_cache_current(const Settings& settings);

}  // namespace korvalis::cli
