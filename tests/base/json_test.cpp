/*
 * Pins down the JSON helpers on both sides, writing and reading. Writing is checked against
 * dump(), which append_string must match byte for byte even on broken UTF-8. Reading is checked
 * for the nesting limit, with the parser's own result as the yardstick for accepted texts, and for
 * turning an error's byte position into a line and column.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace korvalis::json {
namespace {

// The byte FF never occurs in UTF-8 and comes out as U+FFFD instead of throwing. The keys keep
// their order of insertion.
TEST(Json, WritesUtf8AsItIsAndSurvivesBadText) {
  OrderedJson j;
  j["путь"] = "Справочники.Контрагенты";
  j["a"] = std::string("x\xFFy");
  EXPECT_EQ(dump(j), "{\"путь\":\"Справочники.Контрагенты\",\"a\":\"x\uFFFDy\"}");
}

// append_string writes what dump() writes: a table of the cases that differ
// (every byte below 0x80 alone and amid other text, every escape, DEL, every
// script, each kind of bad sequence), then random texts biased toward them.
TEST(Json, AppendedStringIsWhatDumpWrites) {
  // The explicit length 5 keeps the leading NUL. The byte rows sit on the edges of UTF-8: C0 AF is
  // overlong, ED A0 80 a surrogate, ED 9F BF the last valid code point before those, F4 8F BF BF
  // the highest valid one and F4 90 80 80 just past it.
  std::vector<std::string> cases = {
      "", "Процедура П()\n\tВозврат \"а\\б\";\r\nКонецПроцедуры", std::string("\0\x01\x1f\x7f/", 5),
      "\b\f", "\xC0\xAF", "\xC2", "\xE0\x80\xAF", "\xED\xA0\x80", "\xED\x9F\xBF", "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80 и ещё", "\xEF\xBF\xBD", "abc\xFF", "\x80",
      "Справочники/Контрагенты.bsl", "a\"b\\c/d", "Σ ß 𝄞 \uFFFE", "ok\xE2\x82"};
  for (int c = 0; c < 0x80; ++c) {
    cases.push_back(std::string(1, static_cast<char>(c)));
    cases.push_back("Ё" + std::string(1, static_cast<char>(c)) + "z");
  }
  // The fixed seed makes a failure repeatable. Fragments can also join into valid text: D0
  // followed by 80 is one whole character.
  std::mt19937 random(42);
  const std::string pieces[] = {"a", "abcdefgh", "ПроцедураX", "я", "\n", "\"", "\\", "\x01", "\xD0", "\x80", "\xE2\x82\xAC", "\xF0", "\xBF"};
  for (int n = 0; n < 2000; ++n) {
    std::string s;
    for (int k = static_cast<int>(random() % 40); k > 0; --k) s += pieces[random() % std::size(pieces)];
    cases.push_back(std::move(s));
  }
  for (const std::string& s : cases) {
    // Starts non-empty to show that the text is appended and what was there is kept.
    std::string out = "[";
    append_string(out, s);
    EXPECT_EQ(out, "[" + dump(Json(s))) << testing::PrintToString(s);
  }
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, NestingDeeperThanTheLimitIsAParseError) {
  struct Case {
    std::string text;
    size_t refused_at;  // parse_error::byte; 0: read as usual
  };
  // Positions count from 1 and name the bracket that opens level 65. In the fourth row the object
  // is level 1 and six characters precede the arrays, so their 64th bracket is byte 6 + 64 = 70.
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
      // Reached only when the text was accepted, so a row that expects a refusal fails here.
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
