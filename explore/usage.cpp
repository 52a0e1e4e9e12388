/*
 * Finds the uses of an object, the uses of one attribute, and the table or field a query text
 * names at a cursor position. The first two turn the category and name into a qualified object,
 * gather references from the dependency map, look up module ids in the code index and return one
 * page with totals and the next offset. Attribute places in code are not stored: the modules of
 * the object are tokenized anew on each call and scanned for the name. The position lookup takes
 * the map's references for one line and re-reads that line's text to learn which columns each
 * covers. An unknown object gives zeros and an empty page, an empty position gives null.
 */
#include "explore/usage.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/text.h"
#include "base/vocabulary.h"
#include "bsl/reader.h"
#include "dependencies/read.h"
#include "checks/query_rules.h"
#include "indexer/read.h"
#include "metadata/browse.h"

namespace korvalis::explore {

namespace {

using json::OrderedJson;

// The kind of a category written as the export folder (Catalogs) or, as the
// page's mentions have it, the collection word (Справочники), the singular
// kind (Справочник) or the type base (Catalog).
const vocabulary::ObjectKind* kind_of_category(std::string_view category) {
  // Both sides are folded, so "catalogs" and "СПРАВОЧНИК" find the same entry. Kinds may lack some
  // of the four words; skipping empty ones keeps a blank category from matching such a kind. The
  // pointer leads into the vocabulary table, so nobody frees it.
  const std::string folded = text::fold_case(text::strip(category));
  for (const auto& k : vocabulary::OBJECT_KINDS)
    for (std::string_view w : {k.folder, k.collection, k.kind, k.type_base})
      if (!w.empty() && text::fold_case(w) == folded) return &k;
  return nullptr;
}

// Nothing for an unknown category, a kind without a collection word or a blank name. The callers
// then leave their lists empty and do not open the dependency map.
std::optional<dependencies::QualifiedObject> object_of(std::string_view category, std::string_view name) {
  const auto* k = kind_of_category(category);
  if (!k || k->collection.empty() || text::strip(name).empty()) return std::nullopt;
  return dependencies::QualifiedObject{k->collection, std::string(text::strip(name))};
}

// Answers carry the export folder whatever word was asked with: "Справочник" comes back as
// "Catalogs". An unknown category is echoed trimmed.
std::string folder_or_as_given(std::string_view category) {
  const auto* k = kind_of_category(category);
  return std::string(k ? k->folder : text::strip(category));
}

OrderedJson totals_json(const dependencies::ReferenceTotals& t) {
  return {{"rows", t.rows}, {"modules", t.modules}, {"uses", t.uses}};
}

// The ids of the modules of `paths` in the code index.
std::map<std::string, int64_t> ids_of(const Databases& db, const std::vector<std::string>& paths) {
  // With no paths the index is not opened at all, so an empty page does not depend on that
  // database.
  if (paths.empty()) return {};
  auto index = connect(db, DbFile::index);
  return indexer::module_ids(*index, paths);
}

// The map may name a module that the index does not list; its item stays on the page with a null
// id.
OrderedJson id_or_null(const std::map<std::string, int64_t>& ids, const std::string& path) {
  const auto it = ids.find(path);
  return it == ids.end() ? OrderedJson(nullptr) : OrderedJson(it->second);
}

// The error_code form turns a failed file check into false instead of an exception, so query_at
// merely leaves out the metadata details.
bool metadata_built(const Databases& db) {
  std::error_code ec;
  return !db.metadata.empty() && fs::is_regular_file(db.metadata, ec);
}

// One place of an attribute in code.
struct CodePlace {
  std::string how;
  std::string module;
  int64_t line = 0;
  int64_t col = 0;
};

// Compares exactly: the caller folds the word first, and the listed words must be written in
// folded form.
bool is_one_of(std::string_view folded, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), folded) != words.end();
}

