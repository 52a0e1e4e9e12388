#include "studio/queries.h"

#include <algorithm>

#include "base/errors.h"
#include "base/like.h"
#include "base/text.h"
#include "base/vocabulary.h"
#include "dependencies/read.h"
#include "indexer/read.h"
#include "studio/settings.h"

namespace korvalis::studio {

namespace {

constexpr int64_t OBJECT_MODULES = 250;

// Request text as valid UTF-8, so that cuts and casing never see bad bytes.
std::string clean(std::string_view s) { return text::replace_invalid_utf8(s); }

std::string trimmed_cut(std::string_view s, size_t n) {
  const std::string c = clean(s);
  return text::cut(text::strip(c), n);
}

template <class T>
OrderedJson nullable(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

bool ends_with_bsl(std::string_view s) {
  if (s.size() < 4) return false;
  return text::ascii_lower(s.substr(s.size() - 4)) == ".bsl";
}

}  // namespace

std::string cat_display(std::string_view category) { return std::string(vocabulary::category_label(category)); }

OrderedJson stats(const Databases& db) {
  auto index = connect(db.index);
  auto deps = connect(db.dependencies);
  const indexer::Counts counts = indexer::counts(index);
  OrderedJson out;
  out["modules"] = counts.modules;
  out["symbols"] = counts.symbols;
  out["metadata"] = counts.metadata;
  out["refs"] = dependencies::reference_count(deps);
  return out;
}

OrderedJson categories(const Databases& db) {
  auto index = connect(db.index);
  OrderedJson out = OrderedJson::array();
  for (const auto& c : indexer::category_counts(index))
    out.push_back({{"key", c.category}, {"label", cat_display(c.category)}, {"objects", c.objects}, {"modules", c.modules}});
  return out;
}

OrderedJson tree_objects(const Databases& db, std::string_view category, std::string_view query,
                         std::string_view offset, int64_t page) {
  const std::string cat = clean(category);
  if (cat.empty() || text::code_points(cat) > 120) throw UserError("Некорректный раздел");
  const int64_t from = std::clamp<int64_t>(offset.empty() ? 0 : to_integer(offset), 0, 100000);
  const std::string q = trimmed_cut(query, 100);
  auto index = connect(db.index);
  OrderedJson out = OrderedJson::array();
  for (const auto& o : indexer::tree_objects(index, cat, q, page, from))
    out.push_back({{"name", nullable(o.name)}, {"modules", o.modules}});
  return out;
}

OrderedJson object_modules(const Databases& db, std::string_view category, std::string_view name) {
  auto index = connect(db.index);
  OrderedJson out = OrderedJson::array();
  for (const auto& m : indexer::object_modules(index, clean(category), clean(name), OBJECT_MODULES))
    out.push_back({{"id", m.id}, {"path", m.path}, {"lines", m.lines}});
  return out;
}

std::optional<OrderedJson> module(const Databases& db, std::string_view id_text) {
  const int64_t id = to_integer(id_text);
  auto index = connect(db.index);
  // The text is read only as far as the cut, so a request holds at most
  // MAX_SOURCE_OUTPUT code points of it.
  const auto m = indexer::module_head(index, id);
  if (!m) return std::nullopt;
  auto head = indexer::module_text(index, id, 0, static_cast<int64_t>(MAX_SOURCE_OUTPUT));
  if (!head) return std::nullopt;
  OrderedJson out;
  out["id"] = m->id;
  out["path"] = m->path;
  out["category"] = nullable(m->category);
  out["object_name"] = nullable(m->object_name);
  out["source"] = std::move(head->text);
  out["lines"] = m->lines;
  out["truncated"] = head->next.has_value();
  OrderedJson symbols = OrderedJson::array();
  for (const auto& s : indexer::module_symbols(index, id))
    symbols.push_back({{"name", s.name}, {"kind", s.kind}, {"line", s.line}});
  out["symbols"] = std::move(symbols);
  return out;
}

std::optional<OrderedJson> module_text(const Databases& db, std::string_view id_text, std::string_view from_text,
                                       int64_t piece) {
  const int64_t id = to_integer(id_text);
  const int64_t from = std::max<int64_t>(from_text.empty() ? 0 : to_integer(from_text), 0);
  auto index = connect(db.index);
  auto p = indexer::module_text(index, id, from, piece);
  if (!p) return std::nullopt;
  OrderedJson out;
  out["id"] = id;
  out["from"] = from;
  out["text"] = std::move(p->text);
  out["next"] = nullable(p->next);
  return out;
}

OrderedJson search_modules(const Databases& db, std::string_view query, int64_t limit) {
  const std::string q = trimmed_cut(query, 160);
  OrderedJson out = OrderedJson::array();
  if (q.empty() || limit <= 0) return out;
  auto index = connect(db.index);
  for (const auto& h : indexer::search_modules(index, q, limit)) {
    OrderedJson e;
    e["id"] = h.id;
    e["path"] = h.path;
    e["category"] = nullable(h.category);
    e["object_name"] = nullable(h.object_name);
    e["lines"] = h.lines;
    e["rank"] = h.rank;
    e["line"] = h.line > 0 ? OrderedJson(h.line) : OrderedJson(nullptr);
    e["excerpt"] = h.excerpt;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<int64_t> text_matches(const Databases& db, std::string_view query, int64_t limit,
                                  size_t variants) {
  auto index = connect(db.index);
  return indexer::text_matches(index, sqlite::case_variants(query, variants), limit);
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
  for (const auto& v : variants)
    if (const auto m = indexer::module_by_path(index, v)) return OrderedJson{{"id", m->id}, {"path", m->path}};
  for (const auto& v : variants) {
    const std::string tail = v.substr(std::min(v.size(), v.find_first_not_of("\\/")));
    for (const char* sep : {"\\", "/"}) {
      if (const auto m = indexer::module_ending_with(index, sep + tail))
        return OrderedJson{{"id", m->id}, {"path", m->path}};
    }
  }
  return std::nullopt;
}

OrderedJson dependencies(const Databases& db, std::string_view term, int64_t limit) {
  return explore::references(db, term, limit);
}

OrderedJson mentions(const Databases& db, std::string_view module_path, int64_t limit) {
  auto deps = connect(db.dependencies);
  OrderedJson out = OrderedJson::array();
  for (const auto& m : dependencies::mentions(deps, clean(module_path), limit))
    out.push_back({{"kind", nullable(m.kind)}, {"object_name", nullable(m.object_name)}, {"uses", m.uses},
                   {"line", nullable(m.first_line)}});
  return out;
}

}  // namespace korvalis::studio
