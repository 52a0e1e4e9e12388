#include "indexer/read.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/errors.h"
#include "base/like.h"
#include "base/lines.h"
#include "base/platform.h"
#include "base/text.h"
#include "indexer/folded_names.h"
#include "indexer/trigrams.h"

namespace korvalis::indexer {

namespace {

constexpr size_t ID_GROUP = 400;
// The text pass scans this many parts of the module table at once, when
// the table has at least twice TEXT_PART_ROWS rows.
constexpr int64_t TEXT_SCAN_PARTS = 6;
constexpr int64_t TEXT_PART_ROWS = 100;
// Candidates of the trigram index are checked in parts of about this many
// modules, at most POOL_CANDIDATE_PARTS on a pool, which hands the small
// parts to whichever thread is free, so one part of large texts does not
// hold the others up.
constexpr size_t CANDIDATES_PER_PART = 16;
constexpr size_t POOL_CANDIDATE_PARTS = 64;
constexpr size_t EXCERPT_WIDTH = 160;

bool has_ascii_letter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return text::ascii_lower(c) >= 'a' && text::ascii_lower(c) <= 'z'; });
}

// contains_any(text, v1, ..., vn): true when the text contains one of the
// v, ASCII letters compared without case and every other byte exactly:
// what "text LIKE '%v%' ESCAPE '\'" answers for the escaped v, in one call
// per row.
//
// The case variants of one query mostly share what follows their first
// character ("Товар", "товар" -> "овар"), so needles are grouped by that
// rest: the rest is looked for with platform::find_bytes (memmem), and the first character is
// checked in front of each hit. Text is brought to ASCII small letters only
// when a needle holds an ASCII letter.
struct ContainsAny {
  struct Group {
    std::string rest;
    std::vector<std::string> firsts;
  };
  std::vector<Group> groups;
  bool lower_text = false;
  std::string lowered;  // the current row, reused

  void add(std::string needle) {
    if (has_ascii_letter(needle)) lower_text = true;
    std::string low;
    text::ascii_lower_into(needle, low);
    size_t cut = 0;
    text::next_code_point(low, cut);
    cut = std::min(cut, low.size());
    std::string first = low.substr(0, cut), rest = low.substr(cut);
    for (auto& g : groups) {
      if (g.rest == rest) {
        if (std::find(g.firsts.begin(), g.firsts.end(), first) == g.firsts.end()) g.firsts.push_back(first);
        return;
      }
    }
    groups.push_back({rest, {first}});
  }

  bool found_in(std::string_view hay) {
    if (lower_text) {
      text::ascii_lower_into(hay, lowered);
      hay = lowered;
    }
    const char* begin = hay.data();
    const char* end = begin + hay.size();
    for (const auto& g : groups) {
      if (g.rest.empty()) {
        for (const auto& f : g.firsts)
          if (f.empty() || platform::find_bytes(begin, hay.size(), f)) return true;
        continue;
      }
      const char* from = begin;
      while (from < end) {
        const char* hit = platform::find_bytes(from, static_cast<size_t>(end - from), g.rest);
        if (!hit) break;
        for (const auto& f : g.firsts) {
          if (static_cast<size_t>(hit - begin) >= f.size() && std::memcmp(hit - f.size(), f.data(), f.size()) == 0)
            return true;
        }
        from = hit + 1;
      }
    }
    return false;
  }
};

void register_contains_any(sqlite3* db) {
  auto fn = [](sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    auto make = [&] {
      auto* m = new ContainsAny();
      for (int i = 1; i < argc; ++i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        m->add(std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[i]))));
      }
      return m;
    };
    std::unique_ptr<ContainsAny> local;
    auto* matcher = static_cast<ContainsAny*>(sqlite3_get_auxdata(ctx, 1));
    if (!matcher) {
      sqlite3_set_auxdata(ctx, 1, make(), [](void* p) { delete static_cast<ContainsAny*>(p); });
      matcher = static_cast<ContainsAny*>(sqlite3_get_auxdata(ctx, 1));
      if (!matcher) {  // not kept by SQLite: prepared for this row only
        local.reset(make());
        matcher = local.get();
      }
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
      sqlite3_result_int(ctx, 0);
      return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string_view hay(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    sqlite3_result_int(ctx, matcher->found_in(hay) ? 1 : 0);
  };
  if (sqlite3_create_function_v2(db, "contains_any", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn,
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
    throw DbError(std::string("SQLite: ") + sqlite3_errmsg(db));
}

// The file behind a connection, for the connections of its own that a
// parallel reader opens.
std::filesystem::path file_of(sqlite::Db& db) {
  const char* name = sqlite3_db_filename(db.get(), "main");
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name ? name : "")));
}

