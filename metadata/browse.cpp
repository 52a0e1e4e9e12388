/*
 * Answers the tree and object queries with prepared statements over the caller's connection,
 * mapping each row straight to a result. The lookup by name only resolves an id and hands over to
 * the lookup by id, so both build their result in one place. The subsystem tree is assembled in
 * memory from flat rows. Tables that a database may lack are probed before they are queried.
 */
#include "metadata/browse.h"

#include <map>

#include "base/sqlite.h"
#include "base/text.h"
#include "metadata/store.h"

namespace korvalis::metadata {

namespace {

using OJ = json::OrderedJson;

// SQLite refuses to prepare a statement that names a missing table, so callers ask here first.
bool has_table(sqlite::Db& db, const char* table) {
  auto q = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  q.bind(1, std::string_view(table));
  return q.step();
}

}  // namespace

std::vector<CategoryObjects> category_objects(sqlite::Db& db) {
  auto q = db.prepare("SELECT category, COUNT(*) FROM objects GROUP BY category ORDER BY category");
  std::vector<CategoryObjects> out;
  while (q.step()) out.push_back({q.text(0), q.integer(1)});
  return out;
}

std::vector<ObjectEntry> category_entries(sqlite::Db& db, std::string_view category) {
  auto q = db.prepare("SELECT name, synonym FROM objects WHERE category = ? ORDER BY name, id");
  q.bind(1, category);
  std::vector<ObjectEntry> out;
  while (q.step()) out.push_back({q.text(0), q.text(1)});
  return out;
}

std::optional<ObjectFields> object_fields(sqlite::Db& db, std::string_view category, std::string_view name) {
  // ufold and text::fold_case must fold alike, or names would stop matching. When several names
  // differ only in case, the lowest id wins.
  auto o = db.prepare("SELECT id FROM objects WHERE category = ? AND ufold(name) = ? ORDER BY id LIMIT 1");
  o.bind(1, category).bind(2, text::fold_case(name));
  if (!o.step()) return std::nullopt;
  return object_fields(db, o.integer(0));
}

std::optional<ObjectFields> object_fields(sqlite::Db& db, int64_t object_id) {
  auto o = db.prepare("SELECT id, category, kind, name, props FROM objects WHERE id = ?");
  o.bind(1, object_id);
  if (!o.step()) return std::nullopt;
  ObjectFields out{o.text(1), o.text(2), o.text(3), {}, {}};
  // Parsing without exceptions turns malformed text into a value that is not an object, which
  // leaves the standard list empty.
  const OJ props = OJ::parse(o.text(4), nullptr, false);
  if (props.is_object())
    if (auto it = props.find("Стандартные"); it != props.end() && it->is_array())
      for (const auto& v : *it)
        if (v.is_string()) out.standard.push_back(v.get<std::string>());
  auto rows = db.prepare("SELECT owner, role, name, synonym, types FROM attrs WHERE object_id = ? ORDER BY pos");
  rows.bind(1, o.integer(0));
  while (rows.step()) out.rows.push_back({rows.text(0), rows.text(1), rows.text(2), rows.text(3), rows.text(4)});
  return out;
}

OJ subsystem_tree(sqlite::Db& db) {
  OJ top = OJ::array();
  if (!has_table(db, "subsystems")) return top;
  // Ids grow depth first, so a parent is always read before its children.
  std::map<int64_t, OJ> nodes;
  std::vector<std::pair<int64_t, int64_t>> order;  // (id, parent)
  auto q = db.prepare("SELECT id, parent_id, name, synonym FROM subsystems ORDER BY id");
  while (q.step()) {
    nodes[q.integer(0)] = OJ{{"name", q.text(2)}, {"synonym", q.text(3)}, {"objects", OJ::array()},
                             {"subsystems", OJ::array()}};
    order.emplace_back(q.integer(0), q.integer(1));
  }
  auto items = db.prepare("SELECT subsystem_id, category, name FROM subsystem_content ORDER BY subsystem_id, pos");
  while (items.step()) {
    auto it = nodes.find(items.integer(0));
    // Content whose subsystem id is not stored is skipped.
    if (it != nodes.end()) it->second["objects"].push_back(OJ{{"category", items.text(1)}, {"name", items.text(2)}});
  }
  // Children are moved into their parents from the last id back, so each
  // node is complete when it moves.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (it->second == 0) continue;
    auto parent = nodes.find(it->second);
    // A node whose parent is not stored is left out together with its subtree, because only parent
    // 0 leads to the top list.
    if (parent == nodes.end()) continue;
    auto& list = parent->second["subsystems"];
    // The backward walk needs insertion at the front: of children 3 and 5, 5 goes in first and 3
    // before it, giving [3, 5].
    list.insert(list.begin(), std::move(nodes[it->first]));
  }
  for (const auto& [id, parent] : order)
    if (parent == 0) top.push_back(std::move(nodes[id]));
  return top;
}

std::string stored_script_variant(const fs::path& path) {
  sqlite::Db db = connect(path);
  if (!has_table(db, "configuration")) return {};
  auto q = db.prepare("SELECT value FROM configuration WHERE key = 'script_variant'");
  return q.step() ? q.text(0) : std::string();
}

}  // namespace korvalis::metadata
