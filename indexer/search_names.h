#pragma once
// The folded names of one index file held in memory for the search: its
// passes over object names, paths and declarations become scans of a few
// megabytes instead of statements that read those tables from the file on
// every request. The answers are those of the passes over the tables
// (module_names, symbol_names and symbols; see folded_names.h):
//
//   modules_holding("контраг", 60, 120)
//     -> the first 60 modules in path order whose folded object name holds
//        "контраг", and the first 120 whose folded path does, read in the
//        same walk (it stops where the first list is full)
//   declaring("удалитьобъект", 120)
//     -> (module, first line) of the first 120 modules in path order with
//        a declaration whose folded name holds it
//
// A server keeps one per generation of the file (explore/databases.h), read
// at its first search: a file a rebuild swapped in gets a new generation.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/sqlite.h"

namespace korvalis::indexer {

class SearchNames {
 public:
  // Nothing when the file has no folded names (built before them).
  static std::optional<SearchNames> load(sqlite::Db& index);

  struct ModuleRows {
    std::vector<int64_t> by_object;
    std::vector<int64_t> by_path;
  };
  // `folded` is folded as the names are (text::fold_case).
  ModuleRows modules_holding(std::string_view folded, int64_t limit, int64_t rows) const;
  std::vector<std::pair<int64_t, int64_t>> declaring(std::string_view folded, int64_t rows) const;

  size_t bytes() const;

 private:
  // Names joined by NUL, the i-th from at[i] to at[i + 1] - 1, with the
  // names holding each three bytes that follow each other in a name:
  //
  //   names "ааб", "бв"  ->  D0 B0 D0: {0}   B0 D0 B0: {0}   D0 B1 00 ... none:
  //                          a NUL is no name's byte
  //
  // A needle of three bytes or more is in a name only where every three
  // bytes of it are, so only the names in all of its lists are looked at
  // (by bytes, not code points: a name's bytes are matched as bytes, valid
  // UTF-8 or not).
  struct Joined {
    std::string text;
    std::vector<uint32_t> at{0};
    std::vector<uint32_t> gram_keys;    // ascending, each once: the three bytes as b0 << 16 | b1 << 8 | b2
    std::vector<uint32_t> gram_starts;  // beside each key: its names from gram_starts[k] to gram_starts[k + 1]
    std::vector<uint32_t> gram_names;   // ascending within each key
    void add(std::string_view s);
    // Fills the gram lists once every name is added.
    void index_grams();
    size_t size() const { return at.size() - 1; }
    // f(i) for each of the first `names` names holding `needle`,
    // ascending, each once, until f answers false.
    template <class F>
    void each_holding(std::string_view needle, size_t names, F f) const;
  };

  std::vector<int64_t> module_ids;   // in path order: a module's rank is its place here
  std::vector<bool> object_null;     // by rank: no object name, which nothing matches
  Joined objects, paths;             // by rank
  Joined symbol_folds;               // each distinct declaration name once
  std::vector<uint32_t> symbols_at;  // by name: its declarations from symbols_at[k] to symbols_at[k + 1]
  std::vector<uint32_t> symbol_rank, symbol_line;
};

}  // namespace korvalis::indexer
