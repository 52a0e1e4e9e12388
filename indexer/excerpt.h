#pragma once
// The excerpt stage of the search (search.h): the line shown for a hit and
// its number, read from the stored text.
//
//   hit of a declaration on line 120       ->  line 120 as it stands
//   any other hit, query "запрос"          ->  the first line holding it,
//                                              case folded: "Запрос = Новый Запрос;"
//   with term options (match.h)            ->  the first line holding the
//                                              term as they say
//
// A line is stripped and cut to 160 code points (line_text). The line of a
// large text is read from the piece between its line marks (trigrams.h),
// not from the whole text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/read_pool.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "indexer/match.h"

namespace korvalis::indexer {

// One read transaction on `db` for as long as it lives, where `db` has
// none open already: the many one-row reads of a search's page (a head, a
// text's pieces) then share one snapshot of the file instead of each
// beginning and ending its own. Ended on every path, so a kept connection
// goes back to its pool without one.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(sqlite::Db& db);
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  sqlite3* db_ = nullptr;  // null: nothing begun here
};

// A line of a stored text and its number, 0 when there is none.
struct Excerpt {
  int64_t line = 0;
  std::string text;
};

// The lines of the hits of one search, read from the file of `index`: far
// into large texts on a connection mapping the file (one of `readers`, or
// one opened for the search), or on `index` itself where the file cannot be
// opened again.
class HitLines {
 public:
  // `term`: the term with the search's options when they are set (the line
  // is then the first holding it so), else null: the first line holding
  // `query` case folded.
  HitLines(sqlite::Db& index, sqlite::ReadPool* readers, std::string_view query, const Term* term);
  HitLines(const HitLines&) = delete;
  HitLines& operator=(const HitLines&) = delete;
  ~HitLines();

  // The line of module `id`: line `declared` where it is above 0 (a
  // declaration's line), else the first that holds the query; nothing when
  // the module has no row.
  std::optional<Excerpt> of(int64_t id, int64_t declared);

 private:
  struct Texts;
  sqlite::Db& index_;
  const Term* term_;
  std::string folded_;
  text::FoldedLines lines_;  // of folded_ (none for a query across lines)
  std::optional<sqlite::Reader> mapped_;
  std::optional<ReadSnapshot> snapshot_;  // of the texts' connection, ended after their statements
  std::unique_ptr<Texts> texts_;
  sqlite::Stmt row_;
};

}  // namespace korvalis::indexer
