#include "base/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvalis::json {
namespace {

TEST(Json, WritesUtf8AsItIsAndSurvivesBadText) {
  OrderedJson j;
  j["путь"] = "Справочники.Контрагенты";
  j["a"] = std::string("x\xFFy");
  EXPECT_EQ(dump(j), "{\"путь\":\"Справочники.Контрагенты\",\"a\":\"x\uFFFDy\"}");
}

TEST(Json, AppendStringWritesWhatDumpWrites) {
  // Every byte below 0x80 alone and amid other text, the escapes, DEL,
  // every script, and text that is not valid UTF-8 (a lone byte, a cut
  // sequence, an overlong form, a surrogate).
  std::vector<std::string> cases = {"", "Справочники/Контрагенты.bsl", "a\"b\\c/d", "\x7F", "Σ ß 𝄞 \uFFFE",
                                    "x\xFFy", "\xD0", "\xC0\xAF", "\xED\xA0\x80", "ok\xE2\x82"};
  for (int c = 0; c < 0x80; ++c) {
    cases.push_back(std::string(1, static_cast<char>(c)));
    cases.push_back("Ё" + std::string(1, static_cast<char>(c)) + "z");
  }
  for (const std::string& s : cases) {
    std::string out = "[";
    append_string(out, s);
    EXPECT_EQ(out, "[" + dump(Json(s))) << s;
  }
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, NestingDeeperThanTheLimitIsAParseError) {
  struct Case {
    std::string text;
    size_t refused_at;  // parse_error::byte; 0: read as usual
  };
  const Case cases[] = {
      {nested(64), 0},
      {"{\"a\": " + nested(63) + "}", 0},
      {nested(65), 65},
      {"{\"a\": " + nested(64) + "}", 70},
      {"[\"" + std::string(100, '[') + "\", \"\\\"[[\"]", 0},  // brackets in strings, an escaped quote
      {nested(100000), 65},
      {std::string(100000, '{'), 65},
  };
  for (const auto& c : cases) {
    try {
      const Json value = parse_limited(c.text);
      EXPECT_EQ(c.refused_at, 0u) << c.text.substr(0, 80);
      EXPECT_EQ(value, Json::parse(c.text));
      EXPECT_EQ(parse_limited<OrderedJson>(c.text), OrderedJson::parse(c.text));
    } catch (const Json::parse_error& e) {
      EXPECT_EQ(e.byte, c.refused_at) << c.text.substr(0, 80) << ": " << e.what();
    }
  }
  // Text that is not JSON fails as the parser fails it.
  EXPECT_THROW(parse_limited("{\"a\": "), Json::parse_error);
  EXPECT_THROW(parse_limited("]]]"), Json::parse_error);
}

TEST(Json, PlaceOfAParseErrorNamesLineAndColumnOnly) {
  struct Case {
    std::string text;
    const char* place;
  };
  const Case cases[] = {
      {"{", "строка 1, столбец 2"},
      {"", "строка 1, столбец 1"},
      {"{\n  \"a\": x}", "строка 2, столбец 8"},
      {"{\"onec\": {\n \"password\": \"тайна\nещё\"}}", "строка 2, столбец 20"},
      {"{\"пароль\": tru}", "строка 1, столбец 15"},
  };
  for (const auto& c : cases) {
    try {
      (void)parse_limited(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Json::parse_error& e) {
      EXPECT_EQ(place_of(c.text, e.byte), c.place) << c.text << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace korvalis::json