// The places of `folded` (an attribute's folded name) in one module:
// Qualifier.Имя for the qualifier words given, and a bare Имя when `bare`.
void scan_module(const std::string& path, std::string_view text, const std::string& folded,
                 std::initializer_list<std::string_view> qualifiers, const char* qualified_how, bool bare,
                 std::vector<CodePlace>& out) {
  const bsl::Module m = bsl::read(text);
  // The tokens belong to `m`, which therefore has to outlive this reference.
  const bsl::Tokens& t = m.tokens;
  // The methods where the name is a parameter or a Перем: there it is no attribute.
  std::set<int32_t> shadowed;
  // Keyed by the method's position in m.methods, the same number that method_of gives for a token
  // further down.
  for (size_t k = 0; k < m.methods.size(); ++k)
    for (const auto& p : m.methods[k].params)
      if (bsl::fold_name(p.name) == folded) shadowed.insert(static_cast<int32_t>(k));
  // The declarations' headers: a method's name and its parameters.
  std::vector<std::pair<size_t, size_t>> headers;
  // Half-open token ranges from the method's name up to its body. The single forward cursor below
  // relies on the methods coming in text order.
  for (const auto& method : m.methods) headers.emplace_back(method.name_token, method.body_begin);
  size_t header = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    while (header < headers.size() && headers[header].second <= i) ++header;
    // Without this skip, a method or parameter that shares the attribute's name would be listed as
    // a use of it.
    if (header < headers.size() && headers[header].first <= i) continue;
    if (!t.is_word(i)) continue;
    const bool after_dot = i > 0 && t.is_punct(i - 1, '.');
    const std::string w = bsl::fold_name(t.spelling(i));
    if (is_one_of(w, {"перем", "var"})) {
      // Перем А, Б;  inside a method hides the attribute there.
      for (size_t k = i + 1; k < t.size() && t.is_word(k); k += 2) {
        // Steps over name and comma together: in "Перем А, Б;" k visits А, then Б, and stops at
        // the semicolon. Scanning then resumes right after Перем, so the declared names pass the
        // bare-name test too; they are already in `shadowed` by then and are dropped.
        if (bsl::fold_name(t.spelling(k)) == folded) shadowed.insert(m.method_of(i));
        if (!t.is_punct(k + 1, ',')) break;
      }
      continue;
    }
    // A qualifier that itself follows a dot is a member of something else, so its owner is not
    // certain and it does not count.
    if (!after_dot && is_one_of(w, qualifiers) && t.is_punct(i + 1, '.') && t.is_word(i + 2) &&
        bsl::fold_name(t.spelling(i + 2)) == folded) {
      // The place reported is that of the attribute's name, not of the qualifier before it.
      out.push_back({qualified_how, path, t[i + 2].line, t.column(t[i + 2])});
      // Lands on the attribute's name, and the loop's own step then passes it, so one use is not
      // examined again as a bare word.
      i += 2;
      continue;
    }
    // A name after a dot belongs to another value, and one before "(" is a call; neither is the
    // attribute.
    if (bare && !after_dot && w == folded && !t.is_punct(i + 1, '(')) {
      const int32_t method = m.method_of(i);
      // A negative index means the token lies outside the methods, where no parameter can hide the
      // name.
      if (method < 0 || !shadowed.contains(method)) out.push_back({"own_module", path, t[i].line, t.column(t[i])});
    }
  }
}

// The module's kind from its path below the object: Ext/ObjectModule.bsl,
// Forms/Имя/Ext/Form/Module.bsl.
bool ends_with_parts(const std::string& path, std::initializer_list<std::string_view> tail) {
  // Compares only the last parts, ASCII case aside; an empty string in `tail` accepts any name.
  // For Catalogs/Х/Forms/Ф/Ext/Form/Module.bsl there are 7 parts against 5 wanted, so the
  // comparison starts at index 2, "Forms", and the empty entry lets "Ф" through.
  const fs::path p = fs::path(path);
  std::vector<std::string> parts;
  for (const auto& part : p) parts.push_back(part.string());
  if (parts.size() < tail.size()) return false;
  size_t k = parts.size() - tail.size();
  for (std::string_view want : tail) {
    if (!want.empty() && text::ascii_lower(parts[k]) != text::ascii_lower(want)) return false;
    ++k;
  }
  return true;
}