// 1-based line of the first occurrence of `folded_query` in `source`,
// ignoring case in every script, or 0. Folding keeps line feeds, so the
// lines of the folded text are the lines of the source.
//
// Folding works character by character, so the text is folded a line at a
// time, from the start, until the query is found: an occurrence without a
// line feed lies within one line, and most lines take the folding's fast
// path for ASCII and Cyrillic even where the whole text would not. A query
// holding a line feed is looked for in the whole folded text.
int64_t first_line(std::string_view source, const std::string& folded_query) {
  if (folded_query.empty()) return 0;
  if (folded_query.find('\n') != std::string::npos) {
    const std::string folded = text::fold_case(source);
    const size_t at = folded.find(folded_query);
    if (at == std::string::npos) return 0;
    return lines::LineIndex(folded).line_of(at);
  }
  int64_t line = 1;
  for (size_t from = 0; from < source.size(); ++line) {
    size_t to = source.find('\n', from);
    if (to == std::string_view::npos) to = source.size();
    if (text::fold_case(source.substr(from, to - from)).find(folded_query) != std::string::npos) return line;
    from = to + 1;
  }
  return 0;
}

// A line of a stored text and its number, 0 when there is none.
struct Excerpt {
  int64_t line = 0;
  std::string text;
};

// Module texts read by the pieces between their line marks (trigrams.h),
// so that a line of a large text costs the reading of LINE_MARK lines, not
// of the whole text; a text without marks (small, or a file without the
// table) is one piece.
struct StoredText {
  sqlite::Db& db;
  std::optional<sqlite::Stmt> bounds;

  explicit StoredText(sqlite::Db& d) : db(d) {
    auto q = d.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'text_segments'");
    if (q.step()) bounds.emplace(d.prepare("SELECT marks FROM text_segments WHERE module_id = ?"));
  }

  // Where each piece ends and the line it starts on (1-based): the pieces
  // are cut at the line marks.
  struct Pieces {
    std::vector<int64_t> ends, first_lines;
  };
  Pieces pieces(int64_t id, int64_t size) {
    Pieces p{{}, {1}};
    if (bounds) {
      bounds->reset();
      bounds->bind(1, id);
      if (bounds->step()) {
        for (int64_t at : decode_postings(bounds->blob(0))) {  // running sums: the marks
          if (at <= (p.ends.empty() ? 0 : p.ends.back()) || at > size) break;
          p.ends.push_back(at);
          p.first_lines.push_back(p.first_lines.back() + static_cast<int64_t>(LINE_MARK));
        }
      }
    }
    p.ends.push_back(size);
    return p;
  }

  // Line `line` of the text, as line_text gives it.
  Excerpt line(int64_t id, int64_t line) {
    const sqlite::Blob blob = sqlite::Blob::open(db, "modules", "source", id);
    const Pieces p = pieces(id, blob.size());
    size_t j = 0;
    while (j + 1 < p.ends.size() && p.first_lines[j + 1] <= line) ++j;
    std::string piece;
    const int64_t from = j ? p.ends[j - 1] : 0;
    blob.read(from, p.ends[j] - from, piece);
    // Every piece but the last ends with a line feed, so its lines are
    // whole and counted from its first.
    return {line, line_text(piece, line - p.first_lines[j] + 1, EXCERPT_WIDTH)};
  }

  // The first line holding `folded_query` (no line feed in it), as
  // first_line finds it, with its text: the pieces are read from the start
  // until one holds it.
  Excerpt first(int64_t id, const std::string& folded_query) {
    const sqlite::Blob blob = sqlite::Blob::open(db, "modules", "source", id);
    const Pieces p = pieces(id, blob.size());
    std::string piece;
    for (size_t j = 0; j < p.ends.size(); ++j) {
      const int64_t from = j ? p.ends[j - 1] : 0;
      piece.clear();
      blob.read(from, p.ends[j] - from, piece);
      if (const int64_t at = first_line(piece, folded_query); at > 0)
        return {p.first_lines[j] + at - 1, line_text(piece, at, EXCERPT_WIDTH)};
    }
    return {};
  }
};

}  // namespace

std::optional<Module> module_by_id(sqlite::Db& index, int64_t id) {
  auto q = index.prepare("SELECT id, path, category, object_name, source, lines FROM modules WHERE id = ?");
  q.bind(1, id);
  if (!q.step()) return std::nullopt;
  return Module{q.integer(0), q.text(1), q.text_or_null(2), q.text_or_null(3), q.text(4), q.integer(5)};
}

