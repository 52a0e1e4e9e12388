#include "indexer/excerpt.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "base/lines.h"
#include "base/text.h"
#include "indexer/search.h"
#include "indexer/text_search.h"
#include "indexer/trigrams.h"

namespace korvalis::indexer {

namespace {

constexpr size_t EXCERPT_WIDTH = 160;

// 1-based line of the first occurrence of `folded_query` in `source`,
// ignoring case in every script, or 0. Folding keeps line feeds, so the
// lines of the folded text are the lines of the source.
//
// An occurrence without a line feed lies within one line: the text is
// folded once, without a string made for each line, and the query found in
// it (`lines`, text::FoldedLines). A query holding a line feed is looked
// for in the whole folded text.
int64_t first_line(std::string_view source, const std::string& folded_query, const text::FoldedLines& lines) {
  if (folded_query.empty()) return 0;
  if (folded_query.find('\n') != std::string::npos) {
    const std::string folded = text::fold_case(source);
    const size_t at = folded.find(folded_query);
    if (at == std::string::npos) return 0;
    return lines::line_of(folded, at);
  }
  return lines.first_line(source);
}

}  // namespace

// Module texts read by the pieces between their line marks (trigrams.h),
// so that a line of a large text costs the reading of LINE_MARK lines, not
// of the whole text; a text without marks (small, or a file without the
// table) is one piece.
struct HitLines::Texts {
  sqlite::Db& db;
  std::optional<sqlite::Stmt> bounds;

  explicit Texts(sqlite::Db& d) : db(d) {
    auto q = d.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'text_segments'");
    if (q.step()) bounds.emplace(d.prepare("SELECT marks FROM text_segments WHERE module_id = ?"));
  }

  // Where each piece ends and the line it starts on (1-based): the pieces
  // are cut at the line marks.
  struct Pieces {
    std::vector<int64_t> ends, first_lines;
  };
  Pieces pieces(int64_t id, int64_t size) {
    Pieces p{{}, {1}};
    if (bounds) {
      bounds->reset();
      bounds->bind(1, id);
      if (bounds->step()) {
        for (int64_t at : decode_postings(bounds->blob(0))) {  // running sums: the marks
          if (at <= (p.ends.empty() ? 0 : p.ends.back()) || at > size) break;
          p.ends.push_back(at);
          p.first_lines.push_back(p.first_lines.back() + static_cast<int64_t>(LINE_MARK));
        }
      }
    }
    p.ends.push_back(size);
    return p;
  }

  // Line `line` of the text, as line_text gives it.
  Excerpt line(int64_t id, int64_t line) {
    const sqlite::Blob blob = sqlite::Blob::open(db, "modules", "source", id);
    const Pieces p = pieces(id, blob.size());
    size_t j = 0;
    while (j + 1 < p.ends.size() && p.first_lines[j + 1] <= line) ++j;
    std::string piece;
    const int64_t from = j ? p.ends[j - 1] : 0;
    blob.read(from, p.ends[j] - from, piece);
    // Every piece but the last ends with a line feed, so its lines are
    // whole and counted from its first.
    return {line, line_text(piece, line - p.first_lines[j] + 1, EXCERPT_WIDTH)};
  }

  // The first line holding `folded_query` (no line feed in it), as
  // first_line finds it, with its text: the pieces are read from the start
  // until one holds it.
  Excerpt first(int64_t id, const std::string& folded_query, const text::FoldedLines& lines) {
    const sqlite::Blob blob = sqlite::Blob::open(db, "modules", "source", id);
    const Pieces p = pieces(id, blob.size());
    std::string piece;
    for (size_t j = 0; j < p.ends.size(); ++j) {
      const int64_t from = j ? p.ends[j - 1] : 0;
      piece.clear();
      blob.read(from, p.ends[j] - from, piece);
      if (const int64_t at = first_line(piece, folded_query, lines); at > 0)
        return {p.first_lines[j] + at - 1, line_text(piece, at, EXCERPT_WIDTH)};
    }
    return {};
  }
};

HitLines::HitLines(sqlite::Db& index, sqlite::ReadPool* readers, std::string_view query, const Term* term)
    : index_(index),
      term_(term),
      folded_(text::fold_case(query)),
      lines_(folded_.find('\n') == std::string::npos ? folded_ : std::string()),
      row_(index.prepare("SELECT m.source FROM modules m WHERE m.id = ?")) {
  try {
    mapped_.emplace(readers, file_of(index));
  } catch (const DbError&) {
  }
  sqlite::Db& texts = mapped_ ? **mapped_ : index;
  snapshot_.emplace(texts);
  texts_ = std::make_unique<Texts>(texts);
}

ReadSnapshot::ReadSnapshot(sqlite::Db& db) {
  if (!sqlite3_get_autocommit(db.get())) return;  // a transaction of the caller's: read within it
  db.exec("BEGIN");
  db_ = db.get();
}

ReadSnapshot::~ReadSnapshot() {
  // A read transaction ends whatever statements are still open on it.
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

HitLines::~HitLines() = default;

std::optional<Excerpt> HitLines::of(int64_t id, int64_t declared) {
  if (declared > 0) return texts_->line(id, declared);
  // The first line of the term, or of a query across lines, is looked for
  // in the whole text; of any other query by the pieces of the text.
  if (!term_ && folded_.find('\n') == std::string::npos) return texts_->first(id, folded_, lines_);
  row_.reset();
  row_.bind(1, id);
  if (!row_.step()) return std::nullopt;
  const std::string source = row_.text(0);
  Excerpt e;
  e.line = term_ ? term_->first_line(source) : first_line(source, folded_, lines_);
  if (e.line > 0) e.text = line_text(source, e.line, EXCERPT_WIDTH);
  return e;
}

std::string line_text(std::string_view s, int64_t line, size_t width) {
  if (line < 1) return {};
  size_t start = 0;
  for (int64_t k = 1; k < line; ++k) {
    size_t lf = s.find('\n', start);
    if (lf == std::string_view::npos) return {};
    start = lf + 1;
  }
  if (start >= s.size() && line > 1) return {};
  if (s.empty()) return {};
  size_t end = s.find('\n', start);
  std::string_view l = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  return text::cut(text::strip(l), width);
}

}  // namespace korvalis::indexer
