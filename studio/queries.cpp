#include "studio/queries.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "base/vocabulary.h"
#include "indexer/code_index.h"
#include "studio/settings.h"

namespace korvalis::studio {

namespace {

constexpr size_t ID_GROUP = 400;
// The text pass of the search scans this many parts of the module table at
// once, when the table has at least twice TEXT_PART_ROWS rows.
constexpr int64_t TEXT_SCAN_PARTS = 6;
constexpr int64_t TEXT_PART_ROWS = 100;

// Request text as valid UTF-8, so that cuts and casing never see bad bytes.
std::string clean(std::string_view s) { return text::replace_invalid_utf8(s); }

std::string trimmed_cut(std::string_view s, size_t n) {
  const std::string c = clean(s);
  return text::cut(text::strip(c), n);
}

void bind_params(sqlite::Stmt& q, const std::vector<std::string>& params, int first = 1) {
  for (size_t i = 0; i < params.size(); ++i) q.bind(first + static_cast<int>(i), params[i]);
}

OrderedJson nullable(const sqlite::Stmt& q, int col) {
  return q.is_null(col) ? OrderedJson(nullptr) : OrderedJson(q.integer(col));
}

OrderedJson nullable_text(const sqlite::Stmt& q, int col) {
  return q.is_null(col) ? OrderedJson(nullptr) : OrderedJson(q.text(col));
}

int64_t count_rows(sqlite::Db& db, const char* table) {
  auto q = db.prepare(std::string("SELECT COUNT(*) FROM ") + table);
  q.step();
  return q.integer(0);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII capitals to small letters, every other byte as it is; eight bytes
// at a time.
void lower_ascii_into(std::string_view in, std::string& out) {
  out.resize(in.size());
  const char* src = in.data();
  char* dst = out.data();
  const size_t n = in.size();
  size_t i = 0;
  constexpr uint64_t HIGH = 0x8080808080808080ull;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, src + i, 8);
    const uint64_t seven = w & ~HIGH;
    const uint64_t above_z = seven + 0x2525252525252525ull;  // high bit: byte > 'Z'
    const uint64_t from_a = seven + 0x3F3F3F3F3F3F3F3Full;   // high bit: byte >= 'A'
    const uint64_t upper = ~w & (from_a ^ above_z) & HIGH;
    w |= upper >> 2;
    std::memcpy(dst + i, &w, 8);
  }
  for (; i < n; ++i) dst[i] = ascii_lower(src[i]);
}

bool has_ascii_letter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z'; });
}

