#include "indexer/read.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "base/errors.h"
#include "base/like.h"
#include "base/platform.h"
#include "base/text.h"

namespace korvalis::indexer {

namespace {

constexpr size_t ID_GROUP = 400;
// The text pass scans this many parts of the module table at once, when
// the table has at least twice TEXT_PART_ROWS rows.
constexpr int64_t TEXT_SCAN_PARTS = 6;
constexpr int64_t TEXT_PART_ROWS = 100;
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
int64_t first_line(std::string_view source, const std::string& folded_query) {
  if (folded_query.empty()) return 0;
  const std::string folded = text::fold_case(source);
  const size_t at = folded.find(folded_query);
  if (at == std::string::npos) return 0;
  return 1 + std::count(folded.begin(), folded.begin() + static_cast<std::ptrdiff_t>(at), '\n');
}

}  // namespace

std::optional<Module> module_by_id(sqlite::Db& index, int64_t id) {
  auto q = index.prepare("SELECT id, path, category, object_name, source, lines FROM modules WHERE id = ?");
  q.bind(1, id);
  if (!q.step()) return std::nullopt;
  return Module{q.integer(0), q.text(1), q.text_or_null(2), q.text_or_null(3), q.text(4), q.integer(5)};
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

std::vector<int64_t> text_matches(sqlite::Db& index_db, const std::vector<std::string>& variants, int64_t limit,
                                  const ThreadStart& start) {
  std::vector<int64_t> ids;
  if (variants.empty() || limit <= 0) return ids;
  const std::filesystem::path index_path = file_of(index_db);
  auto index = sqlite::open_read_only(index_path);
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
    if (sizes.empty()) return ids;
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
  std::string sql = "SELECT id FROM modules WHERE id BETWEEN ? AND ? AND contains_any(source";
  for (size_t i = 0; i < variants.size(); ++i) sql += ", ?";
  sql += ") ORDER BY id LIMIT ?";

  // A part whose rows can no longer be used (the parts before it have found
  // `limit` rows between them) is stopped through the progress handler.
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
  };
  std::vector<Part> state(parts.size());
  for (size_t p = 0; p < parts.size(); ++p) {
    state[p].all = &state;
    state[p].index = p;
    state[p].limit = limit;
  }

  auto scan = [&](sqlite::Db& db, size_t p) {
    Part& part = state[p];
    register_contains_any(db.get());
    if (p > 0) {
      sqlite3_progress_handler(db.get(), 20000, [](void* arg) -> int {
        auto* me = static_cast<Part*>(arg);
        if (!me->needless()) return 0;
        me->stopped = true;
        return 1;
      }, &part);
    }
    auto q = db.prepare(sql);
    q.bind(1, parts[p].first).bind(2, parts[p].second);
    sqlite::bind_params(q, variants, 3);
    q.bind(3 + static_cast<int>(variants.size()), limit);
    try {
      while (q.step()) {
        part.ids.push_back(q.integer(0));
        part.found.fetch_add(1, std::memory_order_relaxed);
      }
    } catch (const DbError&) {
      if (!part.stopped) throw;
    }
  };
  if (parts.size() == 1) {
    scan(index, 0);
    return state[0].ids;
  }
  auto run = [&](size_t p) {
    try {
      auto db = p == 0 ? sqlite::Db() : sqlite::open_read_only(index_path);
      scan(p == 0 ? index : db, p);
    } catch (...) {
      state[p].failure = std::current_exception();
    }
  };
  // Once no thread can be had, every part left runs here, in order, after
  // the started ones are joined; a part's stop test reads only the parts
  // before it, so the order keeps it right.
  // Room for every thread first: a thread started and then lost to a failed
  // growth of the vector could not be joined.
  std::vector<std::thread> workers;
  workers.reserve(parts.size());
  size_t next = 0;
  for (; next < parts.size(); ++next) {
    try {
      workers.push_back(start([&run, next] { run(next); }));
    } catch (const std::system_error&) {
      break;
    }
  }
  for (auto& w : workers) w.join();
  for (; next < parts.size(); ++next) run(next);
  for (const auto& part : state)
    if (part.failure) std::rethrow_exception(part.failure);
  for (const auto& part : state) {
    for (int64_t id : part.ids) {
      if (static_cast<int64_t>(ids.size()) == limit) return ids;
      ids.push_back(id);
    }
  }
  return ids;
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
  // The text pass takes longest; it runs beside the other three and is
  // used only when they leave room. With no thread to be had it runs on
  // this one, when its rows are asked for.
  auto text_pass = std::async(std::launch::async | std::launch::deferred,
                              [&] { return text_matches(index, variants, rows); });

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
  for (int rank = 0; rank < 3 && static_cast<int64_t>(hits.size()) < limit; ++rank) {
    const Pass& pass = passes[rank];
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
  const std::vector<int64_t> text_ids = text_pass.get();
  if (static_cast<int64_t>(hits.size()) < limit) {
    for (int64_t id : text_ids) {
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
  for (size_t k = skipped; k < hits.size(); ++k) {
    const Hit& h = hits[k];
    row.reset();
    row.bind(1, h.id);
    if (!row.step()) continue;
    const std::string source = row.text(5);
    const int64_t line = h.symbol_line > 0 ? h.symbol_line : checked ? term.first_line(source) : first_line(source, folded);
    out.push_back({row.integer(0), row.text(1), row.text_or_null(2), row.text_or_null(3), row.integer(4), h.rank,
                   line, line > 0 ? line_text(source, line, EXCERPT_WIDTH) : std::string()});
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

  size_t open = n;
  auto modules = index.prepare("SELECT id, object_name, path FROM modules");
  while (open > 0 && modules.step()) {
    const std::string object = text::fold_case(modules.text(1)), path = text::fold_case(modules.text(2));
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
  auto symbols = index.prepare("SELECT module_id, name FROM symbols");
  while (open > 0 && symbols.step()) {
    const int64_t id = symbols.integer(0);
    std::string name;  // folded when a term still needs it
    bool folded_once = false;
    for (size_t t = 0; t < n; ++t) {
      if (out.symbols[t].size() >= symbol_rows || seen[t].count(id)) continue;
      if (!folded_once) {
        name = text::fold_case(symbols.text(1));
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
