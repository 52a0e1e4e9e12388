#include "studio/queries.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "studio/settings.h"

namespace korvalis::studio {

namespace {

struct CategoryName {
  std::string_view category;
  std::string_view label;
};

constexpr CategoryName CATEGORY_NAMES[] = {
    {"Documents", "Документы"},
    {"Catalogs", "Справочники"},
    {"CommonModules", "Общие модули"},
    {"Reports", "Отчёты"},
    {"DataProcessors", "Обработки"},
    {"InformationRegisters", "Регистры сведений"},
    {"AccumulationRegisters", "Регистры накопления"},
    {"AccountingRegisters", "Регистры бухгалтерии"},
    {"CalculationRegisters", "Регистры расчёта"},
    {"CommonForms", "Общие формы"},
    {"Enums", "Перечисления"},
    {"ExchangePlans", "Планы обмена"},
    {"BusinessProcesses", "Бизнес-процессы"},
    {"Tasks", "Задачи"},
    {"Constants", "Константы"},
    {"CommonCommands", "Общие команды"},
    {"ScheduledJobs", "Регламентные задания"},
    {"Roles", "Роли"},
    {"Subsystems", "Подсистемы"},
    {"ChartsOfAccounts", "Планы счетов"},
    {"ChartsOfCharacteristicTypes", "Планы видов характеристик"},
    {"ChartsOfCalculationTypes", "Планы видов расчёта"},
    {"EventSubscriptions", "Подписки на события"},
};

constexpr size_t ID_GROUP = 400;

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
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool equal_ascii_ci(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// True when `hay` contains `needle`, ASCII letters compared without case and
// every other byte exactly: what LIKE '%needle%' (escaped) answers, without
// the pattern machinery. The longest run of the needle free of ASCII letters
// is looked for with memmem, the rest compared around each hit.
struct AsciiCiNeedle {
  std::string needle;
  size_t anchor_at = 0, anchor_len = 0;

  explicit AsciiCiNeedle(std::string n) : needle(std::move(n)) {
    for (size_t i = 0; i < needle.size();) {
      if (is_ascii_letter(needle[i])) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < needle.size() && !is_ascii_letter(needle[j])) ++j;
      if (j - i > anchor_len) anchor_at = i, anchor_len = j - i;
      i = j;
    }
  }

  bool found_in(std::string_view hay) const {
    if (needle.size() > hay.size()) return false;
    if (needle.empty()) return true;
    if (anchor_len >= 2) {
      const char* base = hay.data();
      const char* end = base + hay.size();
      const char* from = base + anchor_at;
      while (from < end) {
        const void* hit = memmem(from, static_cast<size_t>(end - from), needle.data() + anchor_at, anchor_len);
        if (!hit) return false;
        const char* start = static_cast<const char*>(hit) - anchor_at;
        if (start + needle.size() <= end && equal_ascii_ci(start, needle.data(), needle.size())) return true;
        from = static_cast<const char*>(hit) + 1;
      }
      return false;
    }
    auto hash = [](char c) { return std::hash<char>()(ascii_lower(c)); };
    auto eq = [](char a, char b) { return ascii_lower(a) == ascii_lower(b); };
    std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end(), hash, eq);
    return std::search(hay.begin(), hay.end(), searcher) != hay.end();
  }
};

// contains_any(text, v1, ..., vn): LIKE '%vi%' for some i, in one call per
// row. The needles are prepared once per statement.
void register_contains_any(sqlite3* db) {
  auto fn = [](sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    using Needles = std::vector<AsciiCiNeedle>;
    auto make = [&] {
      auto* n = new Needles();
      for (int i = 1; i < argc; ++i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        n->emplace_back(std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[i]))));
      }
      return n;
    };
    std::unique_ptr<Needles> local;
    auto* needles = static_cast<Needles*>(sqlite3_get_auxdata(ctx, 1));
    if (!needles) {
      sqlite3_set_auxdata(ctx, 1, make(), [](void* p) { delete static_cast<Needles*>(p); });
      needles = static_cast<Needles*>(sqlite3_get_auxdata(ctx, 1));
      if (!needles) {  // not kept by SQLite: prepared for this row only
        local.reset(make());
        needles = local.get();
      }
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
      sqlite3_result_int(ctx, 0);
      return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string_view hay(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    bool found = false;
    for (const auto& n : *needles) {
      if (n.found_in(hay)) {
        found = true;
        break;
      }
    }
    sqlite3_result_int(ctx, found ? 1 : 0);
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

}  // namespace

sqlite::Db connect(const fs::path& db_path) {
  std::error_code ec;
  if (!fs::exists(db_path, ec)) throw UserError("Нет индекса: " + files::path_text(db_path));
  return sqlite::open_read_only(db_path);
}

std::string esc_like(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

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

std::string cat_display(std::string_view category) {
  for (const auto& c : CATEGORY_NAMES)
    if (c.category == category) return std::string(c.label);
  return std::string(category);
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
  register_contains_any(index.get());

  struct Hit {
    int64_t id;
    int rank;
    int64_t symbol_line;  // 0: none
  };
  std::vector<Hit> hits;
  std::set<int64_t> seen;
  const char* COLUMNS = "m.id, m.path, m.category, m.object_name, m.lines";
  const std::vector<std::string> variants = case_variants(q);
  std::string any_sql = "contains_any(m.source";
  for (size_t i = 0; i < variants.size(); ++i) any_sql += ", ?";
  any_sql += ")";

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
      {"SELECT m.id, 0 FROM modules m WHERE " + any_sql + " LIMIT ?", variants, 2 * limit},
  };
  for (int rank = 0; rank < 4 && static_cast<int64_t>(hits.size()) < limit; ++rank) {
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

std::vector<int64_t> text_matches(const Databases& db, std::string_view query, int64_t limit) {
  const std::vector<std::string> variants = case_variants(query);
  std::vector<int64_t> ids;
  if (variants.empty()) return ids;
  auto index = connect(db.index);
  register_contains_any(index.get());
  std::string sql = "SELECT id FROM modules WHERE contains_any(source";
  for (size_t i = 0; i < variants.size(); ++i) sql += ", ?";
  sql += ") LIMIT ?";
  auto q = index.prepare(sql);
  bind_params(q, variants);
  q.bind(static_cast<int>(variants.size()) + 1, limit);
  while (q.step()) ids.push_back(q.integer(0));
  return ids;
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
