/*
 * Turns request values, which arrive as raw text, into reads of the code index, the dependencies
 * database and, where it has been built, the metadata database. Text is mostly repaired to valid
 * UTF-8 and cut, and numbers are parsed, before a connection is taken; the indexer, dependencies
 * and metadata readers then fetch the rows, which go back as ordered JSON. Module and search
 * answers are built as finished JSON text instead. An empty optional means that no module matched,
 * while a category that fails its check throws UserError. Nothing is kept here between calls: what
 * requests share is in Databases.
 */
#include "studio/queries.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "base/errors.h"
#include "base/lines.h"
#include "base/like.h"
#include "base/text.h"
#include "base/vocabulary.h"
#include "dependencies/read.h"
#include "indexer/read.h"
#include "indexer/search.h"
#include "metadata/browse.h"
#include "studio/settings.h"

namespace korvalis::studio {

namespace {

// The limit object_modules hands to the index; its answer gives no sign that a longer list was
// cut, unlike the `more` of module_list.
constexpr int64_t OBJECT_MODULES = 250;

// Request text as valid UTF-8, so that cuts and casing never see bad bytes.
std::string clean(std::string_view s) { return text::replace_invalid_utf8(s); }

// The order matters: bad bytes are replaced first, then the blanks around the text go, and the cut
// comes last, so leading blanks do not use up the n allowed.
std::string trimmed_cut(std::string_view s, size_t n) {
  const std::string c = clean(s);
  return text::cut(text::strip(c), n);
}

// A missing value becomes JSON null, so the key stays in the answer and each row keeps the same
// shape.
template <class T>
OrderedJson nullable(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// A category asked for a tree page: refused when empty or longer than 120
// code points.
std::string tree_category(std::string_view category) {
  std::string cat = clean(category);
  // The limit counts code points, not bytes: 120 Cyrillic letters pass although they take 240
  // bytes. The category is not trimmed, so one made only of blanks is not refused.
  if (cat.empty() || text::code_points(cat) > 120) throw UserError("Некорректный раздел");
  return cat;
}

// An offset of a paged answer: empty is 0, the rest clamped to 0..100000.
int64_t page_offset(std::string_view offset) {
  // An offset of 250000 gives 100000, so a request past the limit gets the page at the limit. The
  // result is never negative, which configuration_objects needs when it casts it to size_t.
  return std::clamp<int64_t>(offset.empty() ? 0 : to_integer(offset), 0, 100000);
}

// The whole-configuration tree's branches: "Ext", the configuration's own
// modules, first, then the platform's categories in the platform's order.
constexpr std::string_view OWN_MODULES = "Ext";
constexpr std::string_view OWN_MODULES_LABEL = "Модули конфигурации";

// The place of a category in the tree; unknown ones after all.
size_t tree_rank(std::string_view key) { return key == OWN_MODULES ? 0 : 1 + vocabulary::category_rank(key); }

// The whole tree's labels come from category_label, with the "Ext" branch named here; categories()
// takes its labels from category_name through cat_display.
std::string tree_label(std::string_view key) {
  return std::string(key == OWN_MODULES ? OWN_MODULES_LABEL : vocabulary::category_label(key));
}

// SQLite's NOCASE order, which the code tree's pages use: ASCII letters
// without case, everything else by code point.
bool nocase_less(const std::string& a, const std::string& b) {
  // Comparing bytes is enough for code point order, because UTF-8 sorts the same way by byte.
  // Names that differ only in ASCII case count as equal, so their final order depends on the sort
  // being stable.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // "B" is 66 and becomes 98, between "a" (97) and "c" (99). The unsigned cast puts the bytes of
    // non-ASCII letters after ASCII; as signed chars they would be negative and sort first.
    const auto lower = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    return lower(x) < lower(y);
  });
}

bool metadata_built(const Databases& db) {
  std::error_code ec;
  // The metadata database is optional. With the error code a failed look at the file counts as not
  // built instead of throwing, and callers then answer from the code index alone.
  return !db.metadata.empty() && fs::is_regular_file(db.metadata, ec);
}

// Module counts per object of one category in the code index.
std::map<std::string, int64_t> modules_by_object(sqlite::Db& index, std::string_view category) {
  std::map<std::string, int64_t> out;
  // An empty query and one page of 1000000 rows from the start stand for the whole category. Rows
  // without an object name are left out, as the map is keyed by name.
  for (const auto& o : indexer::tree_objects(index, category, "", 1000000, 0))
    if (o.name) out[*o.name] = o.modules;
  return out;
}

bool ends_with_bsl(std::string_view s) {
  // Without this check a text of 3 bytes would make size() - 4 wrap round to a huge position, and
  // substr would throw.
  if (s.size() < 4) return false;
  return text::ascii_lower(s.substr(s.size() - 4)) == ".bsl";
}

}  // namespace

