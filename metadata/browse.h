#pragma once
// The configuration as a tree, read from metadata.sqlite3: the categories
// with their object counts, one category's objects, the subsystem tree with
// each subsystem's objects, and the configuration's script variant.
//
//   category_objects(db)           ->  {"Catalogs", 74}, {"Roles", 120}, ...
//   category_entries(db, "Roles")  ->  {"Администратор", "Администратор"}, ...
//   subsystem_tree(db)             ->  [{"name": "Администрирование", "synonym": ...,
//                                        "objects": [{"category": "Catalogs", "name": "Пользователи"}],
//                                        "subsystems": [...]}]
//
// The listings read through the caller's connection; the script variant
// opens its own read-only one (connect) and closes it. A database written
// before the subsystem and configuration tables existed answers as one
// without subsystems and without a script variant.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/sqlite.h"

namespace korvalis::metadata {

namespace fs = std::filesystem;

struct CategoryObjects {
  std::string category;
  int64_t objects = 0;
  bool operator==(const CategoryObjects&) const = default;
};

// Every category with its number of objects, by category name.
std::vector<CategoryObjects> category_objects(sqlite::Db& db);

struct ObjectEntry {
  std::string name, synonym;
  bool operator==(const ObjectEntry&) const = default;
};

// Every object of `category` (compared exactly), by name.
std::vector<ObjectEntry> category_entries(sqlite::Db& db, std::string_view category);

// The subsystems, nested, each with its content in the stored order:
// [{"name", "synonym", "objects": [{"category", "name"}], "subsystems": [...]}].
json::OrderedJson subsystem_tree(sqlite::Db& db);

// A row of an object's attributes, dimensions, resources, tabular sections
// and their attributes, as stored (owner: the tabular section of a section's
// attribute, else "").
struct FieldRow {
  std::string owner, role, name, synonym, types;
  bool operator==(const FieldRow&) const = default;
};

// One object with its rows in stored order, the object found by its
// category and its name under case folding (a query may write
// "справочник.пользователи").
struct ObjectFields {
  std::string category, kind, name;
  std::vector<FieldRow> rows;
  std::vector<std::string> standard;  // the card's standard attributes
  bool operator==(const ObjectFields&) const = default;
};
std::optional<ObjectFields> object_fields(sqlite::Db& db, std::string_view category, std::string_view name);
// The same of the object with this id (objects.id).
std::optional<ObjectFields> object_fields(sqlite::Db& db, int64_t object_id);

// The stored script variant ("Russian", "English"), or empty.
std::string stored_script_variant(const fs::path& db);

}  // namespace korvalis::metadata
