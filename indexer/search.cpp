#include "indexer/search.h"

#include <algorithm>
#include <cassert>
#include <set>
#include <utility>

#include "base/like.h"
#include "base/text.h"
#include "indexer/excerpt.h"
#include "indexer/folded_names.h"
#include "indexer/text_search.h"

namespace korvalis::indexer {

namespace {

// ---- The name passes' sources ----------------------------------------------
//
// The rows of the three name passes (rank 0 object names, 1 paths,
// 2 declarations) come from one of three sources, chosen once per search,
// the cheapest the file and the options allow:
//
//   source         where                           when
//   held_names     SearchNames in memory            no option, a server holds them
//   folded_tables  module_names, symbol_names       no option, the file has them
//   table_scans    modules, symbols, folded per row an option set, or a file built before
//                                                   the folded names
//
// Without an option all three give the same rows: the folded query looked
// for in the folded column is what the LIKE of the folded query on the
// folded name answers. With one, only the tables give the names as written,
// which an option checks.

// Hands a pass's row on: the module and, for a declaration, its first line
// (else 0); false once the ranking wants no more.
using Take = std::function<bool(int64_t id, int64_t line)>;
// A pass: its rows in its order, handed to `take` until it answers false.
using NamePass = std::function<void(const Take& take)>;

struct NameSource {
  NamePass passes[3];  // by rank
};

NamePass each_of(std::vector<int64_t> ids) {
  return [ids = std::move(ids)](const Take& take) {
    for (int64_t id : ids)
      if (!take(id, 0)) return;
  };
}

// The object and path passes of one walk of the held names (it stops where
// the first list is full), read at once; the declarations when asked.
NameSource held_names(const SearchNames& held, std::string folded, int64_t limit, int64_t rows) {
  SearchNames::ModuleRows found = held.modules_holding(folded, limit, rows);
  NamePass declarations = [&held, folded = std::move(folded), rows](const Take& take) {
    for (const auto& [id, line] : held.declaring(folded, rows))
      if (!take(id, line)) return;
  };
  return {{each_of(std::move(found.by_object)), each_of(std::move(found.by_path)), std::move(declarations)}};
}

// The folded object and path passes in one reading of module_names in path
// order, read at once: the first `limit` rows whose object holds the query,
// and the first `rows` whose path does, which is what their two queries
// give. Once the first list is full the object pass alone fills the answer.
NameSource folded_tables(sqlite::Db& index, std::string folded, int64_t limit, int64_t rows) {
  register_contains_any(index.get());
  std::vector<int64_t> by_object, by_path;
  auto st = index.prepare(
      "SELECT module_id, contains_any(object_fold, ?1), contains_any(path_fold, ?1) FROM module_names ORDER BY path");
  st.bind(1, folded);
  while (static_cast<int64_t>(by_object.size()) < limit && st.step()) {
    if (st.integer(1)) by_object.push_back(st.integer(0));
    if (st.integer(2) && static_cast<int64_t>(by_path.size()) < rows) by_path.push_back(st.integer(0));
  }
  NamePass declarations = [&index, folded = std::move(folded), rows](const Take& take) {
    auto q = index.prepare(
        "SELECT s.module_id, MIN(s.line) FROM symbol_names n CROSS JOIN symbols s ON s.name = n.name "
        "JOIN module_names m ON m.module_id = s.module_id WHERE contains_any(n.name_fold, ?) "
        "GROUP BY s.module_id ORDER BY m.path LIMIT ?");
    q.bind(1, folded).bind(2, rows);
    while (q.step())
      if (!take(q.integer(0), q.integer(1))) return;
  };
  return {{each_of(std::move(by_object)), each_of(std::move(by_path)), std::move(declarations)}};
}

// The passes as statements over `modules` and `symbols`, the names folded
// per row. Each statement's third column is what `term` (when set) checks:
// the object name, the path, the declaration's name (one row per
// declaration then, the first that passes giving the line). Rows that
// `term` checks are read without a limit, until the ranking is full: a
// limit before the check would drop the hits past it, and one that grows
// with the offset would give another ranking to every page.
//   "REA", match case, 8 × page rows of "rea" first  ->  the "REA" after them still found
constexpr int64_t UNLIMITED = -1;  // SQLite's LIMIT -1

NameSource table_scans(sqlite::Db& index, std::string_view q, const Term* term, int64_t limit, int64_t rows) {
  struct Pass {
    std::string sql;
    std::vector<std::string> params;
    int64_t rows;
  };
  const sqlite::Condition by_object = sqlite::ci_name("m.object_name", q);
  const sqlite::Condition by_path = sqlite::ci_name("m.path", q);
  const sqlite::Condition by_symbol = sqlite::ci_name("s.name", q);
  const std::string declarations =
      term ? "SELECT m.id, s.line, s.name FROM symbols s JOIN modules m ON m.id = s.module_id WHERE " + by_symbol.sql +
                 " ORDER BY m.path, s.line LIMIT ?"
           : "SELECT m.id, MIN(s.line), '' FROM symbols s JOIN modules m ON m.id = s.module_id WHERE " + by_symbol.sql +
                 " GROUP BY m.id ORDER BY m.path LIMIT ?";
  const Pass passes[] = {
      {"SELECT m.id, 0, m.object_name FROM modules m WHERE " + by_object.sql + " ORDER BY m.path LIMIT ?",
       by_object.params, term ? UNLIMITED : limit},
      {"SELECT m.id, 0, m.path FROM modules m WHERE " + by_path.sql + " ORDER BY m.path LIMIT ?", by_path.params,
       term ? UNLIMITED : rows},
      {declarations, by_symbol.params, term ? UNLIMITED : rows},
  };
  NameSource source;
  for (int rank = 0; rank < 3; ++rank) {
    source.passes[rank] = [&index, term, pass = passes[rank]](const Take& take) {
      auto st = index.prepare(pass.sql);
      sqlite::bind_params(st, pass.params);
      st.bind(static_cast<int>(pass.params.size()) + 1, pass.rows);
      while (st.step()) {
        if (term && !term->in(st.text(2))) continue;
        if (!take(st.integer(0), st.integer(1))) return;
      }
    };
  }
  return source;
}

// `term`: the query with the search's options, when they are set.
NameSource name_source(sqlite::Db& index, std::string_view q, const Term* term, const SearchNames* held, int64_t limit,
                       int64_t rows) {
  if (!term) {
    std::string folded = text::fold_case(text::replace_invalid_utf8(q));
    if (held) return held_names(*held, std::move(folded), limit, rows);
    if (has_folded_names(index)) return folded_tables(index, std::move(folded), limit, rows);
  }
  return table_scans(index, q, term, limit, rows);
}

// ---- The merge by rank ------------------------------------------------------

// A module found, at its best rank.
struct Ranked {
  int64_t id;
  int rank;
  int64_t symbol_line;  // 0: none
};

// The modules found in rank order, each once (at the first rank that found
// it), at most `limit`.
struct Ranking {
  int64_t limit;
  std::vector<Ranked> hits;
  std::set<int64_t> seen;
  const std::vector<int64_t>* excluded = nullptr;  // ascending, left out

