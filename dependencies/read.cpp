/*
 * Answers lookups in the reference map by putting SELECTs together from shared SQL pieces, binding
 * the caller's values as parameters and reading the rows into plain records. Objects are matched
 * either by part of the name, through sqlite::ci_like, or exactly, through EXACT with an already
 * folded name. The row readers take columns by position, so the column lists and the readers must
 * change together. Functions that read the query tables first ask has_query_references, because
 * preparing a statement on a table that does not exist fails.
 */
#include "dependencies/read.h"

#include "base/like.h"
#include "base/text.h"
#include "base/vocabulary.h"

namespace korvalis::dependencies {

namespace {

constexpr const char* GROUPS =
    "SELECT kind, object_name, module, MIN(line) AS first_line, COUNT(*) AS uses FROM refs WHERE ";
constexpr const char* GROUP_ORDER = " GROUP BY kind, object_name, module ORDER BY uses DESC, module LIMIT ? OFFSET ?";
// The inner query makes one row per group, the outer one adds them up. М.bsl naming one object 3
// times and another once, and Н.bsl naming one twice, give 3 rows, 2 modules, 6 uses. SUM over no
// rows is NULL, hence IFNULL.
constexpr const char* TOTALS =
    "SELECT COUNT(*), COUNT(DISTINCT module), IFNULL(SUM(uses), 0) FROM (SELECT module, COUNT(*) AS uses FROM refs WHERE ";
constexpr const char* TOTALS_END = " GROUP BY kind, object_name, module)";
// The kind is compared as stored, so it must be the collection word; the name is folded on the
// column side, so callers bind text::fold_case of theirs.
constexpr const char* EXACT = "kind = ? AND ufold(object_name) = ?";

std::vector<ModuleReferences> groups(sqlite::Stmt& q) {
  std::vector<ModuleReferences> out;
  while (q.step())
    out.push_back({q.text_or_null(0), q.text_or_null(1), q.text_or_null(2), q.integer_or_null(3), q.integer(4)});
  return out;
}

ReferenceTotals totals(sqlite::Stmt& q) {
  if (!q.step()) return {};
  return {q.integer(0), q.integer(1), q.integer(2)};
}

}  // namespace

std::vector<ModuleReferences> references_to(sqlite::Db& map, std::string_view name, int64_t limit) {
  return references_to(map, name, limit, 0);
}

std::vector<ModuleReferences> references_to(sqlite::Db& map, std::string_view name, int64_t limit, int64_t offset) {
  const sqlite::Condition c = sqlite::ci_like("object_name", name);
  auto q = map.prepare(GROUPS + c.sql + GROUP_ORDER);
  sqlite::bind_params(q, c.params);
  // The condition decides how many placeholders come first: with 3 of them, limit is bound at 4
  // and offset at 5.
  q.bind(static_cast<int>(c.params.size()) + 1, limit).bind(static_cast<int>(c.params.size()) + 2, offset);
  return groups(q);
}

std::optional<QualifiedObject> qualified_object(std::string_view query) {
  const std::string_view s = text::strip(query);
  // Splits at the first dot; a second one lands in the name and is refused by the word character
  // test, so Catalog.A.B gives nothing.
  const size_t dot = s.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view word = text::strip(s.substr(0, dot)), name = text::strip(s.substr(dot + 1));
  if (name.empty()) return std::nullopt;
  for (size_t i = 0; i < name.size();)
    if (!text::is_word_char(text::next_code_point(name, i))) return std::nullopt;
  const std::string folded = text::fold_case(word);
  for (const auto& k : vocabulary::OBJECT_KINDS) {
    if (k.collection.empty()) continue;
    // Empty spellings are skipped, or ".Users" with its empty word would match them. The returned
    // kind is the collection word whichever spelling matched, as the tables store that one.
    for (std::string_view w : {k.collection, k.folder, k.kind, k.type_base})
      if (!w.empty() && text::fold_case(w) == folded) return QualifiedObject{k.collection, std::string(name)};
  }
  return std::nullopt;
}

std::vector<ModuleReferences> references_of(sqlite::Db& map, const QualifiedObject& object, int64_t limit,
                                            int64_t offset) {
  auto q = map.prepare(std::string(GROUPS) + EXACT + GROUP_ORDER);
  q.bind(1, object.kind).bind(2, text::fold_case(object.name)).bind(3, limit).bind(4, offset);
  return groups(q);
}

ReferenceTotals reference_totals(sqlite::Db& map, std::string_view name) {
  const sqlite::Condition c = sqlite::ci_like("object_name", name);
  auto q = map.prepare(TOTALS + c.sql + TOTALS_END);
  sqlite::bind_params(q, c.params);
  return totals(q);
}

ReferenceTotals reference_totals(sqlite::Db& map, const QualifiedObject& object) {
  auto q = map.prepare(std::string(TOTALS) + EXACT + TOTALS_END);
  q.bind(1, object.kind).bind(2, text::fold_case(object.name));
  return totals(q);
}

namespace {

// The objects a module mentions in `table` (refs or query_refs, rows that
// `where` keeps), most used first.
std::vector<Mention> mentions_in(sqlite::Db& map, std::string_view table, std::string_view where,
                                 std::string_view module, int64_t limit) {
  // Table names and conditions cannot be bound, so `table` and `where` go into the text and must
  // be constants of this code. `where` must end in a space when not empty, as GROUP BY follows at
  // once, and hold no placeholder, as 1 and 2 are taken.
  auto q = map.prepare("SELECT kind, object_name, COUNT(*) AS uses, MIN(line) AS first_line FROM " +
                       std::string(table) + " WHERE module = ? " + std::string(where) +
                       "GROUP BY kind, object_name ORDER BY uses DESC LIMIT ?");
  q.bind(1, module).bind(2, limit);
  std::vector<Mention> out;
  while (q.step()) out.push_back({q.text_or_null(0), q.text_or_null(1), q.integer(2), q.integer_or_null(3)});
  return out;
}

}  // namespace

std::vector<Mention> mentions(sqlite::Db& map, std::string_view module, int64_t limit) {
  return mentions_in(map, "refs", "", module, limit);
}

int64_t reference_count(sqlite::Db& map) { return sqlite::count_rows(map, "refs"); }

bool has_query_references(sqlite::Db& map) {
  auto q = map.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'query_refs'");
  return q.step();
}

namespace {

// field = '' keeps the table rows. A query over Справочник.Пользователи that reads П.Имя also
// stores a row for the field, and counting both would give 2 uses for one mention.
constexpr const char* QUERY_GROUPS =
    "SELECT kind, object_name, module, MIN(line) AS first_line, COUNT(*) AS uses FROM query_refs WHERE field = '' AND ";
constexpr const char* QUERY_TOTALS =
    "SELECT COUNT(*), COUNT(DISTINCT module), IFNULL(SUM(uses), 0) FROM (SELECT module, COUNT(*) AS uses FROM "
    "query_refs WHERE field = '' AND ";
constexpr const char* QUERY_COLUMNS = "SELECT module, line, col, kind, object_name, field, part FROM ";

std::vector<QueryReference> query_rows(sqlite::Stmt& q) {
  std::vector<QueryReference> out;
  while (q.step())
    out.push_back({q.text(0), q.integer(1), q.integer(2), q.text(3), q.text(4), q.text(5), q.text(6)});
  return out;
}

}  // namespace

std::vector<ModuleReferences> query_references_of(sqlite::Db& map, const QualifiedObject& object, int64_t limit,
                                                  int64_t offset) {
  if (!has_query_references(map)) return {};
  auto q = map.prepare(std::string(QUERY_GROUPS) + EXACT + GROUP_ORDER);
  q.bind(1, object.kind).bind(2, text::fold_case(object.name)).bind(3, limit).bind(4, offset);
  return groups(q);
}

ReferenceTotals query_reference_totals(sqlite::Db& map, const QualifiedObject& object) {
  if (!has_query_references(map)) return {};
  auto q = map.prepare(std::string(QUERY_TOTALS) + EXACT + TOTALS_END);
  q.bind(1, object.kind).bind(2, text::fold_case(object.name));
  return totals(q);
}

std::vector<SourcedReferences> object_references(sqlite::Db& map, const QualifiedObject& object,
                                                 std::string_view source, int64_t limit, int64_t offset) {
  const bool code = source != "query", query = source != "code" && has_query_references(map);
  std::string sql;
  // Grouped by module alone: SQLite takes kind and object_name from the row that holds MIN(line),
  // so the first mention supplies the spelling.
  if (code)
    sql += "SELECT 'code' AS source, kind, object_name, module, MIN(line) AS first_line, COUNT(*) AS uses FROM refs "
           "WHERE " + std::string(EXACT) + " GROUP BY module";
  if (code && query) sql += " UNION ALL ";
  if (query)
    sql += "SELECT 'query' AS source, kind, object_name, module, MIN(line) AS first_line, COUNT(*) AS uses FROM "
           "query_refs WHERE field = '' AND " + std::string(EXACT) + " GROUP BY module";
  sql += " ORDER BY uses DESC, module, source LIMIT ? OFFSET ?";
  auto q = map.prepare(sql);
  const std::string folded = text::fold_case(object.name);
  int i = 1;
  // Each SELECT takes two placeholders, kind and folded name: with both, they fill 1 to 4 and
  // limit and offset go to 5 and 6; with one, to 3 and 4.
  for (int k = (code ? 1 : 0) + (query ? 1 : 0); k > 0; --k, i += 2) q.bind(i, object.kind).bind(i + 1, folded);
  q.bind(i, limit).bind(i + 1, offset);
  std::vector<SourcedReferences> out;
  while (q.step())
    out.push_back({q.text(0), {q.text_or_null(1), q.text_or_null(2), q.text_or_null(3), q.integer_or_null(4), q.integer(5)}});
  return out;
}

int64_t object_reference_modules(sqlite::Db& map, const QualifiedObject& object) {
  std::string sql = "SELECT COUNT(*) FROM (SELECT module FROM refs WHERE " + std::string(EXACT);
  const bool query = has_query_references(map);
  if (query) sql += " UNION SELECT module FROM query_refs WHERE field = '' AND " + std::string(EXACT);
  sql += ")";
  auto q = map.prepare(sql);
  const std::string folded = text::fold_case(object.name);
  q.bind(1, object.kind).bind(2, folded);
  if (query) q.bind(3, object.kind).bind(4, folded);
  return q.step() ? q.integer(0) : 0;
}

std::vector<QueryReference> field_references(sqlite::Db& map, const QualifiedObject& object, std::string_view field,
                                              std::optional<std::string_view> part, bool as_part) {
  if (!has_query_references(map)) return {};
  // The outer parentheses keep the OR below within this object; without them AND would bind first
  // and the tables of other objects with such a part would come in.
  std::string sql = std::string(QUERY_COLUMNS) + "query_refs WHERE " + EXACT + " AND (ufold(field) = ?";
  if (part) sql += " AND ufold(part) = ?";
  if (as_part) sql += " OR (field = '' AND ufold(part) = ?)";
  sql += ") ORDER BY module, line, col";
  auto q = map.prepare(sql);
  const std::string folded = text::fold_case(field);
  q.bind(1, object.kind).bind(2, text::fold_case(object.name)).bind(3, folded);
  // Placeholders follow the order in which the text was appended: with both options the part is 4
  // and the repeated field 5, with as_part alone the field is 4.
  int i = 4;
  if (part) q.bind(i++, text::fold_case(*part));
  if (as_part) q.bind(i, folded);
  return query_rows(q);
}

std::vector<Mention> query_mentions(sqlite::Db& map, std::string_view module, int64_t limit) {
  if (!has_query_references(map)) return {};
  return mentions_in(map, "query_refs", "AND field = '' ", module, limit);
}

std::vector<QueryReference> module_query_references(sqlite::Db& map, std::string_view module) {
  if (!has_query_references(map)) return {};
  auto q = map.prepare(std::string(QUERY_COLUMNS) + "query_refs WHERE module = ? ORDER BY line, col");
  q.bind(1, module);
  return query_rows(q);
}

std::vector<QueryReference> query_field_references(sqlite::Db& map) {
  if (!has_query_references(map)) return {};
  auto q = map.prepare(std::string(QUERY_COLUMNS) + "query_refs WHERE field <> '' ORDER BY module, line, col");
  return query_rows(q);
}

std::vector<QueryReference> unknown_query_tables(sqlite::Db& map) {
  // query_unknown needs no check of its own: the map's schema creates it together with query_refs.
  if (!has_query_references(map)) return {};
  // The two empty literals fill the places of field and part, which query_unknown lacks, so that
  // query_rows finds its seven columns.
  auto q = map.prepare(
      "SELECT module, line, col, kind, object_name, '', '' FROM query_unknown ORDER BY module, line, col");
  return query_rows(q);
}

}  // namespace korvalis::dependencies