std::optional<Module> module_head(sqlite::Db& index, int64_t id) {
  auto q = index.prepare("SELECT id, path, category, object_name, lines FROM modules WHERE id = ?");
  q.bind(1, id);
  if (!q.step()) return std::nullopt;
  return Module{q.integer(0), q.text(1), q.text_or_null(2), q.text_or_null(3), "", q.integer(4)};
}

std::optional<TextPiece> module_text(sqlite::Db& index, int64_t id, int64_t from, int64_t count) {
  constexpr int64_t PIECE = 65536;
  auto exists = index.prepare("SELECT 1 FROM modules WHERE id = ?");
  exists.bind(1, id);
  if (!exists.step()) return std::nullopt;
  const sqlite::Blob blob = sqlite::Blob::open(index, "modules", "source", id);
  const int64_t size = blob.size();
  count = std::max<int64_t>(count, 0);
  const int64_t end = count > INT64_MAX - from ? INT64_MAX : from + count;
  TextPiece out;
  std::string buf;    // bytes read and not yet taken apart, at most PIECE + 3
  int64_t read = 0;   // bytes of the value read into buf so far
  int64_t k = 0;      // code points passed
  while (read < size || !buf.empty()) {
    const int64_t n = std::min(PIECE, size - read);
    blob.read(read, n, buf);
    read += n;
    const bool last = read == size;
    // A code point is decoded only with 4 bytes ahead or at the end, so the
    // count across pieces is the count over the whole text.
    size_t i = 0;
    while (i < buf.size() && (last || i + 4 <= buf.size())) {
      if (k == end) {
        out.next = k;
        return out;
      }
      const size_t start = i;
      text::next_code_point(buf, i);
      if (k >= from) out.text.append(buf, start, i - start);
      ++k;
    }
    buf.erase(0, i);
  }
  return out;
}

std::vector<Symbol> module_symbols(sqlite::Db& index, int64_t module_id) {
  auto s = index.prepare("SELECT name, kind, line FROM symbols WHERE module_id = ? ORDER BY line, rowid");
  s.bind(1, module_id);
  std::vector<Symbol> out;
  while (s.step()) out.push_back({s.text(0), s.text(1), s.integer(2)});
  return out;
}

