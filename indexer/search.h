#pragma once
// The search of the code index (index.sqlite3): which modules hold a text,
// ranked, with the line shown for each; and the passes the question context
// makes over the same names and texts. Lookups by id, path or object are in
// read.h; the schema in code_index.h.
//
//   search_modules("УдалитьОбъект", 60)
//     rank 0  modules whose object name holds it      a name pass
//     rank 1  modules whose path holds it             a name pass
//     rank 2  modules declaring a name that holds it  a name pass
//     rank 3  modules whose text holds it             the text pass
//     each module once, at its best rank, with the line that holds it
//
//   search              what it answers
//   search_modules      the four passes joined and ranked, a page of them
//   text_matches        the text pass alone: ids of modules whose text holds a variant
//   name_passes         the question context's name and declaration passes
//   line_text           one line of a text, as a hit shows it
//
// The stages, each in a file of its own:
//   names   search.cpp       one source of the names' rows, chosen once per search
//   text    text_search.cpp  the trigram index's candidates checked, or a scan
//   merge   search.cpp       the rows of the passes in rank order, each module once
//   lines   excerpt.cpp      the line shown for each hit of the page
//
// Limits are arguments; texts reach SQL only as bound parameters; text
// arguments are expected as valid UTF-8 (the callers clean request texts).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/pool.h"
#include "base/read_pool.h"
#include "base/sqlite.h"
#include "indexer/match.h"
#include "indexer/search_names.h"

namespace korvalis::indexer {

// One module found by search_modules.
//   rank  0: object name holds the query, 1: path, 2: a declaration's name,
//         3: the text
//   line  the first declaration holding it (rank 2) or the first line of the
//         text holding it, case folded; 0 when neither
struct SearchHit {
  int64_t id = 0;
  std::string path;
  std::optional<std::string> category;
  std::optional<std::string> object_name;
  int64_t lines = 0;
  int rank = 0;
  int64_t line = 0;
  std::string excerpt;  // that line, stripped, 160 code points; empty when line is 0
  bool operator==(const SearchHit&) const = default;
};

// The text pass: ids of the modules whose text contains one of `variants`
// (ASCII letters without case, every other byte exactly: what
// "source LIKE '%v%' ESCAPE '\'" answers), in id order, at most `limit`.
// Reads on connections of its own to the file of `index`, in parallel parts
// on large tables, so it may run beside other reads of `index`.
//
// Where the file has a complete trigram index (trigrams.h) and every
// variant has three code points, only the modules it names are read, and of
// a large text only the segments it names; the rows are the same.
//
// The parts' threads come from `start`. When it throws (the process has
// reached its limit of tasks, std::system_error), the threads already
// started are joined and the parts left are scanned on the calling thread:
// the rows are the same, only later.
using ThreadStart = std::function<std::thread(std::function<void()>)>;
// std::thread over `work`.
std::thread start_thread(std::function<void()> work);
std::vector<int64_t> text_matches(sqlite::Db& index, const std::vector<std::string>& variants, int64_t limit,
                                  const ThreadStart& start = start_thread);
// The same with the parts run by `pool`, shared with other callers, or all on
// the calling thread when it is null.
std::vector<int64_t> text_matches(sqlite::Db& index, const std::vector<std::string>& variants, int64_t limit,
                                  parallel::Pool* pool);

// The search: modules whose object name (rank 0, at most `limit` rows),
// path (1, 2 × limit rows), declaration name (2, 2 × limit rows) hold
// `query` case folded, then those whose text holds one of its case variants
// (3, as many as the page still lacks, the modules found already left out
// of the reading); each module once, at its best rank, at most `limit`.
// A hit's line of a large text is read from the piece around it only.
// `query` is expected trimmed; an empty one finds nothing. The text pass
// runs only when the other three leave room.
std::vector<SearchHit> search_modules(sqlite::Db& index, std::string_view query, int64_t limit);

// How far search_modules goes and what counts as a hit: `offset` hits of
// the ranking skipped first; with `term` options set, every pass keeps only
// the rows whose object name, path, declaration name or text holds the term
// as they say (match.h), its passes reading on until the ranking is full
// (the text pass's candidates CHECKED_ROWS × (offset + page) at first, then
// twice as many each time), and the line is the first that holds it so:
// every page is a slice of the one ranking a scan with the same rule gives. The text pass's parts
// run on `scans` (see text_matches).
struct SearchOptions {
  int64_t offset = 0;
  TermOptions term;
  parallel::Pool* scans = nullptr;
  // The file's names held in memory, for the passes over names; none: they
  // read the tables.
  const SearchNames* names = nullptr;
  // Connections to the same file kept by a server, for the parallel parts
  // of the text pass and the excerpts; none: they are opened for the search.
  sqlite::ReadPool* readers = nullptr;
  // Modules left out of every pass, ascending (the search's scope: the
  // installed extensions' modules, or the configuration's).
  std::vector<int64_t> excluded;
};
inline constexpr int64_t CHECKED_ROWS = 8;
std::vector<SearchHit> search_modules(sqlite::Db& index, std::string_view query, int64_t page,
                                      const SearchOptions& options);

// Line `line` (1-based, LF-separated) of `s`, stripped and cut to `width`;
// empty when there is no such line.
std::string line_text(std::string_view s, int64_t line, size_t width = 160);

// The rows of the name pass (object name or path holds the term) and of the
// declaration pass (a procedure or function name holds it) of every term,
// case folded, each term taking the first rows in table order (`name_rows`
// and `symbol_rows`), as a query per term with a LIMIT would; found in one
// scan of each table.
struct NameHit {
  int64_t id;
  bool object_match;  // the object name holds the term, not only the path
  bool operator==(const NameHit&) const = default;
};
struct Passes {
  std::vector<std::vector<NameHit>> names;
  std::vector<std::vector<int64_t>> symbols;
};
Passes name_passes(sqlite::Db& index, const std::vector<std::string>& terms, size_t name_rows,
                   size_t symbol_rows);

}  // namespace korvalis::indexer