std::string cat_display(std::string_view category) { return std::string(vocabulary::category_name(category)); }

// The references are counted in another database than the other figures, so they are passed in
// apart from counts.
OrderedJson stats_json(const indexer::Counts& counts, int64_t refs) {
  OrderedJson out;
  out["modules"] = counts.modules;
  out["symbols"] = counts.symbols;
  out["metadata"] = counts.metadata;
  out["refs"] = refs;
  return out;
}

OrderedJson stats(const Databases& db) {
  const indexer::Counts counts = generation(db, DbFile::index)->counts();
  return stats_json(counts, generation(db, DbFile::dependencies)->reference_count());
}

// Counts from the code index only; configuration_categories also takes in objects known only to
// the metadata.
OrderedJson categories(const Databases& db) {
  auto index = connect(db, DbFile::index);
  OrderedJson out = OrderedJson::array();
  for (const auto& c : indexer::category_counts(*index))
    out.push_back({{"key", c.category}, {"label", cat_display(c.category)}, {"objects", c.objects}, {"modules", c.modules}});
  return out;
}

OrderedJson tree_objects(const Databases& db, std::string_view category, std::string_view query,
                         std::string_view offset, int64_t page) {
  // The category and offset are read before a connection is taken, so a refused request does not
  // touch the index. Filtering and paging are left to the index, unlike in configuration_objects,
  // which does both in memory.
  const std::string cat = tree_category(category);
  const int64_t from = page_offset(offset);
  const std::string q = trimmed_cut(query, 100);
  auto index = connect(db, DbFile::index);
  OrderedJson out = OrderedJson::array();
  for (const auto& o : indexer::tree_objects(*index, cat, q, page, from))
    out.push_back({{"name", nullable(o.name)}, {"modules", o.modules}});
  return out;
}

OrderedJson object_modules(const Databases& db, std::string_view category, std::string_view name) {
  auto index = connect(db, DbFile::index);
  OrderedJson out = OrderedJson::array();
  // The category does not go through tree_category here: an empty or overlong one is passed on to
  // the index instead of being refused.
  for (const auto& m : indexer::object_modules(*index, clean(category), clean(name), OBJECT_MODULES))
    out.push_back({{"id", m.id}, {"path", m.path}, {"lines", m.lines}});
  return out;
}

std::optional<std::string> module(const Databases& db, std::string_view id_text, int64_t most) {
  const int64_t id = to_integer(id_text);
  auto index = connect(db, DbFile::index);
  // The text is read only as far as the cut, so a request holds at most
  // `most` code points of it.
  const auto m = indexer::module_head(*index, id);
  if (!m) return std::nullopt;
  // The head starts at position 0; if the piece has a `next`, the text goes on past the cut, and
  // that becomes "truncated" below.
  auto head = indexer::module_text(*index, id, 0, most);
  if (!head) return std::nullopt;
  // {"id", "path", "category", "object_name", "source", "lines",
  // "truncated", "symbols"}: the text (a module's may be megabytes) and the
  // symbols written into the answer as they come, not held as a tree.
  std::string text = json::dump(OrderedJson{{"id", m->id},
                                            {"path", m->path},
                                            {"category", nullable(m->category)},
                                            {"object_name", nullable(m->object_name)}});
  // With its closing brace gone the object stays open, so each part added from here on has to
  // begin with a comma, until the last append closes it.
  text.pop_back();  // the object's "}"
  text += ",\"source\":";
  json::append_string(text, head->text);
  head->text = std::string();
  const std::string rest =
      json::dump(OrderedJson{{"lines", m->lines}, {"truncated", head->next.has_value()}});  // {"lines":…}
  text += ',';
  // Splices the keys in without their braces: {"lines":12,"truncated":false} is 30 characters, and
  // the 28 from position 1 are taken.
  text.append(rest, 1, rest.size() - 2);
  text += ",\"symbols\":[";
  bool first = true;
  // The callback writes each symbol as it is read, so the answer is already growing while the
  // query runs. The returned total may be larger than the number of symbols written.
  const int64_t total = indexer::module_symbols(*index, id, MODULE_SYMBOLS, [&](const indexer::Symbol& s) {
    if (!first) text += ',';
    first = false;
    text += json::dump(OrderedJson{{"name", s.name}, {"kind", s.kind}, {"line", s.line}});
  });
  text += ']';
  // Present only when the symbols were cut at MODULE_SYMBOLS, so a missing key means that the list
  // is whole.
  if (total > MODULE_SYMBOLS) text += ",\"symbols_total\":" + std::to_string(total);
  text += '}';
  return text;
}