std::vector<CodePlace> code_places(const Databases& db, std::string_view category, std::string_view name,
                                   std::string_view attribute) {
  std::vector<CodePlace> out;
  const std::string folded = bsl::fold_name(attribute);
  auto index = connect(db, DbFile::index);
  // At most 1000 modules of the object are asked for. Other kinds of module are passed over before
  // their source is loaded.
  for (const auto& m : indexer::object_modules(*index, category, name, 1000)) {
    const bool object_module = ends_with_parts(m.path, {"Ext", "ObjectModule.bsl"});
    const bool form_module = ends_with_parts(m.path, {"Forms", "", "Ext", "Form", "Module.bsl"});
    if (!object_module && !form_module) continue;
    const auto module = indexer::module_by_id(*index, m.id);
    if (!module) continue;
    if (object_module)
      scan_module(m.path, module->source, folded, {"этотобъект", "thisobject"}, "this_object", true, out);
    else
      scan_module(m.path, module->source, folded, {"объект", "object"}, "form_object", false, out);
  }
  // Paging is by position in this list, so the order has to be the same on every call for pages to
  // join without gaps or repeats.
  std::sort(out.begin(), out.end(), [](const CodePlace& a, const CodePlace& b) {
    return std::tie(a.module, a.line, a.col) < std::tie(b.module, b.line, b.col);
  });
  return out;
}

// The offset of the following page, or null at the end. With 200 in total, offset 80 and 80 shown
// give 160; offset 160 and 40 shown reach 200, so null. An offset past the end shows nothing and
// gives null too.
OrderedJson next_of(int64_t offset, size_t shown, int64_t total) {
  const int64_t next = offset + static_cast<int64_t>(shown);
  return next < total ? OrderedJson(next) : OrderedJson(nullptr);
}

}  // namespace

OrderedJson object_usages(const Databases& db, std::string_view category, std::string_view name,
                          std::string_view source, int64_t offset, int64_t limit) {
  offset = std::max<int64_t>(0, offset);
  // At least 1, so that a page before the end moves `next` forward; a limit of 500 becomes 80.
  limit = std::clamp<int64_t>(limit, 1, USAGE_PAGE);
  OrderedJson out{{"category", folder_or_as_given(category)}, {"name", std::string(text::strip(name))}};
  const auto object = object_of(category, name);
  out["kind"] = object ? OrderedJson(std::string(object->kind)) : OrderedJson(nullptr);
  dependencies::ReferenceTotals code, query;
  int64_t modules = 0;
  std::vector<dependencies::SourcedReferences> groups;
  if (object) {
    auto map = connect(db, DbFile::dependencies);
    code = dependencies::reference_totals(*map, *object);
    query = dependencies::query_reference_totals(*map, *object);
    // Asked for separately because adding the two sources' module counts would count a module with
    // both code and query references twice.
    modules = dependencies::object_reference_modules(*map, *object);
    groups = dependencies::object_references(*map, *object, source, limit, offset);
  }
  // The totals cover both sources even when `source` keeps one, so the caller can show both counts
  // beside a filtered list.
  out["totals"] = {{"code", totals_json(code)}, {"query", totals_json(query)}, {"modules", modules}};
  std::vector<std::string> paths;
  // A group without a module goes on as an empty path.
  for (const auto& g : groups) paths.push_back(g.group.module.value_or(""));
  const auto ids = ids_of(db, paths);
  OrderedJson items = OrderedJson::array();
  for (const auto& g : groups) {
    const std::string module = g.group.module.value_or("");
    items.push_back({{"source", g.source},
                     {"module", module},
                     {"id", id_or_null(ids, module)},
                     {"line", g.group.first_line ? OrderedJson(*g.group.first_line) : OrderedJson(nullptr)},
                     {"uses", g.group.uses}});
  }
  // `next` must be measured against the rows of the chosen source. With 30 code and 70 query
  // groups, "code" ends at 30 and an unfiltered list at 100.
  const int64_t rows = source == "code" ? code.rows : source == "query" ? query.rows : code.rows + query.rows;
  out["offset"] = offset;
  out["next"] = next_of(offset, items.size(), rows);
  out["items"] = std::move(items);
  return out;
}

