#pragma once
// What the last build read, so that the next one rebuilds only what
// changed: a file of the data folder, written once all three databases of
// a rebuild are in place and removed before the first of them is replaced,
// so that it exists only while the databases hold exactly the export it
// lists.
//
//   data/last_build.sqlite3
//     files   (path PRIMARY KEY, size, mtime, hash)   every .bsl and .xml file
//     objects (path PRIMARY KEY)                      every entry two levels
//                                                     down (Catalogs/Валюты,
//                                                     Catalogs/Валюты.xml): the
//                                                     objects of the export
//     meta    (key PRIMARY KEY, value)                "format": BUILD_FORMAT
//
// A file counts as changed when its size or modification time differ and
// then its content's hash (SHA-1) does too.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/listing.h"

namespace korvalis::cli {

namespace fs = std::filesystem;

// What the databases and this file are written in; a file of another
// format makes the next build a full one.
std::string build_format();

struct FileMark {
  int64_t size = 0;
  int64_t mtime = 0;
  std::string hash;
  bool operator==(const FileMark&) const = default;
};

struct BuildState {
  std::string format;
  std::map<fs::path::string_type, FileMark> files;  // by path as the listing writes it
  std::set<fs::path::string_type> objects;
};

inline constexpr const char* BUILD_STATE_FILE = "last_build.sqlite3";

// Nothing when the file is absent or cannot be read.
std::optional<BuildState> load_state(const fs::path& file);
// Written beside and renamed over.
void save_state(const BuildState& state, const fs::path& file);

// The state of the export as listed: each file's size and modification
// time as the listing found them, its hash taken from `previous` where
// those are the same there (and the time known), else read (on several
// threads).
BuildState state_of(const fs::path& source, const listing::Listing& listed, const BuildState* previous);

// What changed from `before` to `after`.
struct Changes {
  std::vector<fs::path::string_type> files;  // .bsl and .xml added, changed or removed
  int64_t modules = 0;                       // of them .bsl
  int64_t xml = 0;                           // of them .xml
  int64_t objects = 0;                       // objects whose XML or folder changed
  bool objects_listed = false;               // an object added or removed
  bool configuration = false;                // Configuration.xml changed
  bool any() const { return !files.empty() || objects_listed; }
};
Changes compare(const BuildState& before, const BuildState& after);

// Whether a path of a state is a module's (a .bsl file).
bool is_module(const fs::path::string_type& relative);

// The number of .bsl files of a state, and of its objects (a folder and
// its XML description count once).
int64_t modules_of(const BuildState& state);
int64_t objects_of(const BuildState& state);

}  // namespace korvalis::cli
