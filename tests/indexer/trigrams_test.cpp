#include "indexer/trigrams.h"

#include <gtest/gtest.h>

#include <random>
#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "base/files.h"
#include "base/text.h"
#include "base/like.h"
#include "indexer/code_index.h"
#include "indexer/read.h"
#include "indexer/search.h"
#include "tests/support/fixture.h"

namespace korvalis::indexer {
namespace {

using testing::write;

// Module texts where case, ё/Ё, letters whose casing changes their length,
// ASCII and line ends meet.
const char* const TEXTS[] = {
    "Процедура ПровестиДокумент()\n\tЗапрос = Новый Запрос;\nКонецПроцедуры\n",
    "// ТОВАР НА СКЛАДЕ\nФункция Остаток()\n\tВозврат 0;\nКонецФункции\n",
    "Перем Ёлка; // ёлка и елка\nЁЖ = 1;\n",
    "Текст = \"SELECT Ref FROM Catalog\";\nstrasse = \"Straße\";\n",
    "Итог = \"50%_скидка\"; Путь = \"C:\\\\temp\";\nİstanbul = 1; ǅ = 2;\n",
    "Конец\nстроки\r\nи ещё\nодна строка\n",
    "товарный чек; Товары; тОВАР\n",
    "",
    "аб",
};

// Queries of every kind: misses, words in several casings, across a line
// end, with wildcards of LIKE, shorter than a trigram, and those whose
// capitalised variant is longer than the query.
const char* const QUERIES[] = {
    "товар", "ТОВАР", "Товар", "тОВАР", "товары", "нигде нет", "Запрос", "запрос = новый", "ёлка", "Ёлка", "ЁЛКА",
    "елка", "ёж", "select ref", "SELECT REF FROM", "from catalog", "straße", "STRASSE", "ßtra", "50%_", "%_с",
    "\\\\te", "istanbul", "İstan", "ǆ = 2", "ǅ =", "конец\nстроки", "строки\nи", "\nодна", "ещё\nодна строка\n",
    "аб", "б", "xyz", "Остаток()", "\tВозврат",
};

struct TextIndex {
  files::TempDir dir;
  fs::path db_path = dir.path() / "index.sqlite3";
  TextIndex() {
    const fs::path src = dir.path() / "src";
    write(src, "Configuration.xml", "<x/>");
    for (size_t i = 0; i < std::size(TEXTS); ++i)
      write(src, "CommonModules/М" + std::to_string(i) + "/Ext/Module.bsl", TEXTS[i]);
    std::ostringstream out, err;
    index(src, db_path, out, err);
  }
};

// The rule itself: the modules whose text is LIKE one of the case variants.
std::vector<int64_t> like_rows(sqlite::Db& db, const std::string& q) {
  const sqlite::Condition c = sqlite::ci_like("source", q);
  auto st = db.prepare("SELECT id FROM modules WHERE " + c.sql + " ORDER BY id");
  sqlite::bind_params(st, c.params);
  std::vector<int64_t> ids;
  while (st.step()) ids.push_back(st.integer(0));
  return ids;
}

TEST(Trigrams, TheIndexedTextPassFindsWhatTheRuleFinds) {
  TextIndex f;
  auto db = sqlite::open_read_only(f.db_path);
  for (const char* q : QUERIES) {
    const auto variants = sqlite::case_variants(q);
    const auto candidates = trigram_candidates(db, variants);
    const bool short_query = std::any_of(variants.begin(), variants.end(),
                                         [](const std::string& v) { return !needle_trigrams(v); });
    // The index answers every query of three code points; shorter ones scan.
    EXPECT_EQ(candidates.has_value(), !short_query) << q;
    const std::vector<int64_t> expected = like_rows(db, q);
    if (candidates) {
      EXPECT_TRUE(std::includes(candidates->begin(), candidates->end(), expected.begin(), expected.end())) << q;
    }
    EXPECT_EQ(text_matches(db, variants, 1000, nullptr), expected) << q;
    EXPECT_EQ(text_matches(db, variants, 1000), expected) << q;
    if (expected.size() > 1) {
      EXPECT_EQ(text_matches(db, variants, 1, nullptr), std::vector<int64_t>{expected.front()}) << q;
    }
  }
}

// Without its state row the index is not trusted: the text pass scans and
// finds the same rows.
TEST(Trigrams, AnIncompleteIndexIsNotUsed) {
  TextIndex f;
  {
    auto rw = sqlite::Db::open(f.db_path);
    rw.exec("DELETE FROM trigram_state");
  }
  auto db = sqlite::open_read_only(f.db_path);
  for (const char* q : {"товар", "ёлка", "select ref"}) {
    const auto variants = sqlite::case_variants(q);
    EXPECT_FALSE(trigram_candidates(db, variants)) << q;
    EXPECT_EQ(text_matches(db, variants, 1000, nullptr), like_rows(db, q)) << q;
  }
}

// The whole search, with every option and page, answers the same with the
// trigram index as with the scan of every text.
TEST(Trigrams, SearchAnswersAsTheScanWithEveryOption) {
  TextIndex f;
  const fs::path scan_path = f.dir.path() / "scan.sqlite3";
  fs::copy_file(f.db_path, scan_path);
  {
    auto rw = sqlite::Db::open(scan_path);
    rw.exec("DELETE FROM trigram_state");
  }
  auto indexed = sqlite::open_read_only(f.db_path);
  auto scanned = sqlite::open_read_only(scan_path);
  parallel::Pool pool(2);
  size_t found = 0;
  for (const char* q : QUERIES) {
    for (const TermOptions term : {TermOptions{}, TermOptions{true, false}, TermOptions{false, true}, TermOptions{true, true}}) {
      for (int64_t offset : {0, 1}) {
        const SearchOptions with_pool{offset, term, &pool}, alone{offset, term, nullptr};
        const auto expected = search_modules(scanned, q, 3, alone);
        EXPECT_EQ(search_modules(indexed, q, 3, with_pool), expected) << q << " " << offset;
        found += expected.size();
      }
    }
  }
  EXPECT_GT(found, 50u);
}

// Each stored list is exactly the modules whose text holds the trigram.
TEST(Trigrams, EveryListNamesTheModulesHoldingItsTrigram) {
  TextIndex f;
  auto db = sqlite::open_read_only(f.db_path);
  std::map<Trigram, std::vector<int64_t>> expected;
  auto modules = db.prepare("SELECT id, source FROM modules ORDER BY id");
  while (modules.step())
    for (Trigram t : text_trigrams(modules.text(1))) expected[t].push_back(modules.integer(0));
  std::map<Trigram, std::vector<int64_t>> stored;
  auto lists = db.prepare("SELECT trigram, modules FROM module_trigrams");
  while (lists.step()) stored[static_cast<Trigram>(lists.integer(0))] = decode_postings(lists.blob(1));
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(testing::rows(db, "SELECT modules FROM trigram_state"), (testing::Rows{{std::to_string(std::size(TEXTS))}}));
}

TEST(Trigrams, KeysAndListFormat) {
  // Three code points folded one to one, 21 bits each.
  const auto tov = needle_trigrams("ТОв");
  ASSERT_TRUE(tov);
  EXPECT_EQ(*tov, std::vector<Trigram>{(Trigram{0x0442} << 42) | (Trigram{0x043E} << 21) | 0x0432});
  EXPECT_EQ(needle_trigrams("Ёлк"), needle_trigrams("ёЛК"));
  EXPECT_NE(needle_trigrams("ёлк"), needle_trigrams("елк"));
  EXPECT_FALSE(needle_trigrams("аб"));
  // Each distinct trigram once, ascending.
  std::vector<Trigram> three = {needle_trigrams("абв")->front(), needle_trigrams("бва")->front(),
                                needle_trigrams("ваб")->front()};
  std::sort(three.begin(), three.end());
  EXPECT_EQ(text_trigrams("абвабв"), three);
}

// Every code point of the first planes' scripts folds as ICU's simple case
// folding has it, the ones decoded without ICU included.
TEST(Trigrams, EveryCodePointFoldsAsSimpleCaseFolding) {
  int wrong = 0;
  for (text::CodePoint c = 1; c < 0x3000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one;
    text::append_code_point(one, c);
    const auto t = needle_trigrams(one + one + one);
    ASSERT_TRUE(t);
    const Trigram f = static_cast<Trigram>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    if (t->front() != ((f << 42) | (f << 21) | f) && ++wrong < 5) ADD_FAILURE() << std::hex << c;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(Trigrams, ListsAreDeltaVarints) {
  files::TempDir dir;
  auto db = sqlite::Db::open(dir.path() / "t.sqlite3");
  TrigramBuilder b;
  const Trigram t = *needle_trigrams("абв")->begin();
  for (int64_t id : {3, 4, 300}) b.add(id, {t});
  b.write(db);
  auto q = db.prepare("SELECT modules FROM module_trigrams");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.blob(0), std::string("\x03\x01\xA8\x02", 4));
  EXPECT_EQ(decode_postings(q.blob(0)), (std::vector<int64_t>{3, 4, 300}));
}

// Many candidates are checked in parts on a pool's threads: the rows are
// those of the rule, in id order, cut at the limit, whatever thread ran
// which part.
TEST(Trigrams, CandidatesCheckedOnAPoolKeepTheRuleAndItsOrder) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src", db_path = dir.path() / "index.sqlite3";
  write(src, "Configuration.xml", "<x/>");
  // Every text holds the trigrams of "товар склад"; only some hold it whole.
  for (int i = 0; i < 600; ++i)
    write(src, "CommonModules/М" + std::to_string(i) + "/Ext/Module.bsl",
          i % 7 == 3 ? "// Товар склад\n" : "// товар сок; ар склад\n" + std::string(i % 50, 'x') + "\n");
  std::ostringstream out, err;
  index(src, db_path, out, err);
  auto db = sqlite::open_read_only(db_path);
  const auto variants = sqlite::case_variants("товар склад");
  ASSERT_GE(trigram_candidates(db, variants)->size(), 600u);
  const std::vector<int64_t> all = like_rows(db, "товар склад");
  ASSERT_EQ(all.size(), 86u);
  for (unsigned threads : {1u, 4u}) {
    parallel::Pool pool(threads);
    for (int64_t limit : {1000, 50, 1}) {
      const std::vector<int64_t> expected(all.begin(), all.begin() + std::min<int64_t>(limit, 86));
      EXPECT_EQ(text_matches(db, variants, limit, &pool), expected) << threads << " " << limit;
    }
  }
}


// Texts of several segments, with the query's words placed at a segment's
// start and end, across its end, split between two segments, in a line
// longer than a segment and in the last one.
struct SegmentedIndex {
  files::TempDir dir;
  fs::path db_path = dir.path() / "index.sqlite3";
  std::vector<std::string> texts;
  SegmentedIndex() {
    const std::string filler = "\tА = Б + 1; // заполнение строки\n";  // 50 bytes
    auto lines = [&](size_t bytes) {
      std::string s;
      while (s.size() < bytes) s += filler;
      return s;
    };
    const size_t seg = SEGMENT_BYTES;
    // A text of two segments, the first ending with `head`, the second
    // starting with `tail`: the cut falls on the first line end from the
    // middle, so the text is made as long as twice what ends with `head`.
    auto two = [&](const std::string& head, const std::string& tail) {
      const std::string first = lines(seg * 3 / 4) + head;
      const size_t rest = first.size() - 1 - tail.size();
      return first + tail + std::string(rest - 1, 'y') + "\n";
    };
    texts = {
        // 0: "Товар" ends the first segment, "Склад" starts the second.
        two("Товар\n", "Склад;\n"),
        // 1: the trigrams of "товар" split: "това" ends the first segment,
        // "вар" starts the next.
        two("това\n", "вар\n"),
        // 2: in a line longer than a segment, and in the last segment.
        lines(seg) + "// " + std::string(2 * seg, 'x') + " ТОВАР склад\n" + lines(seg) + "select REF\n",
        // 3: many segments, the word in the middle one only.
        lines(10 * seg) + "ещё товары\n" + lines(10 * seg),
        // 4: one segment.
        "Товар; склад\n",
        // 5: no line feed at the end, the word last.
        lines(3 * seg) + "товар",
    };
    const fs::path src = dir.path() / "src";
    write(src, "Configuration.xml", "<x/>");
    for (size_t i = 0; i < texts.size(); ++i)
      write(src, "CommonModules/Т" + std::to_string(i) + "/Ext/Module.bsl", texts[i]);
    std::ostringstream out, err;
    index(src, db_path, out, err);
  }
};

TEST(Trigrams, SegmentEndsAreLineEnds) {
  const std::string line = "Строка;\n";
  std::string many;
  while (many.size() < 100 * SEGMENT_BYTES) many += line;
  const struct {
    std::string text;
    size_t segments;
  } cases[] = {
      {"", 1},
      {"Процедура А()\nКонецПроцедуры\n", 1},
      {std::string(3 * SEGMENT_BYTES, 'x'), 1},  // one line
      {many.substr(0, line.size() * (SEGMENT_BYTES / line.size() + 1)), 2},
      {many, MOST_SEGMENTS},
  };
  for (const auto& c : cases) {
    const std::vector<size_t> ends = segment_ends(c.text);
    EXPECT_EQ(ends.size(), c.segments) << c.text.size();
    EXPECT_EQ(ends.back(), c.text.size());
    for (size_t j = 0; j + 1 < ends.size(); ++j) {
      EXPECT_LT(ends[j], ends[j + 1]);
      EXPECT_EQ(c.text[ends[j] - 1], '\n') << j;
    }
  }
}

// A text's trigrams and masks from one reading are those of the text and
// of each segment read on its own: with trigrams across the segments' ends,
// the trigram 0 (three NULs), invalid bytes and texts of 1 to 63 segments.
TEST(Trigrams, SegmentedTrigramsAreThoseOfEachSegment) {
  std::mt19937 random(11);
  const std::vector<std::string> pieces = {"Процедура ", "Объект", "\n", "ЁЖ", "x", std::string("\0\0\0", 3),
                                           "\xD0", "\xFF", "ß", "\n\n", "Strasse"};
  for (size_t target : {SEGMENT_BYTES + 10, 3 * SEGMENT_BYTES, 40 * SEGMENT_BYTES, 200 * SEGMENT_BYTES}) {
    std::string text;
    while (text.size() < target) text += pieces[random() % pieces.size()];
    const TextTrigrams got = segmented_trigrams(text);
    EXPECT_EQ(got.trigrams, text_trigrams(text));
    EXPECT_EQ(got.ends, segment_ends(text));
    ASSERT_GT(got.ends.size(), 1u);
    ASSERT_EQ(got.masks.size(), got.trigrams.size());
    std::vector<SegmentMask> expected(got.trigrams.size(), 0);
    size_t from = 0;
    for (size_t j = 0; j < got.ends.size(); ++j) {
      for (Trigram t : text_trigrams(std::string_view(text).substr(from, got.ends[j] - from))) {
        const auto at = std::lower_bound(got.trigrams.begin(), got.trigrams.end(), t);
        ASSERT_TRUE(at != got.trigrams.end() && *at == t);
        expected[static_cast<size_t>(at - got.trigrams.begin())] |= SegmentMask{1} << j;
      }
      from = got.ends[j];
    }
    EXPECT_EQ(got.masks, expected) << target;
    EXPECT_EQ(got.line_marks, line_marks(text));
  }
}

// Each module's segments and each mask are what its text has: bit j where
// segment j holds the trigram, 0 standing for every segment.
TEST(Trigrams, MasksNameTheSegmentsHoldingTheTrigram) {
  SegmentedIndex f;
  auto db = sqlite::open_read_only(f.db_path);
  std::map<int64_t, std::vector<std::set<Trigram>>> segments;  // module -> trigrams of each segment
  auto modules = db.prepare("SELECT id, source FROM modules ORDER BY id");
  while (modules.step()) {
    const std::string s = modules.text(1);
    size_t from = 0;
    for (size_t end : segment_ends(s)) {
      const auto t = text_trigrams(std::string_view(s).substr(from, end - from));
      segments[modules.integer(0)].emplace_back(t.begin(), t.end());
      from = end;
    }
  }
  size_t narrowed = 0;
  auto lists = db.prepare(
      "SELECT t.trigram, t.modules, s.masks FROM module_trigrams t JOIN segment_masks s USING (trigram)");
  while (lists.step()) {
    const auto t = static_cast<Trigram>(lists.integer(0));
    const std::vector<int64_t> ids = decode_postings(lists.blob(1));
    const std::vector<SegmentMask> masks = decode_masks(lists.blob(2));
    ASSERT_EQ(masks.size(), ids.size());
    for (size_t k = 0; k < ids.size(); ++k) {
      const SegmentMask mask = masks[k];
      const auto& segs = segments.at(ids[k]);
      for (size_t j = 0; j < segs.size(); ++j) {
        const bool held = segs[j].count(t) > 0;
        if (mask == ALL_SEGMENTS) continue;
        EXPECT_EQ(((mask >> j) & 1) == 1, held) << ids[k] << " " << j;
        narrowed += !held;
      }
    }
  }
  EXPECT_GT(narrowed, 0u);
  // The two-segment texts are cut where they were made to be.
  for (size_t i : {0, 1}) {
    const std::vector<size_t> ends = segment_ends(f.texts[i]);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(f.texts[i].substr(ends[0], 2), i == 0 ? "С" : "в") << i;
  }
  EXPECT_EQ(testing::rows(db, "SELECT count(*) FROM text_segments"), (testing::Rows{{"5"}}));
}

// The pass reading segments finds what the rule finds, at every edge, and a
// word whose trigrams lie in different segments is not a candidate.
TEST(Trigrams, SegmentsReadFindWhatTheRuleFinds) {
  SegmentedIndex f;
  auto db = sqlite::open_read_only(f.db_path);
  const char* const queries[] = {"товар", "Товар\nСклад", "ар\nсклад", "товар\nсклад;", "това\nвар", "вар\nyy", "ТОВАР СКЛАД",
                                 "товар; склад", "товары", "select ref", "xxx тов", "нигде", "заполнение строки"};
  for (const char* q : queries) {
    const auto variants = sqlite::case_variants(q);
    const std::vector<int64_t> expected = like_rows(db, q);
    EXPECT_EQ(text_matches(db, variants, 1000, nullptr), expected) << q;
    parallel::Pool pool(3);
    EXPECT_EQ(text_matches(db, variants, 1000, &pool), expected) << q;
  }
  // The trigrams of "товар" are all in text 1, not in one segment.
  const int64_t split = std::stoll(testing::rows(db, "SELECT id FROM modules WHERE path LIKE '%Т1%'").at(0).at(0));
  const auto trigrams = needle_trigrams("товар");
  ASSERT_TRUE(trigrams);
  for (Trigram t : *trigrams) {
    auto list = db.prepare("SELECT modules FROM module_trigrams WHERE trigram = ?");
    list.bind(1, static_cast<int64_t>(t));
    ASSERT_TRUE(list.step());
    const std::vector<int64_t> ids = decode_postings(list.blob(0));
    EXPECT_NE(std::find(ids.begin(), ids.end(), split), ids.end());
  }
  const auto variants = sqlite::case_variants("товар");
  const auto candidates = trigram_segments(db, variants);
  ASSERT_TRUE(candidates);
  std::vector<int64_t> segmented;
  for (const auto& c : *candidates) segmented.push_back(c.id);
  EXPECT_EQ(std::find(segmented.begin(), segmented.end(), split), segmented.end());
  const std::vector<int64_t> expected = like_rows(db, "товар");
  EXPECT_TRUE(std::includes(segmented.begin(), segmented.end(), expected.begin(), expected.end()));
}

// The lists a build moved to runs on disk, merged, are the lists one kept
// in memory: ids, masks, segments and the count alike.
TEST(Trigrams, ListsMovedToRunsAreTheListsKeptInMemory) {
  SegmentedIndex f;
  std::vector<std::string> texts = f.texts;
  for (int k = 0; k < 10; ++k) texts.push_back("Процедура П" + std::to_string(k) + "() товар " + std::to_string(k * 7));
  files::TempDir dir;
  const std::string tables[] = {"module_trigrams", "segment_masks", "text_segments", "trigram_state"};
  std::vector<testing::Rows> written[2];
  for (size_t budget : {SPILL_BYTES, size_t{1}}) {
    TrigramBuilder b(budget);
    for (size_t i = 0; i < texts.size(); ++i) b.add(static_cast<int64_t>(3 * i + 1), segmented_trigrams(texts[i]));
    if (budget == 1) EXPECT_EQ(b.runs(), texts.size());
    else EXPECT_EQ(b.runs(), 0u);
    auto db = sqlite::Db::open(dir.path() / (std::to_string(budget) + ".sqlite3"));
    b.write(db);
    for (const auto& t : tables) written[budget == 1].push_back(testing::rows(db, "SELECT * FROM " + t + " ORDER BY 1"));
  }
  for (size_t t = 0; t < std::size(tables); ++t) {
    EXPECT_FALSE(written[0][t].empty()) << tables[t];
    EXPECT_EQ(written[0][t], written[1][t]) << tables[t];
  }
}

// A mask is stored as 0 for every segment, 1 + j for segment j alone and
// MOST_SEGMENTS + mask for more, and read back as the mask.
TEST(Trigrams, MasksAreStoredByHowManySegmentsTheyName) {
  const Trigram t = *needle_trigrams("абв")->begin();
  const struct {
    size_t segments;
    SegmentMask mask;
    std::string stored;
    SegmentMask read;
  } cases[] = {
      {3, 0b111, std::string(1, '\0'), ALL_SEGMENTS},
      {3, 0b100, "\x03", 0b100},
      {3, 0b101, "\x44", 0b101},
      {MOST_SEGMENTS, SegmentMask{1} << (MOST_SEGMENTS - 1), "\x3F", SegmentMask{1} << (MOST_SEGMENTS - 1)},
      {MOST_SEGMENTS, (SegmentMask{1} << (MOST_SEGMENTS - 1)) | 1, "\xC0\x80\x80\x80\x80\x80\x80\x80\x40",
       (SegmentMask{1} << (MOST_SEGMENTS - 1)) | 1},
  };
  for (const auto& c : cases) {
    files::TempDir dir;
    auto db = sqlite::Db::open(dir.path() / "t.sqlite3");
    TextTrigrams text{{t}, {c.mask}, {}, {}};
    for (size_t j = 1; j <= c.segments; ++j) text.ends.push_back(10 * j);
    TrigramBuilder b;
    b.add(7, text);
    b.write(db);
    auto q = db.prepare("SELECT masks FROM segment_masks");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.blob(0), c.stored) << c.mask;
    EXPECT_EQ(decode_masks(q.blob(0)), std::vector<SegmentMask>{c.read}) << c.mask;
  }
}

// The line and excerpt of a hit in a large text, read from the piece
// between two line marks, are those of the whole text: declarations and
// words on each side of a mark, on its first line and in the last piece,
// with the segment table and without it.
TEST(Trigrams, HitLinesOfLargeTextsAreThoseOfTheWholeText) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src", db_path = dir.path() / "index.sqlite3";
  write(src, "Configuration.xml", "<x/>");
  std::string text;
  const int64_t last = 5 * static_cast<int64_t>(LINE_MARK) + 17;
  const std::set<int64_t> declared = {1, LINE_MARK, LINE_MARK + 1, 2 * LINE_MARK + 5, last};
  for (int64_t line = 1; line <= last; ++line) {
    if (declared.count(line)) text += "Процедура Метод" + std::to_string(line) + "() Экспорт\n";
    else if (line == 3 * LINE_MARK + 1) text += "\tпервоеВХОЖДЕНИЕ();\n";  // found by folding only
    else if (line == 4 * LINE_MARK) text += "\tСлово = \"ПервоеВхождение\";\n";
    else text += "\tА = Б + " + std::to_string(line) + "; // заполнение строки\n";
  }
  write(src, "CommonModules/Большой/Ext/Module.bsl", text);
  std::ostringstream out, err;
  index(src, db_path, out, err);
  ASSERT_GT(text.size(), SEGMENT_BYTES);
  const char* const queries[] = {"Метод1(", "Метод128", "Метод129", "Метод261", "Метод657", "ПервоеВхождение",
                                 "заполнение строки", "+ 600;"};
  ASSERT_EQ(testing::rows(db_path, "SELECT count(*) FROM text_segments"), (testing::Rows{{"1"}}));
  for (bool table : {true, false}) {
    auto db = sqlite::Db::open(db_path);
    if (!table) db.exec("DROP TABLE text_segments");
    for (const char* q : queries) {
      const auto hits = search_modules(db, q, 10);
      ASSERT_EQ(hits.size(), 1u) << q;
      const std::string folded = text::fold_case(q);
      int64_t line = 0, n = 1;
      for (size_t from = 0; from < text.size() && line == 0; ++n) {
        const size_t lf = text.find('\n', from);
        if (text::fold_case(text.substr(from, lf - from)).find(folded) != std::string::npos) line = n;
        from = lf + 1;
      }
      EXPECT_EQ(hits[0].line, line) << q << " " << table;
      EXPECT_EQ(hits[0].excerpt, line_text(text, line)) << q << " " << table;
    }
  }
}

}  // namespace
}  // namespace korvalis::indexer
