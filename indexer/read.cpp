/*
 * Reads modules, symbols and counts from the index as plain records. A lookup of one module
 * returns an empty optional when no row fits, while list lookups return an empty vector. Some
 * lookups by id use statements cached on the connection, and those whose SQL varies in length are
 * prepared for each call. Large values are kept out of memory where possible: a module's head
 * comes without its source, its text can be read piece by piece through a blob, and symbols can be
 * passed to a callback one at a time.
 */
#include "indexer/read.h"

#include <algorithm>
#include <set>

#include "base/like.h"
#include "base/text.h"

namespace korvalis::indexer {

namespace {

// SQLite limits the bound parameters of one statement, so long lists of paths are asked for in
// groups of this size.
constexpr size_t ID_GROUP = 400;

}  // namespace

std::optional<Module> module_by_id(sqlite::Db& index, int64_t id) {
  auto q = index.cached("SELECT id, path, category, object_name, source, lines FROM modules WHERE id = ?");
  q->bind(1, id);
  if (!q->step()) return std::nullopt;
  return Module{q->integer(0), q->text(1), q->text_or_null(2), q->text_or_null(3), q->text(4), q->integer(5)};
}

// The same record as module_by_id with source left empty, for callers that do not need the text.
// Without that column, lines moves from position 5 to 4.
std::optional<Module> module_head(sqlite::Db& index, int64_t id) {
  auto q = index.cached("SELECT id, path, category, object_name, lines FROM modules WHERE id = ?");
  q->bind(1, id);
  if (!q->step()) return std::nullopt;
  return Module{q->integer(0), q->text(1), q->text_or_null(2), q->text_or_null(3), "", q->integer(4)};
}

std::optional<TextPiece> module_text(sqlite::Db& index, int64_t id, int64_t from, int64_t count) {
  constexpr int64_t PIECE = 65536;
  {
    // Asks for the row without touching its source, so an unknown id gives nothing before the blob
    // is opened.
    auto exists = index.cached("SELECT 1 FROM modules WHERE id = ?");
    exists->bind(1, id);
    if (!exists->step()) return std::nullopt;
  }
  const sqlite::Blob blob = sqlite::Blob::open(index, "modules", "source", id);
  const int64_t size = blob.size();
  count = std::max<int64_t>(count, 0);
  // Caps the end instead of letting the sum overflow: from 10 with a count of INT64_MAX gives
  // INT64_MAX, which reads to the end of the text.
  const int64_t end = count > INT64_MAX - from ? INT64_MAX : from + count;
  TextPiece out;
  if (from <= 0 && end == INT64_MAX) {
    // All of it: its bytes as they are, without counting code points.
    blob.read(0, size, out.text);
    return out;
  }
  std::string buf;    // bytes read and not yet taken apart, at most PIECE + 3
  int64_t read = 0;   // bytes of the value read into buf so far
  int64_t k = 0;      // code points passed
  while (read < size || !buf.empty()) {
    // Becomes 0 once the whole value has been read; last is then true and the loop only uses up
    // what is left in buf.
    const int64_t n = std::min(PIECE, size - read);
    blob.read(read, n, buf);
    read += n;
    const bool last = read == size;
    // A code point is decoded only with 4 bytes ahead or at the end, so the
    // count across pieces is the count over the whole text.
    size_t i = 0;
    // Stops up to 3 bytes short of the buffer's end, as a code point may go on in the next piece.
    // With 65536 bytes of ASCII the last one decoded is at 65532; bytes 65533 to 65535 stay in buf
    // and the next piece is added after them.
    while (i < buf.size() && (last || i + 4 <= buf.size())) {
      // Tested only while bytes remain, so next is set just when there is more to read. For a text
      // of 5 code points read from 0, a count of 3 gives next = 3, and a count of 5 runs off the
      // end and leaves next unset.
      if (k == end) {
        out.next = k;
        return out;
      }
      const size_t start = i;
      text::next_code_point(buf, i);
      // Code points before from are still decoded, since their widths vary and the byte offset of
      // from cannot be computed.
      if (k >= from) out.text.append(buf, start, i - start);
      ++k;
    }
    buf.erase(0, i);
  }
  return out;
}

std::vector<Symbol> module_symbols(sqlite::Db& index, int64_t module_id) {
  // rowid settles the order of symbols that share a line, so repeated reads agree.
  auto s = index.cached("SELECT name, kind, line FROM symbols WHERE module_id = ? ORDER BY line, rowid");
  s->bind(1, module_id);
  std::vector<Symbol> out;
  while (s->step()) out.push_back({s->text(0), s->text(1), s->integer(2)});
  return out;
}

int64_t module_symbols(sqlite::Db& index, int64_t module_id, int64_t limit,
                       const std::function<void(const Symbol&)>& each) {
  auto s = index.prepare("SELECT name, kind, line FROM symbols WHERE module_id = ? ORDER BY line, rowid LIMIT ?");
  // One row more than the limit is requested, only to learn whether there are more.
  s.bind(1, module_id).bind(2, limit + 1);
  int64_t read = 0;
  while (s.step()) {
    // The extra row is never passed to each. With a limit of 2 and 5 symbols, the callback runs
    // twice, read ends at 3, and the separate count then returns 5. With 2 symbols or fewer, read
    // is already the total and no second query runs.
    if (++read > limit) break;
    each({s.text(0), s.text(1), s.integer(2)});
  }
  if (read <= limit) return read;
  auto total = index.prepare("SELECT COUNT(*) FROM symbols WHERE module_id = ?");
  total.bind(1, module_id);
  return total.step() ? total.integer(0) : read;
}

// Empty and repeated paths are dropped first. A path that the index does not hold is simply absent
// from the map, so callers should look it up with find rather than operator[].
std::map<std::string, int64_t> module_ids(sqlite::Db& index, const std::vector<std::string>& paths) {
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (const auto& p : paths)
    if (!p.empty() && seen.insert(p).second) distinct.push_back(p);
  std::map<std::string, int64_t> ids;
  // 900 distinct paths make three statements, with 400, 400 and 100 parameters.
  for (size_t from = 0; from < distinct.size(); from += ID_GROUP) {
    const size_t n = std::min(ID_GROUP, distinct.size() - from);
    std::string sql = "SELECT path, id FROM modules WHERE path IN (?";
    for (size_t i = 1; i < n; ++i) sql += ",?";
    sql += ")";
    auto q = index.prepare(sql);
    // SQLite numbers parameters from 1, the vector from 0.
    for (size_t i = 0; i < n; ++i) q.bind(static_cast<int>(i + 1), distinct[from + i]);
    while (q.step()) ids[q.text(0)] = q.integer(1);
  }
  return ids;
}

std::optional<ModuleRef> module_by_path(sqlite::Db& index, std::string_view path) {
  auto q = index.prepare("SELECT id, path FROM modules WHERE path = ? LIMIT 1");
  q.bind(1, path);
  if (!q.step()) return std::nullopt;
  return ModuleRef{q.integer(0), q.text(1)};
}

std::vector<ModuleRef> module_list(sqlite::Db& index, int64_t limit) {
  auto q = index.prepare("SELECT id, path FROM modules ORDER BY path LIMIT ?");
  q.bind(1, limit);
  std::vector<ModuleRef> out;
  while (q.step()) out.push_back({q.integer(0), q.text(1)});
  return out;
}

std::optional<ModuleRef> module_ending_with(sqlite::Db& index, std::string_view tail) {
  // When several paths end with the tail, the shortest wins, and equal lengths are settled by
  // path, so the answer does not depend on row order.
  auto q = index.prepare(
      "SELECT id, path FROM modules WHERE path LIKE ? ESCAPE '\\' ORDER BY length(path), path LIMIT 1");
  // Only the leading % is a wildcard; those within tail are escaped and match as plain characters.
  q.bind(1, "%" + sqlite::escape_like(tail));
  if (!q.step()) return std::nullopt;
  return ModuleRef{q.integer(0), q.text(1)};
}

std::vector<ModuleObject> module_objects(sqlite::Db& index, const std::vector<int64_t>& ids) {
  std::vector<ModuleObject> out;
  if (ids.empty()) return out;
  std::string sql = "SELECT id, category, object_name FROM modules WHERE id IN (";
  for (size_t i = 0; i < ids.size(); ++i) sql += i ? ",?" : "?";
  sql += ")";
  auto q = index.prepare(sql);
  for (size_t i = 0; i < ids.size(); ++i) q.bind(static_cast<int>(i + 1), ids[i]);
  std::map<int64_t, ModuleObject> by_id;
  while (q.step()) by_id[q.integer(0)] = {q.integer(0), q.text(1), q.text(2)};
  // IN returns rows in no promised order, so the result is rebuilt in the order of ids: an unknown
  // id is skipped, and one given twice appears twice.
  for (int64_t id : ids)
    if (auto it = by_id.find(id); it != by_id.end()) out.push_back(it->second);
  return out;
}

std::vector<ModuleLines> object_modules(sqlite::Db& index, std::string_view category, std::string_view object_name,
                                        int64_t limit) {
  auto q = index.prepare(
      "SELECT id, path, lines FROM modules WHERE category = ? AND object_name = ? ORDER BY path LIMIT ?");
  q.bind_all(category, object_name, limit);
  std::vector<ModuleLines> out;
  while (q.step()) out.push_back({q.integer(0), q.text(1), q.integer(2)});
  return out;
}

std::vector<CategoryCount> category_counts(sqlite::Db& index) {
  // COUNT(DISTINCT ...) ignores NULL, so modules without an object name add to modules but not to
  // objects.
  auto q = index.prepare(
      "SELECT category, COUNT(DISTINCT object_name) AS objects, COUNT(*) AS modules "
      "FROM modules GROUP BY category ORDER BY modules DESC");
  std::vector<CategoryCount> out;
  while (q.step()) out.push_back({q.text(0), q.integer(1), q.integer(2)});
  return out;
}

std::vector<ObjectCount> tree_objects(sqlite::Db& index, std::string_view category, std::string_view query,
                                      int64_t limit, int64_t offset) {
  std::string sql = "SELECT object_name, COUNT(*) FROM modules WHERE category = ?";
  sqlite::Condition name;
  if (!query.empty()) {
    name = sqlite::ci_name("object_name", query);
    sql += " AND " + name.sql;
  }
  sql += " GROUP BY object_name ORDER BY object_name COLLATE NOCASE LIMIT ? OFFSET ?";
  auto st = index.prepare(sql);
  st.bind(1, category);
  sqlite::bind_params(st, name.params, 2);
  // The name condition may or may not be there, so the last positions are computed. With one name
  // parameter, limit is 3 and offset 4; with an empty query they are 2 and 3.
  const int next = 2 + static_cast<int>(name.params.size());
  st.bind(next, limit).bind(next + 1, offset);
  std::vector<ObjectCount> out;
  while (st.step()) out.push_back({st.text_or_null(0), st.integer(1)});
  return out;
}

std::vector<DeclarationHit> declarations_by_name(sqlite::Db& index, std::string_view query, int64_t limit) {
  const sqlite::Condition name = sqlite::ci_name("s.name", query);
  auto st = index.prepare(
      "SELECT s.module_id, m.path, s.name, s.kind, s.line FROM symbols s JOIN modules m ON m.id = s.module_id "
      "WHERE " + name.sql + " ORDER BY s.rowid LIMIT ?");
  // Relies on the name condition having exactly one parameter, as limit is bound at 2; at() throws
  // if there is none.
  st.bind(1, name.params.at(0)).bind(2, limit);
  std::vector<DeclarationHit> out;
  while (st.step()) out.push_back({st.integer(0), st.text(1), st.text(2), st.text(3), st.integer(4)});
  return out;
}

int64_t module_count(sqlite::Db& index) { return sqlite::count_rows(index, "modules"); }

Counts counts(sqlite::Db& index) {
  return {sqlite::count_rows(index, "modules"), sqlite::count_rows(index, "symbols"), sqlite::count_rows(index, "metadata")};
}

}  // namespace korvalis::indexer