  bool full() const { return static_cast<int64_t>(hits.size()) >= limit; }
  // Adds `id` at `rank` unless it is in already or left out; whether there
  // is room for more.
  bool add(int64_t id, int rank, int64_t line) {
    assert(!full());
    if (excluded && std::binary_search(excluded->begin(), excluded->end(), id)) return true;
    if (seen.insert(id).second) hits.push_back({id, rank, line});
    return !full();
  }
};

// Ranks 0 to 2 from `names`, each pass read only while the ranking has room.
void merge_names(const NameSource& names, Ranking& ranking) {
  for (int rank = 0; rank < 3 && !ranking.full(); ++rank)
    names.passes[rank]([&ranking, rank](int64_t id, int64_t line) { return ranking.add(id, rank, line); });
}

// ---- The text pass ----------------------------------------------------------

// Rank 3: the modules whose text holds one of the query's case variants (the
// query itself when case matters), as many as the ranking still lacks.
// Without an option every row of the pass is a hit unless the names found
// it already: the pass leaves those out and fetches only what the page
// still lacks. With one, candidates are fetched and each text is checked
// by `term` until the ranking is full or none is left.
void merge_texts(sqlite::Db& index, std::string_view q, const SearchOptions& options, const Term* term, int64_t rows,
                 Ranking& ranking) {
  const std::vector<std::string> variants =
      options.term.match_case ? std::vector<std::string>{std::string(q)} : sqlite::case_variants(q);
  if (!term) {
    std::vector<int64_t> found(ranking.seen.begin(), ranking.seen.end());
    if (!options.excluded.empty()) {
      found.insert(found.end(), options.excluded.begin(), options.excluded.end());
      std::sort(found.begin(), found.end());
    }
    const int64_t lacking = ranking.limit - static_cast<int64_t>(ranking.hits.size());
    for (int64_t id : text_matches_except(index, variants, lacking, options.scans, found, options.readers))
      if (!ranking.add(id, 3, 0)) return;
    return;
  }
  // The candidates in id order, `rows` of them first, twice as many each
  // time the check leaves the ranking short: each reading's rows begin with
  // the last one's, so only the new ones are checked, and the hits are the
  // same whatever the page and the offset.
  auto row = index.prepare("SELECT m.source FROM modules m WHERE m.id = ?");
  size_t checked = 0;
  for (int64_t want = std::max<int64_t>(rows, 1);; want *= 2) {
    const std::vector<int64_t> candidates = text_matches(index, variants, want, options.scans);
    for (; checked < candidates.size(); ++checked) {
      const int64_t id = candidates[checked];
      if (ranking.seen.contains(id)) continue;
      row.reset();
      row.bind(1, id);
      if (!row.step() || !term->in(row.text(0))) continue;
      if (!ranking.add(id, 3, 0)) return;
    }
    if (static_cast<int64_t>(candidates.size()) < want) return;
  }
}

// ---- The page ---------------------------------------------------------------

// The hits of `ranking` from `skipped` on, with their rows and lines; a
// module whose row has gone meanwhile is left out.
std::vector<SearchHit> page_of(sqlite::Db& index, const Ranking& ranking, size_t skipped, std::string_view q,
                               sqlite::ReadPool* readers, const Term* term) {
  std::vector<SearchHit> out;
  if (ranking.hits.size() <= skipped) return out;
  const ReadSnapshot snapshot(index);
  auto head = index.prepare("SELECT m.id, m.path, m.category, m.object_name, m.lines FROM modules m WHERE m.id = ?");
  HitLines lines(index, readers, q, term);
  for (size_t k = skipped; k < ranking.hits.size(); ++k) {
    const Ranked& h = ranking.hits[k];
    head.reset();
    head.bind(1, h.id);
    if (!head.step()) continue;
    std::optional<Excerpt> e = lines.of(h.id, h.symbol_line);
    if (!e) continue;
    out.push_back({head.integer(0), head.text(1), head.text_or_null(2), head.text_or_null(3), head.integer(4), h.rank,
                   e->line, std::move(e->text)});
  }
  return out;
}

// ---- The question context's passes -----------------------------------------

// The name pass of every term: modules whose object name or path holds it,
// the first `name_rows` of each in table order, in one reading of the
// names (folded at build time where the file has them, else here).
std::vector<std::vector<NameHit>> names_holding(sqlite::Db& index, bool prefolded,
                                                const std::vector<std::string>& folded, size_t name_rows) {
  const size_t n = folded.size();
  std::vector<std::vector<NameHit>> out(n);
  size_t open = n;
  auto modules = index.prepare(prefolded ? "SELECT module_id, object_fold, path_fold FROM module_names ORDER BY module_id"
                                         : "SELECT id, object_name, path FROM modules");
  while (open > 0 && modules.step()) {
    const std::string object = prefolded ? modules.text(1) : text::fold_case(modules.text(1));
    const std::string path = prefolded ? modules.text(2) : text::fold_case(modules.text(2));
    for (size_t t = 0; t < n; ++t) {
      if (out[t].size() >= name_rows) continue;
      const bool in_object = object.find(folded[t]) != std::string::npos;
      if (!in_object && path.find(folded[t]) == std::string::npos) continue;
      out[t].push_back({modules.integer(0), in_object});
      if (out[t].size() == name_rows) --open;
    }
  }
  return out;
}

// The declaration pass of every term: modules declaring a name that holds
// it, each once, the first `symbol_rows` in table order, in one reading of
// the declarations.
std::vector<std::vector<int64_t>> declaring(sqlite::Db& index, bool prefolded, const std::vector<std::string>& folded,
                                            size_t symbol_rows) {
  const size_t n = folded.size();
  std::vector<std::vector<int64_t>> out(n);
  size_t open = n;
  std::vector<std::set<int64_t>> seen(n);
  auto symbols = index.prepare(prefolded ? "SELECT s.module_id, n.name_fold FROM symbols s CROSS JOIN symbol_names n "
                                           "ON n.name = s.name ORDER BY s.rowid"
                                         : "SELECT module_id, name FROM symbols");
  while (open > 0 && symbols.step()) {
    const int64_t id = symbols.integer(0);
    std::string name;  // folded when a term still needs it
    bool folded_once = false;
    for (size_t t = 0; t < n; ++t) {
      if (out[t].size() >= symbol_rows || seen[t].count(id)) continue;
      if (!folded_once) {
        name = prefolded ? symbols.text(1) : text::fold_case(symbols.text(1));
        folded_once = true;
      }
      if (name.find(folded[t]) == std::string::npos) continue;
      seen[t].insert(id);
      out[t].push_back(id);
      if (out[t].size() == symbol_rows) --open;
    }
  }
  return out;
}

}  // namespace

std::vector<SearchHit> search_modules(sqlite::Db& index, std::string_view q, int64_t limit) {
  return search_modules(index, q, limit, SearchOptions{});
}

std::vector<SearchHit> search_modules(sqlite::Db& index, std::string_view q, int64_t page, const SearchOptions& options) {
  if (q.empty() || page <= 0) return {};
  // The page is the tail of the ranking of offset + page modules.
  const int64_t skipped = std::max<int64_t>(options.offset, 0);
  const int64_t limit = page + skipped;
  // With an option the passes' rows are checked here, so they fetch more.
  const Term term(q, options.term);
  const Term* checked = options.term != TermOptions{} ? &term : nullptr;
  // The rows of the left-out modules do not count.
  const int64_t rows = (checked ? CHECKED_ROWS * limit : 2 * limit) + static_cast<int64_t>(options.excluded.size());

  Ranking ranking{limit, {}, {}, options.excluded.empty() ? nullptr : &options.excluded};
  merge_names(name_source(index, q, checked, options.names, limit, rows), ranking);
  // The text pass reads texts: only when the names left room.
  if (!ranking.full()) merge_texts(index, q, options, checked, rows, ranking);
  return page_of(index, ranking, static_cast<size_t>(skipped), q, options.readers, checked);
}

Passes name_passes(sqlite::Db& index, const std::vector<std::string>& found_terms, size_t name_rows,
                   size_t symbol_rows) {
  std::vector<std::string> folded;
  for (const auto& t : found_terms) folded.push_back(text::fold_case(t));
  // The names folded at build time where the file has them, in the same
  // table order; else folded here, row by row.
  const bool prefolded = has_folded_names(index);
  return {names_holding(index, prefolded, folded, name_rows), declaring(index, prefolded, folded, symbol_rows)};
}

}  // namespace korvalis::indexer