OrderedJson attribute_usages(const Databases& db, std::string_view category, std::string_view name,
                             std::string_view attribute, int64_t offset, int64_t limit) {
  offset = std::max<int64_t>(0, offset);
  limit = std::clamp<int64_t>(limit, 1, USAGE_PAGE);
  const std::string attr(text::strip(attribute));
  OrderedJson out{{"category", folder_or_as_given(category)},
                  {"name", std::string(text::strip(name))},
                  {"attribute", attr}};
  const auto object = object_of(category, name);
  std::vector<dependencies::QueryReference> queries;
  std::vector<CodePlace> code;
  if (object && !attr.empty()) {
    // A dot separates a tabular section from its attribute: "Товары.Количество" asks for the field
    // "Количество" with the part "Товары".
    const size_t dot = attr.find('.');
    {
      auto map = connect(db, DbFile::dependencies);
      if (dot == std::string::npos)
        queries = dependencies::field_references(*map, *object, attr, std::nullopt, true);
      else
        queries = dependencies::field_references(*map, *object, attr.substr(dot + 1),
                                                 std::string_view(attr).substr(0, dot));
    }
    // Only undotted names are searched in code. The folder word goes in place of the caller's
    // spelling, as the index is asked by it.
    if (dot == std::string::npos) code = code_places(db, folder_or_as_given(category), object->name, attr);
  }
  out["totals"] = {{"query", queries.size()}, {"code", code.size()}};
  const int64_t total = static_cast<int64_t>(queries.size() + code.size());
  std::vector<std::string> paths;
  OrderedJson items = OrderedJson::array();
  // Both lists are loaded whole and paged as one, queries first. With 40 queries and 3 code
  // places, offset 38 and limit 4 give queries 38 and 39, then code places 0 and 1, and `next` is
  // 42.
  for (int64_t k = offset; k < total && static_cast<int64_t>(items.size()) < limit; ++k) {
    const auto u = static_cast<size_t>(k);
    if (u < queries.size()) {
      const auto& q = queries[u];
      items.push_back({{"source", "query"}, {"how", "query"}, {"module", q.module}, {"id", nullptr},
                       {"line", q.line}, {"col", q.col}, {"part", q.part}});
    } else {
      const auto& c = code[u - queries.size()];
      items.push_back({{"source", "code"}, {"how", c.how}, {"module", c.module}, {"id", nullptr},
                       {"line", c.line}, {"col", c.col}, {"part", ""}});
    }
    paths.push_back(items.back()["module"].get<std::string>());
  }
  const auto ids = ids_of(db, paths);
  // Ids are filled in afterwards, so one index lookup serves the whole page; until then each item
  // holds a null.
  for (auto& item : items) item["id"] = id_or_null(ids, item["module"].get<std::string>());
  out["offset"] = offset;
  out["next"] = next_of(offset, items.size(), total);
  out["items"] = std::move(items);
  return out;
}

namespace {

// The code points of a line.
std::vector<text::CodePoint> code_points_of(std::string_view line) {
  // Columns count code points while the source is UTF-8, where a Cyrillic letter takes two bytes;
  // indexing this list by column stays right for both alphabets.
  std::vector<text::CodePoint> out;
  for (size_t i = 0; i < line.size();) out.push_back(bsl::next_char(line, i));
  return out;
}

// Past the name characters from column index `i` (0-based).
size_t skip_name(const std::vector<text::CodePoint>& cps, size_t i) {
  while (i < cps.size() && bsl::is_name_char(cps[i])) ++i;
  return i;
}
// Takes spaces and tabs only, and returns `i` unchanged when there are none.
size_t skip_blanks(const std::vector<text::CodePoint>& cps, size_t i) {
  while (i < cps.size() && (cps[i] == ' ' || cps[i] == '\t')) ++i;
  return i;
}

}  // namespace

