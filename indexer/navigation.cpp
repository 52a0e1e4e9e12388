/*
 * Answers navigation questions with SQL over the call, method and interception tables, turning
 * rows into records. A method is identified throughout by its module id and declaration line, the
 * pair that calls and interceptions store as their target, so method_at is where a stored target
 * becomes a full record. Lookups by position take the nearest start at or left of the column and
 * then check that its text reaches that far. The usages query needs more steps: totals first, then
 * one page of places, then the kinds and line texts of that page alone.
 */
#include "indexer/navigation.h"

#include <map>

#include "base/lines.h"
#include "base/text.h"
#include "indexer/extensions.h"

namespace korvalis::indexer {

namespace {

constexpr size_t USAGE_TEXT_WIDTH = 300;

// Method records from rows (module_id, path, name, line, exported).
Method method_of(sqlite::Stmt& q) {
  // Reads by position, so a query passed here must select exactly the columns of METHOD_COLUMNS in
  // that order.
  return {q.integer(0), q.text(1), q.text(2), q.integer(3), q.integer(4) != 0};
}

// Ends with a space and has no WHERE, so that callers can append either a condition or a further
// JOIN.
constexpr const char* METHOD_COLUMNS =
    "SELECT d.module_id, m.path, d.name, d.line, d.export FROM methods d JOIN modules m ON m.id = d.module_id ";

}  // namespace

std::optional<CallAt> call_at(sqlite::Db& index, int64_t module_id, int64_t line, int64_t col) {
  // Of several calls on the line, the one starting nearest to the left of the column is the only
  // one that can cover it; the length check below then decides.
  auto q = index.prepare(
      "SELECT line, col, qualifier, name, target_module, target_line FROM calls "
      "WHERE module_id = ? AND line = ? AND col <= ? ORDER BY col DESC LIMIT 1");
  q.bind_all(module_id, line, col);
  if (!q.step()) return std::nullopt;
  CallAt call{q.integer(0), q.integer(1), q.text(2), q.text(3), std::nullopt};
  // Length is in code points, as columns are, not bytes. A name of 5 letters at column 8 covers 8
  // to 12, since 8 + 5 = 13 is already outside.
  if (col >= call.col + static_cast<int64_t>(text::code_points(call.name))) return std::nullopt;
  // A call whose target is not known is still returned, with an empty target; only a column
  // outside the name gives nothing.
  if (!q.is_null(4)) call.target = method_at(index, q.integer(4), q.integer(5));
  return call;
}

std::optional<Method> method_at(sqlite::Db& index, int64_t module_id, int64_t line) {
  auto q = index.prepare(std::string(METHOD_COLUMNS) + "WHERE d.module_id = ? AND d.line = ?");
  q.bind_all(module_id, line);
  if (!q.step()) return std::nullopt;
  return method_of(q);
}

std::optional<Method> method_named(sqlite::Db& index, int64_t module_id, std::string_view name) {
  auto q = index.prepare(std::string(METHOD_COLUMNS) +
                         "WHERE d.module_id = ? AND d.name_folded = ? ORDER BY d.line LIMIT 1");
  // Compared with the stored name_folded by plain equality, so that column has to be filled with
  // the same folding as text::fold_case.
  q.bind(1, module_id).bind(2, text::fold_case(name));
  if (!q.step()) return std::nullopt;
  return method_of(q);
}

std::vector<Method> common_exports_named(sqlite::Db& index, std::string_view name, int64_t limit) {
  auto q = index.prepare(std::string(METHOD_COLUMNS) +
                         "JOIN common_modules c ON c.module_id = d.module_id "
                         "WHERE d.name_folded = ? AND d.export = 1 ORDER BY m.path, d.line LIMIT ?");
  q.bind(1, text::fold_case(name)).bind(2, limit);
  std::vector<Method> out;
  while (q.step()) out.push_back(method_of(q));
  return out;
}

namespace {

// 'Расширение ' || extension || ': ' || the kind's Russian name, in SQL.
std::string interception_text_sql() {
  // Builds a CASE expression with one WHEN for each known kind; a kind outside the list shows as
  // stored. The strings are pasted in as SQL literals, so the entries of INTERCEPTION_KINDS must
  // not contain a single quote. The aliases e and i must exist in the query that embeds it.
  std::string sql = "'Расширение ' || e.name || ': ' || CASE i.kind";
  for (const auto& k : INTERCEPTION_KINDS)
    sql += " WHEN '" + std::string(k.kind) + "' THEN '" + std::string(k.russian) + "'";
  return sql + " ELSE i.kind END";
}

// Preparing a statement that names a missing table fails in SQLite, so callers ask this before
// they choose their SQL.
bool has_interceptions(sqlite::Db& index) {
  auto q = index.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'interceptions'");
  return q.step();
}

}  // namespace

std::optional<Method> interception_target_at(sqlite::Db& index, int64_t module_id, int64_t line, int64_t col) {
  if (!has_interceptions(index)) return std::nullopt;
  // Rows without base_line are left out, since they have no base method to go to.
  auto q = index.prepare(
      "SELECT base_module, base_line, annotation_col, target FROM interceptions WHERE module_id = ? AND "
      "annotation_line = ? AND annotation_col <= ? AND base_line IS NOT NULL ORDER BY annotation_col DESC LIMIT 1");
  q.bind_all(module_id, line, col);
  if (!q.step()) return std::nullopt;
  // The string with its two quotes.
  if (col >= q.integer(2) + static_cast<int64_t>(text::code_points(q.text(3))) + 2) return std::nullopt;
  return method_at(index, q.integer(0), q.integer(1));
}

Usages usages_of(sqlite::Db& index, int64_t module_id, int64_t line, int64_t offset, int64_t limit) {
  Usages out;
  // An index built before the extensions were read has no interceptions.
  const bool interceptions = has_interceptions(index);
  {
    // Counts cover all places, whatever page is asked for. UNION drops duplicates, so a module
    // that both calls and intercepts the method counts once. With two calls and one interception
    // in one module and two handlers in one XML file, total is 2 + 2 + 1 = 5 and modules is 1 + 1
    // = 2. The variant without interceptions puts 0 in their place, keeping two result columns.
    auto q = index.prepare(
        std::string("SELECT (SELECT COUNT(*) FROM calls WHERE target_module = ?1 AND target_line = ?2) + "
                    "(SELECT COUNT(*) FROM platform_calls WHERE target_module = ?1 AND target_line = ?2) + ") +
        (interceptions ? "(SELECT COUNT(*) FROM interceptions WHERE base_module = ?1 AND base_line = ?2), "
                         "(SELECT COUNT(*) FROM (SELECT module_id FROM calls WHERE target_module = ?1 AND "
                         "target_line = ?2 UNION SELECT module_id FROM interceptions WHERE base_module = ?1 AND "
                         "base_line = ?2)) + "
                       : "0, (SELECT COUNT(DISTINCT module_id) FROM calls WHERE target_module = ?1 AND target_line = ?2) + ") +
        "(SELECT COUNT(DISTINCT path) FROM platform_calls WHERE target_module = ?1 AND target_line = ?2)");
    q.bind_all(module_id, line);
    if (q.step()) {
      out.total = q.integer(0);
      out.modules = q.integer(1);
    }
  }
  // The interceptions first (an extension replaces or wraps the method
  // whoever calls it), then the handlers the XML names, then the calls.
  auto q = index.prepare(
      (interceptions ? "SELECT 0, i.module_id, m.path, i.line, 1, 'interception', " + interception_text_sql() +
                           " FROM interceptions i JOIN modules m ON m.id = i.module_id JOIN extension_modules x ON "
                           "x.module_id = i.module_id JOIN extensions e ON e.id = x.extension_id "
                           "WHERE i.base_module = ?1 AND i.base_line = ?2 UNION ALL "
                     : std::string()) +
      "SELECT 1, 0, path, line, 1, kind, text FROM platform_calls WHERE target_module = ?1 AND target_line = ?2 "
      "UNION ALL "
      "SELECT 2, c.module_id, m.path, c.line, c.col, 'call', '' FROM calls c JOIN modules m ON m.id = c.module_id "
      "WHERE c.target_module = ?1 AND c.target_line = ?2 ORDER BY 1, 3, 4, 5 LIMIT ?3 OFFSET ?4");
  // The order matches ?1 to ?4 of the query; ORDER BY 1, 3, 4, 5 means group, path, line and
  // column.
  q.bind_all(module_id, line, limit, offset);
  while (q.step())
    out.items.push_back({q.integer(1), q.text(2), q.integer(3), q.integer(4), q.text(6), q.text(5)});
  // The kinds of the calls of the page.
  auto kind = index.prepare("SELECT kind FROM call_kinds WHERE module_id = ? AND line = ? AND col = ?");
  // Calls arrive with the general kind 'call', which stays unless call_kinds has a row for the
  // same module, line and column. Handlers from the XML (module_id 0) and interceptions already
  // carry their final kind.
  for (auto& u : out.items) {
    if (u.module_id == 0 || u.kind == "interception") continue;
    kind.reset();
    kind.bind_all(u.module_id, u.line, u.col);
    if (kind.step()) u.kind = kind.text(0);
  }
  // Each module's text is read once for the lines of the page.
  std::map<int64_t, std::vector<Usage*>> by_module;
  // Pointers into out.items are kept from here on, so nothing may be added to or removed from it
  // until the texts are filled in.
  for (auto& u : out.items)
    if (u.module_id != 0 && u.kind != "interception") by_module[u.module_id].push_back(&u);
  auto source = index.prepare("SELECT source FROM modules WHERE id = ?");
  for (auto& [id, items] : by_module) {
    source.reset();
    source.bind(1, id);
    if (!source.step()) continue;
    const std::string text = source.text(0);
    // The pieces are views into text, which must therefore live until the loop over the items is
    // done.
    const std::vector<std::string_view> lines = lines::split_at_lf(text);
    for (Usage* u : items)
      if (u->line >= 1 && static_cast<size_t>(u->line) <= lines.size())
        u->text = text::cut(text::strip(lines[static_cast<size_t>(u->line - 1)]), USAGE_TEXT_WIDTH);
  }
  return out;
}

std::vector<CallAt> calls_within(sqlite::Db& index, int64_t module_id, int64_t from, int64_t to) {
  // The inner join to methods drops calls with no known target, so each record here has one.
  // Columns 4 to 8 are the target's fields, in the order of Method.
  auto q = index.prepare(
      "SELECT c.line, c.col, c.qualifier, c.name, d.module_id, m.path, d.name, d.line, d.export FROM calls c "
      "JOIN methods d ON d.module_id = c.target_module AND d.line = c.target_line JOIN modules m ON m.id = d.module_id "
      "WHERE c.module_id = ? AND c.line BETWEEN ? AND ? ORDER BY c.line, c.col");
  q.bind_all(module_id, from, to);
  std::vector<CallAt> out;
  while (q.step())
    out.push_back({q.integer(0), q.integer(1), q.text(2), q.text(3),
                   Method{q.integer(4), q.text(5), q.text(6), q.integer(7), q.integer(8) != 0}});
  return out;
}

}  // namespace korvalis::indexer