OrderedJson module_list(const Databases& db, int64_t limit) {
  auto index = connect(db, DbFile::index);
  // One row past the limit tells whether the list is whole.
  std::vector<indexer::ModuleRef> rows = indexer::module_list(*index, limit + 1);
  // With a limit of 2, three rows mean there is more and the third is dropped; two rows or fewer
  // are the whole list.
  const bool more = static_cast<int64_t>(rows.size()) > limit;
  if (more) rows.pop_back();
  OrderedJson list = OrderedJson::array();
  for (const auto& m : rows) list.push_back({{"id", m.id}, {"path", m.path}});
  return OrderedJson{{"modules", std::move(list)}, {"more", more}};
}

std::optional<OrderedJson> module_text(const Databases& db, std::string_view id_text, std::string_view from_text,
                                       int64_t piece) {
  const int64_t id = to_integer(id_text);
  // A negative start is raised to 0, but there is no upper clamp as in page_offset, so a piece can
  // start beyond 100000 in a long module. The answer's "from" is this adjusted value.
  const int64_t from = std::max<int64_t>(from_text.empty() ? 0 : to_integer(from_text), 0);
  auto index = connect(db, DbFile::index);
  auto p = indexer::module_text(*index, id, from, piece);
  if (!p) return std::nullopt;
  OrderedJson out;
  out["id"] = id;
  out["from"] = from;
  out["text"] = std::move(p->text);
  // Null when no text follows the piece; otherwise it is the position to send as `from` for the
  // next one.
  out["next"] = nullable(p->next);
  return out;
}

OrderedJson search_modules(const Databases& db, std::string_view query, int64_t limit) {
  const std::string q = trimmed_cut(query, 160);
  if (q.empty() || limit <= 0) return OrderedJson::array();
  auto index = connect_for_search(db);
  // The hits pass through search_answer's text and are parsed back, so the fields of a hit are
  // defined in one place for this call and search_page.
  return OrderedJson::parse(search_answer(indexer::search_modules(index.db(), q, limit, index.options(db))));
}

// Writes the JSON by hand, without a tree of values. Strings must go through append_string, which
// quotes and escapes them; only numbers and fixed keys are appended directly.
std::string search_answer(const std::vector<indexer::SearchHit>& hits) {
  std::string out = "[";
  const auto text_or_null = [&out](const std::optional<std::string>& v) {
    if (v) json::append_string(out, *v);
    else out += "null";
  };
  for (const indexer::SearchHit& h : hits) {
    // While out holds only the opening bracket its size is 1, so the first hit gets no comma.
    if (out.size() > 1) out += ',';
    out += "{\"id\":" + std::to_string(h.id) + ",\"path\":";
    json::append_string(out, h.path);
    out += ",\"category\":";
    text_or_null(h.category);
    out += ",\"object_name\":";
    text_or_null(h.object_name);
    // A hit without a line number (0 or less) gets null, so that the page does not take 0 for a
    // line.
    out += ",\"lines\":" + std::to_string(h.lines) + ",\"rank\":" + std::to_string(h.rank) + ",\"line\":" +
           (h.line > 0 ? std::to_string(h.line) : std::string("null")) + ",\"excerpt\":";
    json::append_string(out, h.excerpt);
    out += '}';
  }
  out += ']';
  return out;
}

