// The search term under its options: whole word, letter case.

#include "indexer/match.h"

#include <gtest/gtest.h>

namespace korvalis::indexer {
namespace {

TEST(Term, WholeWordAndLetterCase) {
  struct Case {
    std::string text, term;
    // Whole word first, then letter case; `{}` leaves both off.
    TermOptions options;
    // Counted from 1; 0 means the term does not occur.
    int64_t first_line;
  };
  const Case cases[] = {
      {"Блокировка = Новый БлокировкаДанных;", "блокировка", {}, 1},
      {"А = БлокировкаДанных;\nБлокировка = 1;", "блокировка", {true, false}, 2},   // a letter goes on
      {"Перем _Блокировка;\nБлокировка2 = 1;", "Блокировка", {true, false}, 0},     // "_" and digits are word characters
      {"Если Блокировка.Заблокировать() Тогда", "блокировка", {true, false}, 1},   // "." ends the word
      {"ёлка\nЁЛКА", "ЁЛКА", {false, true}, 2},
      {"ёлка\nЁЛКА", "ЁЛКА", {}, 1},
      {"Straße", "STRASSE", {}, 1},                                                 // full case folding
      {"Straße", "STRASSE", {false, true}, 0},
      {"x = Сумма*2", "Сумма", {true, true}, 1},
      {"", "а", {}, 0},
      {"а", "", {}, 0},
  };
  for (const Case& c : cases) {
    const Term t(c.term, c.options);
    EXPECT_EQ(t.first_line(c.text), c.first_line) << c.text << " / " << c.term;
    // `in` has to agree with `first_line` in every case, the empty text and the empty term among
    // them: neither gives a match.
    EXPECT_EQ(t.in(c.text), c.first_line > 0) << c.text;
  }
}

TEST(Term, EveryLineOnceAndALimit) {
  const std::string text = "Товар Товар\nнет\nТОВАР\n\nтовары\n";
  EXPECT_EQ(Term("товар", {}).lines(text, 10), (std::vector<int64_t>{1, 3, 5}));
  EXPECT_EQ(Term("товар", {true, false}).lines(text, 10), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(Term("Товар", {false, true}).lines(text, 10), (std::vector<int64_t>{1}));
  EXPECT_EQ(Term("товар", {}).lines(text, 2), (std::vector<int64_t>{1, 3}));
}

}  // namespace
}  // namespace korvalis::indexer