OrderedJson query_at(const Databases& db, int64_t module_id, int64_t line, int64_t col) {
  std::optional<indexer::Module> module;
  {
    auto index = connect(db, DbFile::index);
    module = indexer::module_by_id(*index, module_id);
  }
  // The null pointer becomes a JSON null, the answer for "nothing here" throughout this function.
  if (!module || line < 1) return nullptr;
  std::vector<dependencies::QueryReference> rows;
  {
    auto map = connect(db, DbFile::dependencies);
    rows = dependencies::module_query_references(*map, module->path);
  }
  // The map is read per module, so the other lines' references are dropped here, before the source
  // text is walked.
  std::erase_if(rows, [&](const auto& r) { return r.line != line; });
  if (rows.empty()) return nullptr;
  // The text of the line.
  std::string_view src = module->source;
  size_t begin = 0;
  for (int64_t n = 1; n < line; ++n) {
    const size_t lf = src.find('\n', begin);
    // The reference map and the module text come from different databases; a line that the text
    // does not reach gives null.
    if (lf == std::string_view::npos) return nullptr;
    begin = lf + 1;
  }
  const size_t lf = src.find('\n', begin);
  const auto cps = code_points_of(src.substr(begin, lf == std::string_view::npos ? std::string_view::npos : lf - begin));
  // From a 1-based column to an index; a column below 1 is taken as the first.
  const size_t at = static_cast<size_t>(std::max<int64_t>(col, 1) - 1);
  for (const auto& r : rows) {
    const size_t start = static_cast<size_t>(r.col - 1);
    // Skips a reference placed beyond the line's text. A stored column of 0 would wrap to a huge
    // unsigned index and is caught here as well.
    if (start >= cps.size()) continue;
    size_t from = start, to = skip_name(cps, start);
    if (r.field.empty()) {
      // Тип . Имя [. Часть]
      size_t k = skip_blanks(cps, to);
      // For "Справочник.Пользователи" at column 1, `to` is 10 after the type word and 23 after the
      // name, so the answer spans col 1 to end_col 24. Blanks are allowed around this dot, but not
      // around the one before a part.
      if (k < cps.size() && cps[k] == '.') to = skip_name(cps, skip_blanks(cps, k + 1));
      if (!r.part.empty() && to < cps.size() && cps[to] == '.') to = skip_name(cps, to + 1);
    } else if (start >= 2 && cps[start - 1] == '.') {
      // Алиас . Поле: the alias counts too.
      from = start - 1;
      while (from > 0 && bsl::is_name_char(cps[from - 1])) --from;
    }
    // The span is half-open: the position just after the last character is outside, and end_col is
    // likewise one past the end. For "П.Наименование" with the alias in column 3, the span is 3 to
    // 17.
    if (at < from || at >= to) continue;
    // The map stores the collection word, spelled as in the vocabulary, so here an exact
    // comparison is enough.
    const auto* k = [&]() -> const vocabulary::ObjectKind* {
      for (const auto& kind : vocabulary::OBJECT_KINDS)
        if (kind.collection == r.kind) return &kind;
      return nullptr;
    }();
    if (!k) return nullptr;
    // The last three members start as null so that the answer has the same shape for a table, for
    // a field and without metadata.
    OrderedJson out{{"what", r.field.empty() ? "table" : "field"},
                    {"category", std::string(k->folder)},
                    {"name", r.object_name},
                    {"part", r.part},
                    {"field", r.field},
                    {"table", checks::query_table_name(r.kind, r.object_name, r.part)},
                    {"line", line},
                    {"col", static_cast<int64_t>(from) + 1},
                    {"end_col", static_cast<int64_t>(to) + 1},
                    {"role", nullptr},
                    {"types", nullptr},
                    {"synonym", nullptr}};
    if (!r.field.empty() && metadata_built(db)) {
      auto meta = connect(db, DbFile::metadata);
      if (const auto fields = metadata::object_fields(*meta, k->folder, r.object_name)) {
        // Takes the metadata's spelling of the name; "table" above keeps the one from the
        // reference.
        out["name"] = fields->name;
        const std::string folded = text::fold_case(r.field);
        std::string part = text::fold_case(r.part);
        // The fields of a virtual table are the register's own.
        const bool tabular = std::any_of(fields->rows.begin(), fields->rows.end(), [&](const auto& row) {
          return row.role == "ТабличнаяЧасть" && text::fold_case(row.name) == part;
        });
        // An empty part selects the rows without an owner, the object's own fields. A tabular
        // section's name stays, so that a field of the same name in the object itself is not taken
        // instead.
        if (!tabular) part.clear();
        bool found = false;
        for (const auto& row : fields->rows) {
          // A field of the object's own table, or of the tabular section named as the part.
          if (text::fold_case(row.name) != folded || text::fold_case(row.owner) != part) continue;
          out["role"] = row.role;
          out["types"] = row.types;
          out["synonym"] = row.synonym;
          found = true;
          break;
        }
        // Standard fields may have no row of their own; then only the role is known, and types and
        // synonym remain null.
        if (!found && checks::is_standard_field(k->folder, r.field, tabular)) out["role"] = "СтандартныйРеквизит";
      }
    }
    return out;
  }
  return nullptr;
}

}  // namespace korvalis::explore
