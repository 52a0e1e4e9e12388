/*
 * Answers from the findings report kept beside the index: the problems of one module, counts over
 * the whole report with a page of modules, or a filtered list. Each call reads the report again,
 * and a missing one gives no findings. Findings are keyed by path while callers work with module
 * ids, so the index is consulted to get from one to the other; its paths use the platform's
 * separator and the findings' paths use "/".
 */
#include "explore/problems.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "checks/module_kinds.h"
#include "checks/report.h"
#include "metadata/reader.h"

namespace korvalis::explore {

using json::OrderedJson;

namespace {

// The flag tells a report without findings from no report at all.
struct Loaded {
  bool checked = false;
  std::vector<checks::Finding> findings;
};

Loaded load(const Databases& db) {
  const fs::path file = db.index.parent_path() / checks::PROBLEMS_FILE;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  return {true, checks::parse_findings(files::read_file(file))};
}

// Module ids by path, for the paths of the findings.
std::map<std::string, int64_t> module_ids(const Databases& db, const std::vector<checks::Finding>& findings) {
  std::map<std::string, int64_t> ids;
  std::error_code ec;
  if (findings.empty() || !fs::is_regular_file(db.index, ec)) return ids;
  auto index = connect(db, DbFile::index);
  auto st = index->prepare("SELECT id FROM modules WHERE path = ?");
  for (const checks::Finding& f : findings) {
    // Many findings share a path, and each path is looked up once.
    if (ids.count(f.path)) continue;
    std::string native = f.path;
    // Where the separator is a backslash, "CommonModules/А" must become "CommonModules\А" to equal
    // the stored path.
    if (fs::path::preferred_separator == '\\') std::replace(native.begin(), native.end(), '/', '\\');
    // SQLite refuses to bind a statement that has been stepped until it is reset.
    st.reset();
    st.bind(1, native);
    // A path the index does not hold gets 0, which id_or_null later turns into null.
    ids[f.path] = st.step() ? st.integer(0) : 0;
  }
  return ids;
}

OrderedJson id_or_null(int64_t id) { return id ? OrderedJson(id) : OrderedJson(nullptr); }

}  // namespace

std::optional<OrderedJson> module_problems(const Databases& db, int64_t module_id) {
  std::string path;
  std::error_code ec;
  if (fs::is_regular_file(db.index, ec)) {
    auto index = connect(db, DbFile::index);
    auto st = index->prepare("SELECT path FROM modules WHERE id = ?");
    st.bind(1, module_id);
    if (st.step()) path = st.text(0);
  }
  // A missing index and an unknown id both end here, before the report is read.
  if (path.empty()) return std::nullopt;
  // The comparison with the findings below is exact, so the separators must agree first.
  std::replace(path.begin(), path.end(), '\\', '/');
  const Loaded loaded = load(db);
  OrderedJson rows = OrderedJson::array();
  for (const checks::Finding& f : loaded.findings)
    if (f.path == path)
      rows.push_back({{"rule", f.rule},
                      {"severity", checks::severity_name(f.severity)},
                      {"line", f.line},
                      {"col", f.col},
                      {"message", f.message}});
  return OrderedJson{{"module_id", module_id}, {"path", path}, {"checked", loaded.checked}, {"problems", std::move(rows)}};
}

OrderedJson problems_summary(const Databases& db, int64_t offset, int64_t limit) {
  const Loaded loaded = load(db);
  std::map<std::string, int64_t> by_rule;
  struct ModuleCounts {
    int64_t errors = 0, warnings = 0;
  };
  std::map<std::string, ModuleCounts> by_module;
  for (const checks::Finding& f : loaded.findings) {
    ++by_rule[f.rule];
    ModuleCounts& m = by_module[f.path];
    // Whatever is not an error is counted as a warning.
    ++(f.severity == checks::Severity::error ? m.errors : m.warnings);
  }
  OrderedJson rules = OrderedJson::array();
  // The rows follow the rule list, not the findings, so a rule that found nothing is still shown,
  // with count 0.
  for (const checks::Rule& r : checks::rules())
    rules.push_back({{"rule", r.code},
                     {"severity", checks::severity_name(r.severity)},
                     {"description", r.description},
                     {"count", by_rule[std::string(r.code)]}});
  std::vector<std::pair<std::string, ModuleCounts>> modules(by_module.begin(), by_module.end());
  // More errors come first, then more warnings: 2 errors and 0 warnings stand before 1 error and 9
  // warnings. The map delivers the modules by path, and the stable sort keeps that order among
  // equals, so pages do not shuffle between calls on the same report.
  std::stable_sort(modules.begin(), modules.end(), [](const auto& a, const auto& b) {
    return a.second.errors != b.second.errors ? a.second.errors > b.second.errors
                                              : a.second.warnings > b.second.warnings;
  });
  offset = std::max<int64_t>(offset, 0);
  limit = std::clamp<int64_t>(limit, 1, PROBLEM_MODULES_MAX);
  std::vector<checks::Finding> page;  // one finding per module of the page, for the ids
  // An offset past the end gives an empty page. Only the path of these entries matters; the counts
  // are taken from by_module again.
  for (int64_t i = offset; i < static_cast<int64_t>(modules.size()) && i < offset + limit; ++i)
    page.push_back({"", checks::Severity::error, modules[static_cast<size_t>(i)].first, 0, 0, ""});
  const auto ids = module_ids(db, page);
  OrderedJson rows = OrderedJson::array();
  for (const checks::Finding& f : page) {
    const ModuleCounts& m = by_module[f.path];
    rows.push_back({{"module_id", id_or_null(ids.at(f.path))}, {"path", f.path}, {"error", m.errors},
                    {"warning", m.warnings}});
  }
  // The counts and rules cover the whole report whatever the page, the total is the number of
  // modules with findings, and offset and limit go back as they were applied.
  return {{"checked", loaded.checked},
          {"counts", checks::counts_json(checks::count(loaded.findings))},
          {"rules", std::move(rules)},
          {"modules", std::move(rows)},
          {"total", modules.size()},
          {"offset", offset},
          {"limit", limit}};
}

OrderedJson list_problems(const Databases& db, const std::string& path, const std::string& object,
                          const std::string& rule, int64_t limit) {
  const Loaded loaded = load(db);
  std::string wanted_kind, wanted_name = object;
  // "Catalogs.Пользователи" splits at the first dot into a kind and a name; without a dot the kind
  // stays empty and objects of every kind with that name match.
  if (const size_t dot = object.find('.'); dot != std::string::npos) {
    wanted_kind = text::fold_case(object.substr(0, dot));
    wanted_name = object.substr(dot + 1);
  }
  wanted_name = text::fold_case(wanted_name);
  const std::string folded_path = text::fold_case(path);
  std::vector<checks::Finding> kept;
  for (const checks::Finding& f : loaded.findings) {
    // The test comes before anything is added, so a limit of 0 or less gives an empty list;
    // otherwise the first matches in report order are kept.
    if (static_cast<int64_t>(kept.size()) >= limit) break;
    // The rule must match exactly, while the path may be any part of the finding's path, letter
    // case aside.
    if (!rule.empty() && f.rule != rule) continue;
    if (!path.empty() && text::fold_case(f.path).find(folded_path) == std::string::npos) continue;
    if (!object.empty()) {
      const checks::ModulePlace place = checks::module_place(f.path);
      std::string folder = place.folder, name = place.object;
      // Common modules are given their export folder explicitly, so that a kind can be matched for
      // them as well.
      if (place.kind == checks::ModuleKind::common) folder = "CommonModules";
      // A finding whose path leads to no object never passes an object filter.
      if (name.empty() || text::fold_case(name) != wanted_name) continue;
      // The kind may be written as the export folder or as the word metadata::kind_of gives for
      // that folder.
      if (!wanted_kind.empty() && text::fold_case(folder) != wanted_kind &&
          text::fold_case(metadata::kind_of(folder)) != wanted_kind)
        continue;
    }
    kept.push_back(f);
  }
  const auto ids = module_ids(db, kept);
  OrderedJson rows = OrderedJson::array();
  for (const checks::Finding& f : kept)
    rows.push_back({{"rule", f.rule},
                    {"severity", checks::severity_name(f.severity)},
                    {"path", f.path},
                    {"module_id", id_or_null(ids.at(f.path))},
                    {"line", f.line},
                    {"col", f.col},
                    {"message", f.message}});
  return rows;
}

}  // namespace korvalis::explore