std::map<std::string, int64_t> module_ids(sqlite::Db& index, const std::vector<std::string>& paths) {
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (const auto& p : paths)
    if (!p.empty() && seen.insert(p).second) distinct.push_back(p);
  std::map<std::string, int64_t> ids;
  for (size_t from = 0; from < distinct.size(); from += ID_GROUP) {
    const size_t n = std::min(ID_GROUP, distinct.size() - from);
    std::string sql = "SELECT path, id FROM modules WHERE path IN (?";
    for (size_t i = 1; i < n; ++i) sql += ",?";
    sql += ")";
    auto q = index.prepare(sql);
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
  auto q = index.prepare(
      "SELECT id, path FROM modules WHERE path LIKE ? ESCAPE '\\' ORDER BY length(path), path LIMIT 1");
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
  st.bind(1, name.params.at(0)).bind(2, limit);
  std::vector<DeclarationHit> out;
  while (st.step()) out.push_back({st.integer(0), st.text(1), st.text(2), st.text(3), st.integer(4)});
  return out;
}

// Module texts are most of the file, so the id range is cut into parts of
// about equal bytes, scanned at once, each on a connection of its own; the
// parts are joined in id order, which gives the rows one scan would give.
std::thread start_thread(std::function<void()> work) { return std::thread(std::move(work)); }

namespace {

// Runs part(0) .. part(n - 1), in any order and at once where it can, and
// returns when all have ended.
using RunParts = std::function<void(size_t n, const std::function<void(size_t)>& part)>;

// Threads from `start` for the parts; once none can be had, every part left
// runs here, in order, after the started ones are joined.
RunParts on_threads(const ThreadStart& start) {
  return [&start](size_t n, const std::function<void(size_t)>& part) {
    // Room for every thread first: a thread started and then lost to a
    // failed growth of the vector could not be joined.
    std::vector<std::thread> workers;
    workers.reserve(n);
    size_t next = 0;
    for (; next < n; ++next) {
      try {
        workers.push_back(start([&part, next] { part(next); }));
      } catch (const std::system_error&) {
        break;
      }
    }
    for (auto& w : workers) w.join();
    for (; next < n; ++next) part(next);
  };
}

RunParts on_pool(parallel::Pool* pool) {
  if (!pool) return [](size_t n, const std::function<void(size_t)>& part) {
    for (size_t p = 0; p < n; ++p) part(p);
  };
  return [pool](size_t n, const std::function<void(size_t)>& part) { pool->run(n, part); };
}

// One part of a text pass: the rows it found, and whether the parts before
// it have found `limit` rows between them, so that its own are not needed.
struct Part {
  std::atomic<int64_t> found{0};
  std::atomic<bool> stopped{false};
  std::vector<int64_t> ids;
  std::exception_ptr failure;
  const std::vector<Part>* all = nullptr;
  size_t index = 0;
  int64_t limit = 0;
  bool needless() const {
    int64_t before = 0;
    for (size_t q = 0; q < index; ++q) before += (*all)[q].found.load(std::memory_order_relaxed);
    return before >= limit;
  }
  void take(int64_t id) {
    ids.push_back(id);
    found.fetch_add(1, std::memory_order_relaxed);
  }
};

// Runs `scan(db, part)` for `count` parts through `run` and joins their rows
// in part order, at most `limit`. Each running part has a connection of its
// own to `path`: `first`, or one of `readers`, or one opened for it and
// handed on to the parts after it, so there are never more connections
// than parts running at once.
// A part stopped because it was needless may fail with the interruption;
// its rows are not used then.
std::vector<int64_t> run_parts(sqlite::Db& first, const std::filesystem::path& path, sqlite::ReadPool* readers,
                               size_t count, int64_t limit, const RunParts& run,
                               const std::function<void(sqlite::Db&, Part&)>& scan) {
  std::vector<Part> state(count);
  for (size_t p = 0; p < count; ++p) {
    state[p].all = &state;
    state[p].index = p;
    state[p].limit = limit;
  }
  std::mutex mu;
  bool first_free = true;
  std::vector<sqlite::Db> spare;
  auto one = [&](size_t p) {
    Part& part = state[p];
    sqlite::Db own;
    std::optional<sqlite::ReadPool::Lease> leased;
    bool on_first = false;
    {
      std::lock_guard lock(mu);
      if (first_free) {
        first_free = false;
        on_first = true;
      } else if (!readers && !spare.empty()) {
        own = std::move(spare.back());
        spare.pop_back();
      }
    }
    try {
      if (!on_first && readers) leased.emplace(readers->take());
      else if (!on_first && !own) own = sqlite::open_read_only(path, true);
      scan(on_first ? first : leased ? **leased : own, part);
    } catch (const DbError&) {
      if (!part.stopped) part.failure = std::current_exception();
    } catch (...) {
      part.failure = std::current_exception();
    }
    std::lock_guard lock(mu);
    if (on_first) first_free = true;
    else if (own) spare.push_back(std::move(own));
  };
  if (count == 1) {
    scan(first, state[0]);
  } else {
    run(count, one);
    for (const auto& part : state)
      if (part.failure) std::rethrow_exception(part.failure);
  }
  std::vector<int64_t> ids;
  for (const auto& part : state) {
    for (int64_t id : part.ids) {
      if (static_cast<int64_t>(ids.size()) == limit) return ids;
      ids.push_back(id);
    }
  }
  return ids;
}

// A part other than the first stops once it is needless (the connection
// may have served another part before).
void stop_when_needless(sqlite::Db& db, Part& part) {
  if (part.index == 0) {
    sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
    return;
  }
  sqlite3_progress_handler(db.get(), 20000, [](void* arg) -> int {
    auto* me = static_cast<Part*>(arg);
    if (!me->needless()) return 0;
    me->stopped = true;
    return 1;
  }, &part);
}

// The scan of every module's text.
std::vector<int64_t> scan_all(sqlite::Db& index, const std::filesystem::path& index_path, sqlite::ReadPool* readers,
                              const std::vector<std::string>& variants, int64_t limit, const RunParts& run,
                              const std::vector<int64_t>& skip) {
  // Parts of about equal size on disk: ids are cut where the running sum of
  // module sizes passes each share.
  std::vector<std::pair<int64_t, int64_t>> parts;  // id ranges
  {
    std::vector<std::pair<int64_t, int64_t>> sizes;
    auto q = index.prepare("SELECT id, size_bytes FROM modules ORDER BY id");
    int64_t total = 0;
    while (q.step()) {
      sizes.emplace_back(q.integer(0), q.integer(1));
      total += std::max<int64_t>(q.integer(1), 1);
    }
    if (sizes.empty()) return {};
    const int64_t count = static_cast<int64_t>(sizes.size()) < 2 * TEXT_PART_ROWS ? 1 : TEXT_SCAN_PARTS;
    int64_t running = 0, start = sizes.front().first;
    for (size_t i = 0; i < sizes.size(); ++i) {
      running += std::max<int64_t>(sizes[i].second, 1);
      const bool last = i + 1 == sizes.size();
      if (last || running * count >= total * static_cast<int64_t>(parts.size() + 1)) {
        parts.emplace_back(start, sizes[i].first);
        if (!last) start = sizes[i + 1].first;
      }
    }
  }
  std::string sql = "SELECT id FROM modules WHERE id BETWEEN ? AND ? AND ";
  if (!skip.empty()) {
    sql += "id NOT IN (";
    for (size_t i = 0; i < skip.size(); ++i) sql += (i ? "," : "") + std::to_string(skip[i]);
    sql += ") AND ";
  }
  sql += "contains_any(source";
  for (size_t i = 0; i < variants.size(); ++i) sql += ", ?";
  sql += ") ORDER BY id LIMIT ?";
  return run_parts(index, index_path, readers, parts.size(), limit, run, [&](sqlite::Db& db, Part& part) {
    register_contains_any(db.get());
    stop_when_needless(db, part);
    auto q = db.prepare(sql);
    q.bind(1, parts[part.index].first).bind(2, parts[part.index].second);
    sqlite::bind_params(q, variants, 3);
    q.bind(3 + static_cast<int>(variants.size()), limit);
    while (q.step()) part.take(q.integer(0));
  });
}

// Whether the segments of module `id` named by `mask` hold one of the
// needles of `matcher`, read by pieces of the stored text: a run of
// neighbouring segments is one piece. Nothing when the module has no
// segments (a text of one segment) or its text cannot be opened so: then
// the whole text is checked.
struct SegmentReader {
  sqlite::Db& db;
  sqlite::Stmt ends;
  ContainsAny matcher;
  std::string piece;
  std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> blob{nullptr, sqlite3_blob_close};

  SegmentReader(sqlite::Db& d, const std::vector<std::string>& variants)
      : db(d), ends(d.prepare("SELECT ends FROM text_segments WHERE module_id = ?")) {
    for (const auto& v : variants) matcher.add(v);
  }

  std::optional<bool> found(int64_t id, SegmentMask mask) {
    ends.reset();
    ends.bind(1, id);
    if (!ends.step()) return std::nullopt;
    const std::vector<int64_t> at = decode_postings(ends.blob(0));  // running sums: the ends
    sqlite3_blob* b = blob.release();
    const int rc = b ? sqlite3_blob_reopen(b, id) : sqlite3_blob_open(db.get(), "main", "modules", "source", id, 0, &b);
    blob.reset(b);
    if (rc != SQLITE_OK) {
      blob.reset();
      return std::nullopt;
    }
    const int64_t size = sqlite3_blob_bytes(blob.get());
    for (size_t j = 0; j < at.size(); ++j) {
      if (!(j < 64 && (mask >> j) & 1u)) continue;
      size_t last = j;
      while (last + 1 < at.size() && last + 1 < 64 && (mask >> (last + 1)) & 1u) ++last;
      const int64_t from = j == 0 ? 0 : at[j - 1], to = std::min(at[last], size);
      j = last;
      if (to <= from) continue;
      piece.resize(static_cast<size_t>(to - from));
      if (sqlite3_blob_read(blob.get(), piece.data(), static_cast<int>(to - from), static_cast<int>(from)) != SQLITE_OK)
        throw DbError(std::string("SQLite: ") + sqlite3_errmsg(db.get()));
      if (matcher.found_in(piece)) return true;
    }
    return false;
  }
};

// The check of the candidates the trigram index gave, ascending: the same
// rule on fewer texts, on the segments the index names where it names some.
// Many candidates are cut into parts as a scan is.
std::vector<int64_t> check_candidates(sqlite::Db& index, const std::filesystem::path& index_path,
                                      sqlite::ReadPool* readers, const std::vector<std::string>& variants, int64_t limit,
                                      const std::vector<Candidate>& candidates, const RunParts& run,
                                      size_t most_parts) {
  if (candidates.empty()) return {};
  const bool segmented = std::any_of(candidates.begin(), candidates.end(),
                                     [](const Candidate& c) { return c.segments != ALL_SEGMENTS; });
  // Candidates named by segment are mostly large texts: a few are worth a
  // part of their own.
  const size_t count = candidates.size() < 2 * static_cast<size_t>(TEXT_PART_ROWS) && !segmented
                           ? 1
                           : std::clamp<size_t>(candidates.size() / CANDIDATES_PER_PART, 1, most_parts);
  std::string sql = "SELECT 1 FROM modules WHERE id = ? AND contains_any(source";
  for (size_t i = 0; i < variants.size(); ++i) sql += ", ?";
  sql += ")";
  return run_parts(index, index_path, readers, count, limit, run, [&](sqlite::Db& db, Part& part) {
    register_contains_any(db.get());
    stop_when_needless(db, part);
    const size_t from = candidates.size() * part.index / count, to = candidates.size() * (part.index + 1) / count;
    auto q = db.prepare(sql);
    std::optional<SegmentReader> segments;
    if (segmented) segments.emplace(db, variants);
    for (size_t k = from; k < to && part.found.load() < limit; ++k) {
      if (part.index > 0 && part.needless()) return;
      const Candidate& c = candidates[k];
      if (c.segments != ALL_SEGMENTS) {
        if (const auto hit = segments->found(c.id, c.segments)) {
          if (*hit) part.take(c.id);
          continue;
        }
      }
      q.reset();  // bindings too
      q.bind(1, c.id);
      sqlite::bind_params(q, variants, 2);
      if (q.step()) part.take(c.id);
    }
  });
}

// `most_parts`: how many parts the candidates may be cut into, for runners
// that balance many small parts over their threads.
// `skip`: ids, ascending, left out as if their texts did not match.
// `readers`: connections to the file of `index_db` kept for its readers.
std::vector<int64_t> text_pass(sqlite::Db& index_db, const std::vector<std::string>& variants, int64_t limit,
                               const RunParts& run, size_t most_parts, const std::vector<int64_t>& skip = {},
                               sqlite::ReadPool* readers = nullptr) {
  if (variants.empty() || limit <= 0) return {};
  const std::filesystem::path index_path = file_of(index_db);
  sqlite::Reader reader(readers, index_path);
  sqlite::Db& index = *reader;
  const auto candidates = trigram_segments(index, variants);
  if (candidates) {
    std::vector<Candidate> left;
    left.reserve(candidates->size());
    for (const auto& c : *candidates)
      if (!std::binary_search(skip.begin(), skip.end(), c.id)) left.push_back(c);
    return check_candidates(index, index_path, readers, variants, limit, left, run, most_parts);
  }
  return scan_all(index, index_path, readers, variants, limit, run, skip);
}

}  // namespace

std::vector<int64_t> text_matches(sqlite::Db& index, const std::vector<std::string>& variants, int64_t limit,
                                  const ThreadStart& start) {
  return text_pass(index, variants, limit, on_threads(start), TEXT_SCAN_PARTS);
}

std::vector<int64_t> text_matches(sqlite::Db& index, const std::vector<std::string>& variants, int64_t limit,
                                  parallel::Pool* pool) {
  return text_pass(index, variants, limit, on_pool(pool), POOL_CANDIDATE_PARTS);
}

std::vector<SearchHit> search_modules(sqlite::Db& index, std::string_view q, int64_t limit) {
  return search_modules(index, q, limit, SearchOptions{});
}

std::vector<SearchHit> search_modules(sqlite::Db& index, std::string_view q, int64_t page, const SearchOptions& options) {
  std::vector<SearchHit> out;
  if (q.empty() || page <= 0) return out;
  // The page is the tail of the ranking of offset + page modules.
  const int64_t limit = page + std::max<int64_t>(options.offset, 0);
  // With an option the passes' rows are checked here, so they fetch more.
  const bool checked = options.term != TermOptions{};
  const int64_t rows = checked ? CHECKED_ROWS * limit : 2 * limit;
  const Term term(q, options.term);

  const std::vector<std::string> variants =
      options.term.match_case ? std::vector<std::string>{std::string(q)} : sqlite::case_variants(q);

  struct Hit {
    int64_t id;
    int rank;
    int64_t symbol_line;  // 0: none
  };
  std::vector<Hit> hits;
  std::set<int64_t> seen;
  struct Pass {
    std::string sql;
    std::vector<std::string> params;
    int64_t rows;
  };
  const sqlite::Condition by_object = sqlite::ci_name("m.object_name", q);
  const sqlite::Condition by_path = sqlite::ci_name("m.path", q);
  const sqlite::Condition by_symbol = sqlite::ci_name("s.name", q);
  // Each pass's third column is what an option checks: the object name,
  // the path, the declaration's name (one row per declaration then, the
  // first that passes giving the line).
  const Pass passes[] = {
      {std::string("SELECT m.id, 0, m.object_name FROM modules m WHERE ") + by_object.sql + " ORDER BY m.path LIMIT ?",
       by_object.params, checked ? rows : limit},
      {std::string("SELECT m.id, 0, m.path FROM modules m WHERE ") + by_path.sql + " ORDER BY m.path LIMIT ?",
       by_path.params, rows},
      {checked ? std::string("SELECT m.id, s.line, s.name FROM symbols s JOIN modules m ON m.id = s.module_id WHERE ") +
                     by_symbol.sql + " ORDER BY m.path, s.line LIMIT ?"
               : std::string("SELECT m.id, MIN(s.line), '' FROM symbols s JOIN modules m ON m.id = s.module_id WHERE ") +
                     by_symbol.sql + " GROUP BY m.id ORDER BY m.path LIMIT ?",
       by_symbol.params, rows},
  };
  // Without an option, the same rows from the names folded at build time
  // where the file has them: the folded query looked for in the folded
  // column, which is what the LIKE of the folded query on the folded name
  // answers, without folding per row.
  const std::vector<std::string> folded_query = {text::fold_case(text::replace_invalid_utf8(q))};
  const SearchNames* held = checked ? nullptr : options.names;
  const bool prefolded = !checked && (held || has_folded_names(index));
  if (prefolded) register_contains_any(index.get());
  const Pass folded_passes[] = {
      {}, {},  // read together below
      {"SELECT s.module_id, MIN(s.line) FROM symbol_names n CROSS JOIN symbols s ON s.name = n.name "
       "JOIN module_names m ON m.module_id = s.module_id WHERE contains_any(n.name_fold, ?) "
       "GROUP BY s.module_id ORDER BY m.path LIMIT ?",
       folded_query, rows},
  };
  // The folded object and path passes in one reading of the names in path
  // order: the first `limit` rows whose object holds the query, and the
  // first `rows` whose path does, which is what their two queries give.
  // Once the first list is full the object pass alone fills the answer.
  std::vector<int64_t> name_rows[2];
  if (held) {
    SearchNames::ModuleRows r = held->modules_holding(folded_query[0], limit, rows);
    name_rows[0] = std::move(r.by_object);
    name_rows[1] = std::move(r.by_path);
  } else if (prefolded) {
    auto st = index.prepare(
        "SELECT module_id, contains_any(object_fold, ?1), contains_any(path_fold, ?1) FROM module_names ORDER BY path");
    sqlite::bind_params(st, folded_query);
    while (static_cast<int64_t>(name_rows[0].size()) < limit && st.step()) {
      if (st.integer(1)) name_rows[0].push_back(st.integer(0));
      if (st.integer(2) && static_cast<int64_t>(name_rows[1].size()) < rows) name_rows[1].push_back(st.integer(0));
    }
  }
  for (int rank = 0; rank < 3 && static_cast<int64_t>(hits.size()) < limit; ++rank) {
    if (prefolded && rank < 2) {
      for (int64_t id : name_rows[rank]) {
        if (static_cast<int64_t>(hits.size()) >= limit) break;
        if (seen.insert(id).second) hits.push_back({id, rank, 0});
      }
      continue;
    }
    if (held) {  // the declarations
      for (const auto& [id, line] : held->declaring(folded_query[0], rows)) {
        if (static_cast<int64_t>(hits.size()) >= limit) break;
        if (seen.insert(id).second) hits.push_back({id, rank, line});
      }
      continue;
    }
    const Pass& pass = prefolded ? folded_passes[rank] : passes[rank];
    auto st = index.prepare(pass.sql);
    sqlite::bind_params(st, pass.params);
    st.bind(static_cast<int>(pass.params.size()) + 1, pass.rows);
    while (static_cast<int64_t>(hits.size()) < limit && st.step()) {
      const int64_t id = st.integer(0);
      if (seen.contains(id) || (checked && !term.in(st.text(2)))) continue;
      seen.insert(id);
      hits.push_back({id, rank, rank == 2 ? st.integer(1) : 0});
    }
  }
  auto row = index.prepare("SELECT m.id, m.path, m.category, m.object_name, m.lines, m.source FROM modules m WHERE m.id = ?");
  // The text pass reads texts: only when the names left room.
  if (static_cast<int64_t>(hits.size()) < limit) {
    // Without an option every row of the pass is a hit unless the names
    // found it already: the pass leaves those out and fetches only what
    // the page still lacks.
    const std::vector<int64_t> found(seen.begin(), seen.end());
    const auto matches = checked ? text_matches(index, variants, rows, options.scans)
                                 : text_pass(index, variants, limit - static_cast<int64_t>(hits.size()),
                                             on_pool(options.scans), POOL_CANDIDATE_PARTS, found, options.readers);
    for (int64_t id : matches) {
      if (static_cast<int64_t>(hits.size()) >= limit) break;
      if (seen.contains(id)) continue;
      if (checked) {
        row.reset();
        row.bind(1, id);
        if (!row.step() || !term.in(row.text(5))) continue;
      }
      seen.insert(id);
      hits.push_back({id, 3, 0});
    }
  }

  const std::string folded = text::fold_case(q);
  const size_t skipped = static_cast<size_t>(std::max<int64_t>(options.offset, 0));
  auto head = index.prepare("SELECT m.id, m.path, m.category, m.object_name, m.lines FROM modules m WHERE m.id = ?");
  // The lines are read far into large texts: on a mapped connection, or on
  // this one where the file cannot be opened again.
  std::optional<sqlite::Reader> mapped;
  if (hits.size() > skipped) {
    try {
      mapped.emplace(options.readers, file_of(index));
    } catch (const DbError&) {
    }
  }
  StoredText texts(mapped ? **mapped : index);
  for (size_t k = skipped; k < hits.size(); ++k) {
    const Hit& h = hits[k];
    head.reset();
    head.bind(1, h.id);
    if (!head.step()) continue;
    Excerpt e;
    if (h.symbol_line > 0) {
      e = texts.line(h.id, h.symbol_line);
    } else if (checked || folded.find('\n') != std::string::npos) {
      row.reset();
      row.bind(1, h.id);
      if (!row.step()) continue;
      const std::string source = row.text(5);
      e.line = checked ? term.first_line(source) : first_line(source, folded);
      if (e.line > 0) e.text = line_text(source, e.line, EXCERPT_WIDTH);
    } else {
      e = texts.first(h.id, folded);
    }
    out.push_back({head.integer(0), head.text(1), head.text_or_null(2), head.text_or_null(3), head.integer(4), h.rank,
                   e.line, std::move(e.text)});
  }
  return out;
}

std::string line_text(std::string_view s, int64_t line, size_t width) {
  if (line < 1) return {};
  size_t start = 0;
  for (int64_t k = 1; k < line; ++k) {
    size_t lf = s.find('\n', start);
    if (lf == std::string_view::npos) return {};
    start = lf + 1;
  }
  if (start >= s.size() && line > 1) return {};
  if (s.empty()) return {};
  size_t end = s.find('\n', start);
  std::string_view l = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  return text::cut(text::strip(l), width);
}

Passes name_passes(sqlite::Db& index, const std::vector<std::string>& found_terms, size_t name_rows,
                   size_t symbol_rows) {
  std::vector<std::string> folded;
  for (const auto& t : found_terms) folded.push_back(text::fold_case(t));
  const size_t n = folded.size();
  Passes out{std::vector<std::vector<NameHit>>(n), std::vector<std::vector<int64_t>>(n)};

  // The names folded at build time where the file has them, in the same
  // table order; else folded here, row by row.
  const bool prefolded = has_folded_names(index);
  size_t open = n;
  auto modules = index.prepare(prefolded ? "SELECT module_id, object_fold, path_fold FROM module_names ORDER BY module_id"
                                         : "SELECT id, object_name, path FROM modules");
  while (open > 0 && modules.step()) {
    const std::string object = prefolded ? modules.text(1) : text::fold_case(modules.text(1));
    const std::string path = prefolded ? modules.text(2) : text::fold_case(modules.text(2));
    for (size_t t = 0; t < n; ++t) {
      if (out.names[t].size() >= name_rows) continue;
      const bool in_object = object.find(folded[t]) != std::string::npos;
      if (!in_object && path.find(folded[t]) == std::string::npos) continue;
      out.names[t].push_back({modules.integer(0), in_object});
      if (out.names[t].size() == name_rows) --open;
    }
  }

  open = n;
  std::vector<std::set<int64_t>> seen(n);
  auto symbols = index.prepare(prefolded ? "SELECT s.module_id, n.name_fold FROM symbols s CROSS JOIN symbol_names n "
                                           "ON n.name = s.name ORDER BY s.rowid"
                                         : "SELECT module_id, name FROM symbols");
  while (open > 0 && symbols.step()) {
    const int64_t id = symbols.integer(0);
    std::string name;  // folded when a term still needs it
    bool folded_once = false;
    for (size_t t = 0; t < n; ++t) {
      if (out.symbols[t].size() >= symbol_rows || seen[t].count(id)) continue;
      if (!folded_once) {
        name = prefolded ? symbols.text(1) : text::fold_case(symbols.text(1));
        folded_once = true;
      }
      if (name.find(folded[t]) == std::string::npos) continue;
      seen[t].insert(id);
      out.symbols[t].push_back(id);
      if (out.symbols[t].size() == symbol_rows) --open;
    }
  }
  return out;
}

int64_t module_count(sqlite::Db& index) { return sqlite::count_rows(index, "modules"); }

Counts counts(sqlite::Db& index) {
  return {sqlite::count_rows(index, "modules"), sqlite::count_rows(index, "symbols"), sqlite::count_rows(index, "metadata")};
}

}  // namespace korvalis::indexer
