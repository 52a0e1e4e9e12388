/*
 * Reads what the index holds about extensions and shapes it into JSON and short notes for display.
 * Functions that take Databases open their own connection to the index, while module_interceptions
 * works on one the caller already has. The functions that query the extension tables first ask
 * has_extensions and return an empty result when it says no. Interceptions flow through one query,
 * in module_interceptions, whose InterceptionRef records are then rendered as a sentence or as
 * JSON. wrapper_view goes further than the tables: it parses the stored sources of two modules
 * again and compares two methods.
 */
#include "explore/extensions.h"

#include "bsl/reader.h"
#include "indexer/extensions.h"
#include "indexer/read.h"
#include "metadata/reader.h"

namespace korvalis::explore {

using json::OrderedJson;

namespace {

// SQLite refuses to prepare a statement that names a missing table, so this check has to come
// before the other queries. Only `extensions` is looked for; the tables for objects, modules and
// interceptions are taken to exist along with it.
bool has_extensions(sqlite::Db& index) {
  auto q = index.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'extensions'");
  return q.step();
}

struct Purpose {
  std::string_view purpose;
  std::string_view label;
};
constexpr Purpose PURPOSES[] = {
    {"Patch", "Исправление"},
    {"Customization", "Адаптация"},
    {"AddOn", "Дополнение"},
};

// The method declared at `line` of a text, from its keyword's line to its end.
std::optional<std::pair<std::string, std::string>> method_named_at(const std::string& source, int64_t line) {
  // The source is parsed anew on each call. Only the declaration line matches, so a line inside a
  // method's body finds nothing.
  const bsl::Module module = bsl::read(source);
  for (const bsl::Method& m : module.methods)
    if (m.line == line) return std::pair(m.name, indexer::method_text(source, m));
  return std::nullopt;
}

}  // namespace

std::string purpose_label(std::string_view purpose) {
  for (const auto& p : PURPOSES)
    if (p.purpose == purpose) return std::string(p.label);
  // A purpose outside the table, or one in another letter case, comes back as it is, so the reader
  // still sees the stored value.
  return std::string(purpose);
}

OrderedJson extensions_list(const Databases& db) {
  OrderedJson out = OrderedJson::array();
  auto index = connect(db, DbFile::index);
  if (!has_extensions(*index)) return out;
  auto q = index->prepare("SELECT id, name, synonym, purpose, name_prefix, version FROM extensions ORDER BY name, id");
  // This statement and the next are prepared once and bound again for each row of the loops below,
  // which saves preparing them per extension and per object.
  auto objects = index->prepare(
      "SELECT category, object_name, adopted FROM extension_objects WHERE extension_id = ? ORDER BY category, object_name");
  auto modules = index->prepare(
      "SELECT x.module_id, m.path FROM extension_modules x JOIN modules m ON m.id = x.module_id "
      "WHERE x.extension_id = ? AND x.category = ? AND x.object_name = ? ORDER BY m.path");
  while (q.step()) {
    const int64_t id = q.integer(0);
    OrderedJson list = OrderedJson::array();
    // SQLite does not accept new bindings on a statement that has been stepped until it is reset,
    // so the reset must stay ahead of the bind. The same holds for `modules` below.
    objects.reset();
    objects.bind(1, id);
    while (objects.step()) {
      const std::string category = objects.text(0), name = objects.text(1);
      OrderedJson found = OrderedJson::array();
      modules.reset();
      modules.bind_all(id, category, name);
      while (modules.step()) found.push_back({{"id", modules.integer(0)}, {"path", modules.text(1)}});
      list.push_back({{"category", category},
                      {"kind", metadata::kind_of(category)},
                      {"name", name},
                      {"adopted", objects.integer(2) != 0},
                      {"modules", std::move(found)}});
    }
    out.push_back({{"id", id},
                   {"name", q.text(1)},
                   {"synonym", q.text(2)},
                   {"purpose", q.text(3)},
                   {"purpose_label", purpose_label(q.text(3))},
                   {"name_prefix", q.text(4)},
                   {"version", q.text(5)},
                   {"objects", std::move(list)}});
  }
  return out;
}

OrderedJson adopting_extensions(const Databases& db, std::string_view category, std::string_view name) {
  OrderedJson out = OrderedJson::array();
  auto index = connect(db, DbFile::index);
  if (!has_extensions(*index)) return out;
  // Rows with adopted = 0 are left out: the extension has such an object without adopting it from
  // the base. Category and name are compared exactly, so callers pass the stored spelling.
  auto q = index->prepare(
      "SELECT e.id, e.name, e.purpose FROM extension_objects o JOIN extensions e ON e.id = o.extension_id "
      "WHERE o.category = ? AND o.object_name = ? AND o.adopted = 1 ORDER BY e.name, e.id");
  q.bind(1, category).bind(2, name);
  while (q.step())
    out.push_back({{"id", q.integer(0)}, {"name", q.text(1)}, {"purpose_label", purpose_label(q.text(2))}});
  return out;
}

std::map<int64_t, std::vector<InterceptionRef>> module_interceptions(sqlite::Db& index, int64_t module_id) {
  std::map<int64_t, std::vector<InterceptionRef>> out;
  if (!has_extensions(index)) return out;
  // An interception without a base_line has no method line to be filed under, so it is left out.
  // The sort by path and line carries over into each vector, which keeps the order of notes and
  // JSON stable between calls.
  auto q = index.prepare(
      "SELECT i.base_line, e.name, i.kind, i.module_id, m.path, i.name, i.line FROM interceptions i "
      "JOIN modules m ON m.id = i.module_id JOIN extension_modules x ON x.module_id = i.module_id "
      "JOIN extensions e ON e.id = x.extension_id WHERE i.base_module = ? AND i.base_line IS NOT NULL "
      "ORDER BY i.base_line, m.path, i.line");
  q.bind(1, module_id);
  while (q.step()) {
    const std::string kind = q.text(2);
    out[q.integer(0)].push_back({q.text(1), kind, std::string(indexer::interception_label(kind)), q.integer(3),
                                 q.text(4), q.text(5), q.integer(6)});
  }
  return out;
}

// Meant for a list with at least one entry; an empty one would give the bare opening phrase. hover
// calls it only for a line found in the map.
std::string interception_note(const std::vector<InterceptionRef>& found) {
  std::string out = found.size() > 1 ? "перехвачен в расширениях " : "перехвачен в расширении ";
  for (size_t i = 0; i < found.size(); ++i) {
    if (i) out += "; ";
    out += found[i].extension + ": " + found[i].label;
  }
  return out;
}

OrderedJson interceptions_json(const std::vector<InterceptionRef>& found) {
  OrderedJson out = OrderedJson::array();
  for (const auto& i : found)
    out.push_back({{"extension", i.extension},
                   {"kind", i.kind},
                   {"label", i.label},
                   {"module_id", i.module_id},
                   {"path", i.path},
                   {"name", i.name},
                   {"line", i.line},
                   {"text", "Расширение " + i.extension + ": " + i.label}});
  return out;
}

OrderedJson method_interceptions(const Databases& db, int64_t module_id, int64_t line) {
  auto index = connect(db, DbFile::index);
  // The whole module's interceptions are loaded and one line is picked. It must be the declaration
  // line; any other line gives an empty array, not an error.
  const auto all = module_interceptions(*index, module_id);
  const auto it = all.find(line);
  return interceptions_json(it == all.end() ? std::vector<InterceptionRef>{} : it->second);
}

std::optional<OrderedJson> wrapper_view(const Databases& db, int64_t module_id, int64_t line) {
  auto index = connect(db, DbFile::index);
  if (!has_extensions(*index)) return std::nullopt;
  auto q = index->prepare(
      "SELECT base_module, base_line FROM interceptions WHERE module_id = ? AND line = ? AND "
      "kind = 'change_and_validate' AND base_line IS NOT NULL LIMIT 1");
  q.bind_all(module_id, line);
  if (!q.step()) return std::nullopt;
  const auto wrapper_module = indexer::module_by_id(*index, module_id);
  // The statement stays on its row while the modules are loaded, because its base_line column is
  // read again further down. Resetting it here would lose that value.
  const auto base_module = indexer::module_by_id(*index, q.integer(0));
  if (!wrapper_module || !base_module) return std::nullopt;
  const auto wrapper = method_named_at(wrapper_module->source, line);
  const auto base = method_named_at(base_module->source, q.integer(1));
  // The line numbers come from the index and the methods from parsing the text, so both
  // declarations must really stand where the index says, or there is no view.
  if (!wrapper || !base) return std::nullopt;
  OrderedJson blocks = OrderedJson::array();
  for (const auto& b : indexer::change_blocks(wrapper->second))
    blocks.push_back({{"kind", b.kind}, {"from", b.from}, {"to", b.to}});
  // The flag is true for the wrapper alone, whose changes are left out of the comparison. Edits
  // inside its marked blocks therefore keep `same` true, while a difference elsewhere makes it
  // false.
  const bool same = indexer::comparable_text(base->second, false) == indexer::comparable_text(wrapper->second, true);
  return OrderedJson{{"base",
                      {{"module_id", base_module->id},
                       {"path", base_module->path},
                       {"name", base->first},
                       {"line", q.integer(1)},
                       {"text", base->second}}},
                     {"wrapper",
                      {{"module_id", wrapper_module->id},
                       {"path", wrapper_module->path},
                       {"name", wrapper->first},
                       {"line", line},
                       {"text", wrapper->second},
                       {"blocks", std::move(blocks)}}},
                     {"same", same}};
}

OrderedJson extension_findings(const Databases& db) {
  OrderedJson out = OrderedJson::array();
  auto index = connect(db, DbFile::index);
  if (!has_extensions(*index)) return out;
  // The findings keep the order in which the indexer returns them.
  for (const auto& f : indexer::interception_findings(*index))
    out.push_back({{"rule", f.rule},
                   {"severity", f.severity},
                   {"path", f.path},
                   {"line", f.line},
                   {"col", f.col},
                   {"message", f.message}});
  return out;
}

}  // namespace korvalis::explore
