#pragma once
// Small exports and installations built on the fly in a temporary folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"

namespace korvalis::testing {

namespace fs = std::filesystem;

// Writes bytes to root/relative, creating the folders on the way.
void write(const fs::path& root, const fs::path& relative, std::string_view bytes);

// The demo export of the repository.
fs::path demo_export();

// The real configuration export unpacked once per test run, or nothing when
// the corpus is not beside the project.
std::optional<fs::path> corpus_export();

}  // namespace korvalis::testing