std::string search_page(const Databases& db, std::string_view query, std::string_view offset,
                        std::string_view word, std::string_view match_case, int64_t limit, std::string_view scope) {
  const std::string q = trimmed_cut(query, 160);
  if (q.empty() || limit <= 0) return "[]";
  auto index = connect_for_search(db);
  indexer::SearchOptions options = index.options(db);
  options.offset = page_offset(offset);
  // Only the exact text "1" switches whole words or case matching on; an empty or other value
  // leaves it off.
  options.term = {word == "1", match_case == "1"};
  // Any other scope, the empty one included, searches all modules. A scope works by exclusion: the
  // ids of the modules outside it are collected and handed to the search.
  if (scope == "configuration" || scope == "extensions") {
    auto has = index.db().prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'extension_modules'");
    const bool extensions = has.step();
    // An index without the extension_modules table has no extensions. The "configuration" scope
    // then excludes nothing, and "extensions" excludes every module, so that it finds none. With
    // the table, "configuration" excludes the modules listed there and "extensions" excludes all
    // the others.
    if (scope == "extensions" || extensions) {
      auto q_ids = index.db().prepare(
          !extensions              ? "SELECT id FROM modules ORDER BY id"
          : scope == "configuration" ? "SELECT module_id FROM extension_modules ORDER BY module_id"
                                     : "SELECT id FROM modules WHERE id NOT IN (SELECT module_id FROM extension_modules) "
                                       "ORDER BY id");
      while (q_ids.step()) options.excluded.push_back(q_ids.integer(0));
    }
  }
  return search_answer(indexer::search_modules(index.db(), q, limit, options));
}

std::optional<OrderedJson> module_lines(const Databases& db, std::string_view id_text, std::string_view query,
                                        std::string_view word, std::string_view match_case) {
  const int64_t id = to_integer(id_text);
  const std::string q = trimmed_cut(query, 160);
  auto index = connect(db, DbFile::index);
  const auto m = indexer::module_by_id(*index, id);
  if (!m) return std::nullopt;
  OrderedJson lines = OrderedJson::array();
  // An empty query still answers with the module's id and path and an empty list; nullopt is kept
  // for an unknown id.
  if (!q.empty()) {
    const indexer::Term term(q, {word == "1", match_case == "1"});
    for (int64_t n : term.lines(m->source, MODULE_LINES))
      lines.push_back({{"line", n}, {"text", indexer::line_text(m->source, n, 160)}});
  }
  return OrderedJson{{"id", m->id}, {"path", m->path}, {"lines", std::move(lines)}};
}

std::optional<OrderedJson> lines_around(const Databases& db, std::string_view id_text, std::string_view line_text) {
  const int64_t id = to_integer(id_text);
  const int64_t line = to_integer(line_text);
  auto index = connect(db, DbFile::index);
  const auto m = indexer::module_by_id(*index, id);
  if (!m) return std::nullopt;
  // The pieces are views into m->source, so m has to stay alive and unchanged while they are used.
  const std::vector<std::string_view> all = lines::split_at_lf(m->source);
  OrderedJson lines = OrderedJson::array();
  for (int64_t n = std::max<int64_t>(line - 1, 1); n <= line + 1 && n <= static_cast<int64_t>(all.size()); ++n) {
    std::string_view text = all[static_cast<size_t>(n - 1)];
    // The split is at LF only, so a CRLF text leaves a CR at the end of each line.
    if (text.ends_with('\r')) text.remove_suffix(1);
    lines.push_back({{"line", n}, {"text", text::cut(text, AROUND_WIDTH)}});
  }
  return OrderedJson{{"id", m->id}, {"line", line}, {"lines", std::move(lines)}};
}

std::vector<int64_t> text_matches(const Databases& db, std::string_view query, int64_t limit,
                                  size_t variants) {
  auto index = connect(db, DbFile::index);
  // The query is used as it comes, neither repaired nor trimmed nor cut here, so the caller has to
  // prepare it. `variants` goes to case_variants, which makes the spellings to look for.
  return indexer::text_matches(*index, sqlite::case_variants(query, variants), limit, db.scans);
}

