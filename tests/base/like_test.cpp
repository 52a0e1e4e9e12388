/*
 * Checks how search text becomes LIKE conditions: wildcards escaped, case handled either by
 * listing spellings or by folding the column.
 */
#include "base/like.h"

#include <gtest/gtest.h>

namespace korvalis::sqlite {
namespace {

TEST(Matching, EscapesAndVariants) {
  EXPECT_EQ(escape_like("50%_a\\b"), "50\\%\\_a\\\\b");
  EXPECT_EQ(escape_like("Справочники"), "Справочники");
  EXPECT_EQ(like("a%"), "%a\\%%");
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  // The text as given comes first and repeats are dropped; capitals throughout are added for сЧЁТ
  // but not for товар.
  const Case cases[] = {
      {"сЧЁТ", {"сЧЁТ", "счёт", "СЧЁТ", "Счёт"}},
      {"товар", {"товар", "Товар"}},
      {"Товар", {"Товар", "товар"}},
      {"ТОВАР", {"ТОВАР", "товар", "Товар"}},
      {"straße", {"straße", "Straße"}},
      {"1с", {"1с"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(case_variants(c.in), c.out) << c.in;
  EXPECT_EQ(case_variants("сЧЁТ", 2), (std::vector<std::string>{"сЧЁТ", "счёт"}));

  const Condition c = ci_like("source", "Товар");
  EXPECT_EQ(c.sql, "(source LIKE ? ESCAPE '\\' OR source LIKE ? ESCAPE '\\')");
  EXPECT_EQ(c.params, (std::vector<std::string>{"%Товар%", "%товар%"}));
  // With the column folded, one lowercase pattern is enough, and the escaped underscore matches
  // only itself.
  const Condition n = ci_name("path", "ЁЖ_");
  EXPECT_EQ(n.sql, "ufold(path) LIKE ? ESCAPE '\\'");
  EXPECT_EQ(n.params, (std::vector<std::string>{"%ёж\\_%"}));
}

}  // namespace
}  // namespace korvalis::sqlite
