/*
 * Runs the configuration checks in two ways over the same sources. A run on demand validates its
 * arguments first, then filters, renders and writes the findings, and turns a failure into exit
 * code 2. The run after a rebuild keeps the findings unfiltered, works with a cache and lets its
 * exceptions reach the caller.
 */
#include "cli/check.h"

#include <algorithm>
#include <fstream>
#include <iostream>

#include "base/errors.h"
#include "base/files.h"
#include "checks/check.h"
#include "checks/report.h"
#include "cli/build_state.h"

namespace korvalis::cli {

namespace {

checks::Sources sources_of(const Settings& s) {
  return {s.data_dir / "index.sqlite3", s.data_dir / "metadata.sqlite3", s.source_dir};
}

}  // namespace

int cmd_check(const Settings& settings, const CheckArgs& args) {
  try {
    if (args.format != "text" && args.format != "json" && args.format != "sarif")
      throw UserError("Неизвестный формат: " + args.format + " (нужен text, json или sarif)");
    checks::Severity min;
    if (!checks::parse_severity(args.min_severity, min))
      throw UserError("Неизвестная важность: " + args.min_severity + " (нужна warning или error)");
    for (const std::string& r : args.rules)
      if (!checks::find_rule(r)) throw UserError("Неизвестное правило: " + r);
    checks::Options options;
    options.rules = args.rules;
    std::vector<checks::Finding> findings = checks::check(sources_of(settings), options);
    // Done before both the rendering and the count below, so the exit code speaks only of the
    // findings written.
    std::erase_if(findings, [&](const checks::Finding& f) { return f.severity < min; });
    std::string text;
    if (args.format == "text") text = checks::format_text(findings);
    else if (args.format == "json") text = json::dump(checks::findings_json(findings), 2) + "\n";
    else text = json::dump(checks::sarif(findings, settings.source_dir), 2) + "\n";
    if (args.out.empty()) {
      std::cout << text;
      std::cout.flush();
    } else {
      files::write_atomic(files::utf8_path(args.out), text);
    }
    return checks::count(findings).errors > 0 ? 1 : 0;
  } catch (const std::exception& e) {
    // Pushes out buffered results first, so that they precede the message where both streams share
    // a console.
    std::cout.flush();
    std::cerr << e.what() << "\n";
    return 2;
  }
}

checks::Counts check_after_rebuild(const Settings& settings, const std::optional<checks::Changes>& changes) {
  const checks::Cache cache{settings.data_dir / checks::CACHE_FILE, build_format(), changes};
  // cmd_check passes no cache; here the rule options stay at their defaults, so no --rule choice
  // narrows this run.
  const std::vector<checks::Finding> findings = checks::check(sources_of(settings), {}, &cache);
  files::write_atomic(settings.data_dir / checks::PROBLEMS_FILE, json::dump(checks::findings_json(findings)));
  return checks::count(findings);
}

bool checks_cache_current(const Settings& settings) {
  return checks::cache_current(settings.data_dir / checks::CACHE_FILE, sources_of(settings), build_format());
}

}  // namespace korvalis::cli