std::optional<OrderedJson> resolve_path(const Databases& db, std::string_view path) {
  std::string p(text::strip(clean(path)));
  constexpr std::string_view QUOTES = "`\"'";
  // Takes off quotes and backticks pasted around a path. If the text is nothing but quotes, both
  // searches give npos and p becomes empty, which the extension check then turns away.
  size_t a = p.find_first_not_of(QUOTES);
  size_t b = p.find_last_not_of(QUOTES);
  p = a == std::string::npos ? std::string() : p.substr(a, b - a + 1);
  // Strips once more for blanks that stood inside the quotes. The extension is checked after the
  // cut, so a path that loses its ".bsl" to the cut is not looked up.
  p = text::cut(text::strip(p), 400);
  if (!ends_with_bsl(p)) return std::nullopt;

  std::vector<std::string> variants;
  // Keeps each spelling once, in the order of trial: as typed, with backslashes, with slashes.
  // "a/b.bsl" gives two variants, and "b.bsl" only one.
  auto add = [&](std::string v) {
    if (std::find(variants.begin(), variants.end(), v) == variants.end()) variants.push_back(std::move(v));
  };
  add(p);
  std::string back = p, fwd = p;
  std::replace(back.begin(), back.end(), '/', '\\');
  std::replace(fwd.begin(), fwd.end(), '\\', '/');
  add(back);
  add(fwd);

  auto index = connect(db, DbFile::index);
  // All spellings are tried as full paths before any is tried as an ending, so a module with
  // exactly this path wins over another whose path merely ends the same way.
  for (const auto& v : variants)
    if (const auto m = indexer::module_by_path(*index, v)) return OrderedJson{{"id", m->id}, {"path", m->path}};
  for (const auto& v : variants) {
    // Leading separators are dropped and one is put back below, so the ending has to start at a
    // whole path part: "Module.bsl" is looked for as "/Module.bsl" and does not match
    // ".../ObjectModule.bsl".
    const std::string tail = v.substr(std::min(v.size(), v.find_first_not_of("\\/")));
    for (const char* sep : {"\\", "/"}) {
      if (const auto m = indexer::module_ending_with(*index, sep + tail))
        return OrderedJson{{"id", m->id}, {"path", m->path}};
    }
  }
  return std::nullopt;
}

OrderedJson dependencies(const Databases& db, std::string_view term, int64_t limit) {
  return explore::references(db, term, limit);
}

OrderedJson dependencies_page(const Databases& db, std::string_view term, std::string_view offset, int64_t limit) {
  return explore::references(db, term, limit, page_offset(offset));
}

OrderedJson dependency_totals(const Databases& db, std::string_view term) {
  return explore::reference_totals(db, term);
}

namespace {

// Shared by mentions and query_mentions, so both answers have the same fields; a row's "line" is
// its first_line, or null where there is none.
OrderedJson mentions_json(const std::vector<dependencies::Mention>& found) {
  OrderedJson out = OrderedJson::array();
  for (const auto& m : found)
    out.push_back({{"kind", nullable(m.kind)}, {"object_name", nullable(m.object_name)}, {"uses", m.uses},
                   {"line", nullable(m.first_line)}});
  return out;
}

// The reference map stores module paths with the system's separator; the
// page and a user may send either.
std::string map_path(std::string_view module_path) {
  std::string path = clean(module_path);
  // Turns the other separator into the system's own: "/" into "\" on Windows, "\" into "/"
  // elsewhere. The cast is needed because preferred_separator is a wchar_t on Windows.
  std::replace(path.begin(), path.end(), std::filesystem::path::preferred_separator == '\\' ? '/' : '\\',
               static_cast<char>(std::filesystem::path::preferred_separator));
  return path;
}

}  // namespace

OrderedJson mentions(const Databases& db, std::string_view module_path, int64_t limit) {
  auto deps = connect(db, DbFile::dependencies);
  return mentions_json(dependencies::mentions(*deps, map_path(module_path), limit));
}

OrderedJson query_mentions(const Databases& db, std::string_view module_path, int64_t limit) {
  auto deps = connect(db, DbFile::dependencies);
  return mentions_json(dependencies::query_mentions(*deps, map_path(module_path), limit));
}

