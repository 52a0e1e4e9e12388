#pragma once
// A small studio installation: an export indexed into data/index.sqlite3
// and a reference map data/dependencies.sqlite3 written through SQL in the
// reference map's own schema (refs(module, line, kind, object_name) with
// its two indexes).

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "studio/queries.h"

namespace korvalis::testing {

namespace fs = std::filesystem;

struct Ref {
  std::string module;
  int line;
  std::string kind;
  std::string object_name;
};

// Creates a reference map holding exactly `refs`.
void write_dependencies(const fs::path& db, const std::vector<Ref>& refs);

// The module path as the index stores it: "Catalogs/Товары/Ext/ObjectModule.bsl"
// with the system's separator.
std::string module_path(std::string_view slashed);

// installation/settings.json, installation/app, installation/data with both
// databases built from the export below, and installation/src.
struct StudioFixture {
  files::TempDir dir;
  fs::path root = dir.path() / "inst";
  fs::path data = root / "data";
  fs::path src = root / "src";
  studio::Databases db{data / "index.sqlite3", data / "dependencies.sqlite3"};

  StudioFixture();
};

}  // namespace korvalis::testing
