// The search with its options (whole word, letter case) against a scan of
// every module with the same rule, over random exports, queries and pages.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "base/files.h"
#include "base/like.h"
#include "indexer/code_index.h"
#include "indexer/match.h"
#include "indexer/search.h"
#include "tests/support/fixture.h"

namespace korvalis::indexer {
namespace {

using testing::write;

// Words that hold the queries below in other cases or inside longer words
// (most of the words), and a few that hold them as the options ask: most
// candidates of a checked pass fail its check, the hits are far between.
const char* const COMMON[] = {"стр", "СТР", "Строка", "строки", "rea", "Read", "reader", "т", "ТТ", "Т1", "_т", "Ток",
                              "x", "КонецПроцедуры"};
const char* const RARE[] = {"Стр", "REA", "Т", "т", "Read"};
const char* const QUERIES[] = {"Стр", "стр", "REA", "rea", "Т", "т", "ТТ", "Read"};
const char* const JOINS[] = {" ", " ", "\n", "(", ".", "_", ";"};

struct Module {
  std::string object, text;
  std::vector<std::string> declared;
};

// An export of `count` modules drawn from `random`.
std::vector<Module> random_modules(std::mt19937& random, size_t count) {
  auto pick_of = [&](const auto& table) { return std::string(table[random() % std::size(table)]); };
  auto pick = [&] { return random() % 16 == 0 ? pick_of(RARE) : pick_of(COMMON); };
  std::vector<Module> out;
  for (size_t i = 0; i < count; ++i) {
    Module m;
    // An object name that holds a word now and then; unique by its number.
    m.object = (random() % 4 == 0 ? pick() : std::string("М")) + "Н" + std::to_string(i);
    for (int d = 0, n = static_cast<int>(random() % 3); d < n; ++d) {
      m.declared.push_back(pick() + (random() % 2 ? "" : pick()) + "Д" + std::to_string(d));
      m.text += "Процедура " + m.declared.back() + "()\nКонецПроцедуры\n";
    }
    for (int w = 0, n = static_cast<int>(random() % 12); w < n; ++w) m.text += pick() + pick_of(JOINS);
    out.push_back(std::move(m));
  }
  return out;
}

struct Found {
  int64_t id;
  int rank;
  bool operator==(const Found&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Found& f) { return out << f.id << "@" << f.rank; }
};

// The ranking the rule gives, module by module: rank 0 the object name, 1
// the path, 2 a declaration's name (each pass in path order), 3 the text
// (in id order: a text that holds the query as LIKE finds it, with one of
// its case variants, and as the options say); each module at its best rank.
std::vector<Found> scanned(sqlite::Db& db, const std::string& q, TermOptions options) {
  const Term term(q, options);
  std::vector<Found> out;
  std::set<int64_t> seen;
  auto add = [&](int64_t id, int rank) {
    if (seen.insert(id).second) out.push_back({id, rank});
  };
  for (const char* column : {"object_name", "path"}) {
    auto st = db.prepare(std::string("SELECT id, ") + column + " FROM modules ORDER BY path");
    while (st.step())
      if (term.in(st.text(1))) add(st.integer(0), column[0] == 'o' ? 0 : 1);
  }
  auto symbols = db.prepare("SELECT m.id, s.name FROM symbols s JOIN modules m ON m.id = s.module_id ORDER BY m.path");
  while (symbols.step())
    if (term.in(symbols.text(1))) add(symbols.integer(0), 2);
  const sqlite::Condition like =
      options.match_case ? sqlite::Condition{"source LIKE ? ESCAPE '\\'", {sqlite::like(q)}}
                         : sqlite::ci_like("source", q);
  auto texts = db.prepare("SELECT id, source FROM modules WHERE " + like.sql + " ORDER BY id");
  sqlite::bind_params(texts, like.params);
  while (texts.step())
    if (term.in(texts.text(1))) add(texts.integer(0), 3);
  return out;
}

TEST(SearchOptions, EveryPageIsASliceOfTheScansRanking) {
  std::mt19937 random(41);
  size_t hits = 0;
  for (int round = 0; round < 2; ++round) {
    files::TempDir dir;
    const fs::path src = dir.path() / "src", db_path = dir.path() / "index.sqlite3";
    write(src, "Configuration.xml", "<x/>");
    for (const Module& m : random_modules(random, 400))
      write(src, "CommonModules/" + m.object + "/Ext/Module.bsl", m.text);
    std::ostringstream out, err;
    index(src, db_path, out, err);
    auto db = sqlite::open_read_only(db_path);
    for (int k = 0; k < 12; ++k) {
      const std::string q = QUERIES[random() % std::size(QUERIES)];
      const TermOptions options[] = {{true, false}, {false, true}, {true, true}};
      const TermOptions term = options[random() % std::size(options)];
      const int64_t page = 1 + static_cast<int64_t>(random() % 5);
      const std::vector<Found> expected = scanned(db, q, term);
      std::vector<Found> paged;
      for (int64_t offset = 0;; offset += page) {
        const auto hits_of_page = search_modules(db, q, page, {offset, term, nullptr});
        ASSERT_LE(static_cast<int64_t>(hits_of_page.size()), page);
        for (const SearchHit& h : hits_of_page) paged.push_back({h.id, h.rank});
        if (static_cast<int64_t>(hits_of_page.size()) < page) break;
      }
      EXPECT_EQ(paged, expected) << q << " word=" << term.whole_word << " case=" << term.match_case
                                 << " page=" << page;
      hits += expected.size();
    }
  }
  EXPECT_GT(hits, 200u);  // the random exports do find things
}

}  // namespace
}  // namespace korvalis::indexer
