#pragma once
// Small exports and installations built on the fly in a temporary folder.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/sqlite.h"

namespace korvalis::testing {

namespace fs = std::filesystem;

// Writes bytes to root/relative, creating the folders on the way. A
// relative path given as text is UTF-8 (on Windows a narrow path would be
// read in the ANSI code page).
void write(const fs::path& root, const fs::path& relative, std::string_view bytes);
void write(const fs::path& root, const char* relative, std::string_view bytes);
void write(const fs::path& root, const std::string& relative, std::string_view bytes);

// The demo export of the repository.
fs::path demo_export();
// The demo's installed extensions, one folder each (examples/demo_extensions).
fs::path demo_extensions();

// The real configuration export unpacked once per test run, or nothing when
// the corpus is not beside the project.
std::optional<fs::path> corpus_export();

// Path parts joined with the system's separator, as the indexes store paths.
std::string native_path(std::initializer_list<const char*> parts);

// Every row of a query, each column as text.
using Rows = std::vector<std::vector<std::string>>;
Rows rows(sqlite::Db& db, const std::string& sql);
// The same through a read-only connection of its own.
Rows rows(const fs::path& db, const std::string& sql);

// One gzip member inflated; throws when `bytes` are not exactly one.
std::string gunzip(std::string_view bytes);

}  // namespace korvalis::testing