OrderedJson configuration_categories(const Databases& db) {
  struct Counted {
    // A set of names, so that an object found in both the index and the metadata counts once.
    std::set<std::string> objects;
    int64_t modules = 0;
  };
  std::map<std::string, Counted> by_key;
  auto index = connect(db, DbFile::index);
  for (const auto& c : indexer::category_counts(*index)) {
    Counted& k = by_key[c.category];
    k.modules = c.modules;
    for (const auto& [name, n] : modules_by_object(*index, c.category)) k.objects.insert(name);
  }
  if (metadata_built(db)) {
    auto meta = connect(db, DbFile::metadata);
    for (const auto& c : metadata::category_objects(*meta)) {
      // A category known only to the metadata gets its branch here, with its module count left at
      // 0.
      Counted& k = by_key[c.category];
      for (const auto& o : metadata::category_entries(*meta, c.category)) k.objects.insert(o.name);
    }
  }
  std::vector<std::string> keys;
  for (const auto& [key, counted] : by_key) keys.push_back(key);
  // The keys come out of the map in byte order, and the stable sort keeps that order among
  // categories of equal rank.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const std::string& a, const std::string& b) { return tree_rank(a) < tree_rank(b); });
  OrderedJson out = OrderedJson::array();
  for (const auto& key : keys) {
    const Counted& k = by_key[key];
    out.push_back({{"key", key}, {"label", tree_label(key)}, {"objects", static_cast<int64_t>(k.objects.size())},
                   {"modules", k.modules}});
  }
  return out;
}

OrderedJson configuration_objects(const Databases& db, std::string_view category, std::string_view query,
                                  std::string_view offset, int64_t page) {
  const std::string cat = tree_category(category);
  const int64_t from = page_offset(offset);
  // The query and each name are folded before comparing, so the filter ignores case beyond ASCII
  // as well, though the sort below does not.
  const std::string q = text::fold_case(trimmed_cut(query, 100));
  auto index = connect(db, DbFile::index);
  const std::map<std::string, int64_t> modules = modules_by_object(*index, cat);
  std::map<std::string, std::string> synonyms;
  // Gives each object of the index an entry with an empty synonym; the metadata then fills
  // synonyms in and adds objects that have no modules.
  for (const auto& [name, n] : modules) synonyms[name];
  if (metadata_built(db)) {
    auto meta = connect(db, DbFile::metadata);
    for (const auto& o : metadata::category_entries(*meta, cat)) synonyms[o.name] = o.synonym;
  }
  std::vector<std::string> names;
  for (const auto& [name, synonym] : synonyms)
    if (q.empty() || text::fold_case(name).find(q) != std::string::npos) names.push_back(name);
  std::stable_sort(names.begin(), names.end(), nocase_less);
  OrderedJson out = OrderedJson::array();
  // Pages in memory over the merged, sorted names: from 200 with a page of 100 gives the names at
  // 200 to 299. An offset past the end gives an empty array.
  for (size_t i = static_cast<size_t>(from); i < names.size() && static_cast<int64_t>(out.size()) < page; ++i) {
    auto m = modules.find(names[i]);
    out.push_back({{"name", names[i]}, {"synonym", synonyms[names[i]]}, {"modules", m == modules.end() ? 0 : m->second}});
  }
  return out;
}

OrderedJson subsystems(const Databases& db) {
  if (!metadata_built(db)) return OrderedJson::array();
  // The metadata connection is a temporary and is let go when this statement ends, before the
  // index connection is taken; the tree is a separate value.
  OrderedJson tree = metadata::subsystem_tree(*connect(db, DbFile::metadata));
  auto index = connect(db, DbFile::index);
  std::map<std::string, std::map<std::string, int64_t>> modules;  // category -> object -> modules
  // A std::function because the lambda calls itself for nested subsystems. It takes each level by
  // reference and writes the module counts into the tree in place; with copies they would be lost.
  const std::function<void(OrderedJson&)> fill = [&](OrderedJson& level) {
    for (auto& s : level) {
      for (auto& o : s["objects"]) {
        const std::string cat = o["category"];
        // Each category is read from the index once, at its first object, however many subsystems
        // name it.
        if (!modules.contains(cat)) modules[cat] = modules_by_object(*index, cat);
        auto m = modules[cat].find(o["name"].get<std::string>());
        // An object the index does not list under its category, such as one without modules, gets
        // 0.
        o["modules"] = m == modules[cat].end() ? 0 : m->second;
      }
      fill(s["subsystems"]);
    }
  };
  fill(tree);
  return tree;
}

}  // namespace korvalis::studio
