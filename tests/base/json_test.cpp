#include "base/json.h"

#include <gtest/gtest.h>

namespace korvalis::json {
namespace {

TEST(Json, WritesUtf8AsItIsAndSurvivesBadText) {
  OrderedJson j;
  j["путь"] = "Справочники.Контрагенты";
  j["a"] = std::string("x\xFFy");
  EXPECT_EQ(dump(j), "{\"путь\":\"Справочники.Контрагенты\",\"a\":\"x\uFFFDy\"}");
}

}  // namespace
}  // namespace korvalis::json