// contains_any(text, v1, ..., vn): true when the text contains one of the
// v, ASCII letters compared without case and every other byte exactly:
// what "text LIKE '%v%' ESCAPE '\'" answers for the escaped v, in one call
// per row.
//
// The case variants of one query mostly share what follows their first
// character ("Товар", "товар" -> "овар"), so needles are grouped by that
// rest: the rest is looked for with memmem, and the first character is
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
    lower_ascii_into(needle, low);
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
      lower_ascii_into(hay, lowered);
      hay = lowered;
    }
    const char* begin = hay.data();
    const char* end = begin + hay.size();
    for (const auto& g : groups) {
      if (g.rest.empty()) {
        for (const auto& f : g.firsts)
          if (f.empty() || memmem(begin, hay.size(), f.data(), f.size())) return true;
        continue;
      }
      const char* from = begin;
      while (from < end) {
        const auto* hit = static_cast<const char*>(memmem(from, static_cast<size_t>(end - from), g.rest.data(), g.rest.size()));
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

std::string capitalize_first(std::string_view s, bool lower_rest) {
  if (s.empty()) return {};
  size_t i = 0;
  text::next_code_point(s, i);
  std::string rest(s.substr(i));
  return text::to_upper(s.substr(0, i)) + (lower_rest ? text::to_lower(rest) : rest);
}

bool ends_with_bsl(std::string_view s) {
  if (s.size() < 4) return false;
  std::string tail(s.substr(s.size() - 4));
  for (char& c : tail) c = ascii_lower(c);
  return tail == ".bsl";
}

// The modules whose text contains one of `variants`, in id order, at most
// `limit`. Module texts are most of the file, so the id range is cut into
// parts of about equal bytes, scanned at once, each on a connection of its
// own; the parts are joined in id order, which gives the rows one scan
// would give.
std::vector<int64_t> scan_text(const fs::path& index_path, const std::vector<std::string>& variants,
                               int64_t limit) {
  std::vector<int64_t> ids;
  if (variants.empty() || limit <= 0) return ids;
  auto index = connect(index_path);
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
    bind_params(q, variants, 3);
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
  std::vector<std::thread> workers;
  for (size_t p = 0; p < parts.size(); ++p) {
    workers.emplace_back([&, p] {
      try {
        auto db = p == 0 ? sqlite::Db() : sqlite::open_read_only(index_path);
        scan(p == 0 ? index : db, p);
      } catch (...) {
        state[p].failure = std::current_exception();
      }
    });
  }
  for (auto& w : workers) w.join();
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

}  // namespace

sqlite::Db connect(const fs::path& db_path) {
  std::error_code ec;
  if (!fs::exists(db_path, ec)) throw UserError("Нет индекса: " + files::path_text(db_path));
  return sqlite::open_read_only(db_path);
}

std::string esc_like(std::string_view s) { return indexer::escape_like(s); }

std::string like(std::string_view s) { return "%" + esc_like(s) + "%"; }

std::vector<std::string> case_variants(std::string_view s, size_t limit) {
  const std::string t = clean(s);
  const std::string candidates[] = {t, text::to_lower(t), capitalize_first(t, false), capitalize_first(t, true)};
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    if (out.size() >= limit) break;
    if (c.empty() || std::find(out.begin(), out.end(), c) != out.end()) continue;
    out.push_back(c);
  }
  return out;
}

Condition ci_like(std::string_view column, std::string_view s, size_t limit) {
  Condition c;
  for (const auto& v : case_variants(s, limit)) {
    if (!c.params.empty()) c.sql += " OR ";
    c.sql += std::string(column) + " LIKE ? ESCAPE '\\'";
    c.params.push_back(like(v));
  }
  if (c.params.empty()) c.sql = "0";
  c.sql = "(" + c.sql + ")";
  return c;
}

Condition ci_name(std::string_view column, std::string_view s) {
  return {"ufold(" + std::string(column) + ") LIKE ? ESCAPE '\\'", {like(text::fold_case(clean(s)))}};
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

std::string cat_display(std::string_view category) { return std::string(vocabulary::category_label(category)); }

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

OrderedJson stats(const Databases& db) {
  auto index = connect(db.index);
  auto deps = connect(db.dependencies);
  OrderedJson out;
  out["modules"] = count_rows(index, "modules");
  out["symbols"] = count_rows(index, "symbols");
  out["metadata"] = count_rows(index, "metadata");
  out["refs"] = count_rows(deps, "refs");
  return out;
}

OrderedJson categories(const Databases& db) {
  auto index = connect(db.index);
  auto q = index.prepare(
      "SELECT category, COUNT(DISTINCT object_name) AS objects, COUNT(*) AS modules "
      "FROM modules GROUP BY category ORDER BY modules DESC");
  OrderedJson out = OrderedJson::array();
  while (q.step()) {
    const std::string key = q.text(0);
    out.push_back({{"key", key}, {"label", cat_display(key)}, {"objects", q.integer(1)}, {"modules", q.integer(2)}});
  }
  return out;
}

OrderedJson tree_objects(const Databases& db, std::string_view category, std::string_view query,
                         std::string_view offset, int64_t page) {
  const std::string cat = clean(category);
  if (cat.empty() || text::code_points(cat) > 120) throw UserError("Некорректный раздел");
  const int64_t from = std::clamp<int64_t>(offset.empty() ? 0 : to_integer(offset), 0, 100000);
  const std::string q = trimmed_cut(query, 100);
  auto index = connect(db.index);
  std::string sql = "SELECT object_name, COUNT(*) FROM modules WHERE category = ?";
  Condition name;
  if (!q.empty()) {
    name = ci_name("object_name", q);
    sql += " AND " + name.sql;
  }
  sql += " GROUP BY object_name ORDER BY object_name COLLATE NOCASE LIMIT ? OFFSET ?";
  auto st = index.prepare(sql);
  st.bind(1, cat);
  bind_params(st, name.params, 2);
  const int next = 2 + static_cast<int>(name.params.size());
  st.bind(next, page).bind(next + 1, from);
  OrderedJson out = OrderedJson::array();
  while (st.step()) out.push_back({{"name", nullable_text(st, 0)}, {"modules", st.integer(1)}});
  return out;
}

OrderedJson object_modules(const Databases& db, std::string_view category, std::string_view name) {
  auto index = connect(db.index);
  auto q = index.prepare(
      "SELECT id, path, lines FROM modules WHERE category = ? AND object_name = ? ORDER BY path LIMIT 250");
  q.bind_all(clean(category), clean(name));
  OrderedJson out = OrderedJson::array();
  while (q.step()) out.push_back({{"id", q.integer(0)}, {"path", q.text(1)}, {"lines", q.integer(2)}});
  return out;
}

std::optional<OrderedJson> module(const Databases& db, std::string_view id_text) {
  const int64_t id = to_integer(id_text);
  auto index = connect(db.index);
  auto q = index.prepare("SELECT id, path, category, object_name, source, lines FROM modules WHERE id = ?");
  q.bind(1, id);
  if (!q.step()) return std::nullopt;
  const std::string source = q.text(4);
  const bool truncated = text::code_points(source) > MAX_SOURCE_OUTPUT;
  OrderedJson out;
  out["id"] = q.integer(0);
  out["path"] = q.text(1);
  out["category"] = nullable_text(q, 2);
  out["object_name"] = nullable_text(q, 3);
  out["source"] = truncated ? text::cut(source, MAX_SOURCE_OUTPUT) : source;
  out["lines"] = q.integer(5);
  out["truncated"] = truncated;
  OrderedJson symbols = OrderedJson::array();
  auto s = index.prepare("SELECT name, kind, line FROM symbols WHERE module_id = ? ORDER BY line, rowid");
  s.bind(1, id);
  while (s.step()) symbols.push_back({{"name", s.text(0)}, {"kind", s.text(1)}, {"line", s.integer(2)}});
  out["symbols"] = std::move(symbols);
  return out;
}

OrderedJson search_modules(const Databases& db, std::string_view query, int64_t limit) {
  const std::string q = trimmed_cut(query, 160);
  OrderedJson out = OrderedJson::array();
  if (q.empty() || limit <= 0) return out;
  auto index = connect(db.index);

  const std::vector<std::string> variants = case_variants(q);
  // The text pass takes longest; it runs beside the other three and is
  // used only when they leave room.
  auto text_pass = std::async(std::launch::async, [&] { return scan_text(db.index, variants, 2 * limit); });

  struct Hit {
    int64_t id;
    int rank;
    int64_t symbol_line;  // 0: none
  };
  std::vector<Hit> hits;
  std::set<int64_t> seen;
  const char* COLUMNS = "m.id, m.path, m.category, m.object_name, m.lines";
  struct Pass {
    std::string sql;
    std::vector<std::string> params;
    int64_t rows;
  };
  const Condition by_object = ci_name("m.object_name", q);
  const Condition by_path = ci_name("m.path", q);
  const Condition by_symbol = ci_name("s.name", q);
  const Pass passes[] = {
      {std::string("SELECT m.id, 0 FROM modules m WHERE ") + by_object.sql + " ORDER BY m.path LIMIT ?",
       by_object.params, limit},
      {std::string("SELECT m.id, 0 FROM modules m WHERE ") + by_path.sql + " ORDER BY m.path LIMIT ?",
       by_path.params, 2 * limit},
      {std::string("SELECT m.id, MIN(s.line) FROM symbols s JOIN modules m ON m.id = s.module_id WHERE ") +
           by_symbol.sql + " GROUP BY m.id ORDER BY m.path LIMIT ?",
       by_symbol.params, 2 * limit},
  };
  for (int rank = 0; rank < 3 && static_cast<int64_t>(hits.size()) < limit; ++rank) {
    const Pass& pass = passes[rank];
    auto st = index.prepare(pass.sql);
    bind_params(st, pass.params);
    st.bind(static_cast<int>(pass.params.size()) + 1, pass.rows);
    while (static_cast<int64_t>(hits.size()) < limit && st.step()) {
      const int64_t id = st.integer(0);
      if (!seen.insert(id).second) continue;
      hits.push_back({id, rank, rank == 2 ? st.integer(1) : 0});
    }
  }
  const std::vector<int64_t> text_ids = text_pass.get();
  if (static_cast<int64_t>(hits.size()) < limit) {
    for (int64_t id : text_ids) {
      if (static_cast<int64_t>(hits.size()) >= limit) break;
      if (seen.insert(id).second) hits.push_back({id, 3, 0});
    }
  }

  const std::string folded = text::fold_case(q);
  auto row = index.prepare(std::string("SELECT ") + COLUMNS + ", m.source FROM modules m WHERE m.id = ?");
  for (const Hit& h : hits) {
    row.reset();
    row.bind(1, h.id);
    if (!row.step()) continue;
    const std::string source = row.text(5);
    const int64_t line = h.symbol_line > 0 ? h.symbol_line : first_line(source, folded);
    OrderedJson e;
    e["id"] = row.integer(0);
    e["path"] = row.text(1);
    e["category"] = nullable_text(row, 2);
    e["object_name"] = nullable_text(row, 3);
    e["lines"] = row.integer(4);
    e["rank"] = h.rank;
    e["line"] = line > 0 ? OrderedJson(line) : OrderedJson(nullptr);
    e["excerpt"] = line > 0 ? line_text(source, line, 160) : std::string();
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<int64_t> text_matches(const Databases& db, std::string_view query, int64_t limit,
                                  size_t variants) {
  return scan_text(db.index, case_variants(query, variants), limit);
}

std::optional<OrderedJson> resolve_path(const Databases& db, std::string_view path) {
  std::string p(text::strip(clean(path)));
  constexpr std::string_view QUOTES = "`\"'";
  size_t a = p.find_first_not_of(QUOTES);
  size_t b = p.find_last_not_of(QUOTES);
  p = a == std::string::npos ? std::string() : p.substr(a, b - a + 1);
  p = text::cut(text::strip(p), 400);
  if (!ends_with_bsl(p)) return std::nullopt;

  std::vector<std::string> variants;
  auto add = [&](std::string v) {
    if (std::find(variants.begin(), variants.end(), v) == variants.end()) variants.push_back(std::move(v));
  };
  add(p);
  std::string back = p, fwd = p;
  std::replace(back.begin(), back.end(), '/', '\\');
  std::replace(fwd.begin(), fwd.end(), '\\', '/');
  add(back);
  add(fwd);

  auto index = connect(db.index);
  auto answer = [](sqlite::Stmt& q) { return OrderedJson{{"id", q.integer(0)}, {"path", q.text(1)}}; };
  auto exact = index.prepare("SELECT id, path FROM modules WHERE path = ? LIMIT 1");
  for (const auto& v : variants) {
    exact.reset();
    exact.bind(1, v);
    if (exact.step()) return answer(exact);
  }
  auto suffix = index.prepare(
      "SELECT id, path FROM modules WHERE path LIKE ? ESCAPE '\\' ORDER BY length(path), path LIMIT 1");
  for (const auto& v : variants) {
    const std::string tail = v.substr(std::min(v.size(), v.find_first_not_of("\\/")));
    for (const char* sep : {"\\", "/"}) {
      suffix.reset();
      suffix.bind(1, "%" + esc_like(sep + tail));
      if (suffix.step()) return answer(suffix);
    }
  }
  return std::nullopt;
}

OrderedJson dependencies(const Databases& db, std::string_view term, int64_t limit) {
  const std::string t = trimmed_cut(term, 140);
  OrderedJson out = OrderedJson::array();
  if (t.empty()) return out;
  auto deps = connect(db.dependencies);
  const Condition c = ci_like("object_name", t);
  auto q = deps.prepare(
      "SELECT kind, object_name, module, MIN(line) AS first_line, COUNT(*) AS uses FROM refs WHERE " + c.sql +
      " GROUP BY kind, object_name, module ORDER BY uses DESC, module LIMIT ?");
  bind_params(q, c.params);
  q.bind(static_cast<int>(c.params.size()) + 1, limit);
  std::vector<std::string> paths;
  while (q.step()) {
    out.push_back({{"kind", nullable_text(q, 0)},
                   {"object_name", nullable_text(q, 1)},
                   {"module", nullable_text(q, 2)},
                   {"line", nullable(q, 3)},
                   {"uses", q.integer(4)},
                   {"id", nullptr}});
    paths.push_back(q.text(2));
  }
  if (out.empty()) return out;
  auto index = connect(db.index);
  const auto ids = module_ids(index, paths);
  for (auto& e : out) {
    if (!e["module"].is_string()) continue;
    auto it = ids.find(e["module"].get<std::string>());
    if (it != ids.end()) e["id"] = it->second;
  }
  return out;
}

OrderedJson mentions(const Databases& db, std::string_view module_path, int64_t limit) {
  auto deps = connect(db.dependencies);
  auto q = deps.prepare(
      "SELECT kind, object_name, COUNT(*) AS uses, MIN(line) AS first_line FROM refs WHERE module = ? "
      "GROUP BY kind, object_name ORDER BY uses DESC LIMIT ?");
  q.bind(1, clean(module_path)).bind(2, limit);
  OrderedJson out = OrderedJson::array();
  while (q.step())
    out.push_back({{"kind", nullable_text(q, 0)}, {"object_name", nullable_text(q, 1)}, {"uses", q.integer(2)},
                   {"line", nullable(q, 3)}});
  return out;
}

}  // namespace korvalis::studio
