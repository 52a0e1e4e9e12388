/*
 * Runs four line-splitting rules over the same short texts, then checks line numbering by byte
 * offset against tables written by hand. The callback-based rule goes through any_break, which
 * gathers its lines into a list comparable with the others. The second test holds LineIndex, the
 * free line_of and split_at_lf to one numbering, so a change to any of them shows up as a
 * disagreement.
 */
#include "base/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvalis::lines {
namespace {

using Lines = std::vector<std::string_view>;

Lines any_break(std::string_view s) {
  Lines out;
  int64_t expected = 0;
  for_each_line_any_break(s, [&](int64_t number, std::string_view line) {
    // Numbers must start at 1 and rise by one per callback, empty lines included.
    EXPECT_EQ(number, ++expected);
    out.push_back(line);
  });
  return out;
}

// Each rule on the texts that tell them apart.
TEST(Lines, EachRuleOnTheTextsThatTellThemApart) {
  struct Case {
    std::string text;
    // Only at_lf keeps the empty piece after a final LF, so "" gives one line there and none
    // elsewhere. For "a\r\r\nb", dropping_cr removes a single CR, leaving "a\r".
    Lines at_lf, at_breaks, dropping_cr, unicode;
  };
  const Case cases[] = {
      {"a\nb\n", {"a", "b", ""}, {"a", "b"}, {"a", "b"}, {"a", "b"}},
      {"a\r\nb", {"a\r", "b"}, {"a", "b"}, {"a", "b"}, {"a", "b"}},
      {"a\rb", {"a\rb"}, {"a", "b"}, {"a\rb"}, {"a", "b"}},
      {"a\vb", {"a\vb"}, {"a\vb"}, {"a\vb"}, {"a", "b"}},
      {"", {""}, {}, {}, {}},
      {"\n\n", {"", "", ""}, {"", ""}, {"", ""}, {"", ""}},
      {"а\u2028б\u0085в", {"а\u2028б\u0085в"}, {"а\u2028б\u0085в"}, {"а\u2028б\u0085в"}, {"а", "б", "в"}},
      {"a\r\r\nb", {"a\r\r", "b"}, {"a", "", "b"}, {"a\r", "b"}, {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_at_lf(c.text), c.at_lf) << c.text;
    EXPECT_EQ(split_at_breaks(c.text), c.at_breaks) << c.text;
    EXPECT_EQ(split_at_lf_dropping_cr(c.text), c.dropping_cr) << c.text;
    EXPECT_EQ(any_break(c.text), c.unicode) << c.text;
  }
}

// Every offset of a few texts against the line it is on, and every line's
// text: the numbering of split_at_lf.
TEST(Lines, LineIndexAnswersByOffsetAndByLine) {
  struct Case {
    std::string text;
    std::vector<int64_t> line_of;  // for offsets 0 .. size, the last one past the text
    Lines lines;
  };
  const Case cases[] = {
      {"", {1}, {""}},
      {"ab\ncd\n", {1, 1, 1, 2, 2, 2, 3}, {"ab", "cd", ""}},
      {"\n\n", {1, 2, 3}, {"", "", ""}},
      {"a\r\nб", {1, 1, 1, 2, 2, 2}, {"a\r", "б"}},
  };
  for (const auto& c : cases) {
    const LineIndex index(c.text);
    ASSERT_EQ(index.count(), static_cast<int64_t>(c.lines.size())) << c.text;
    for (size_t at = 0; at <= c.text.size(); ++at) {
      EXPECT_EQ(index.line_of(at), c.line_of[at]) << c.text << " @" << at;
      EXPECT_EQ(line_of(c.text, at), c.line_of[at]) << c.text << " @" << at;
    }
    EXPECT_EQ(index.line_of(c.text.size() + 100), index.count()) << c.text;
    EXPECT_EQ(line_of(c.text, c.text.size() + 100), index.count()) << c.text;
    Lines got;
    for (int64_t n = 1; n <= index.count(); ++n) {
      got.push_back(index.line(n));
      EXPECT_EQ(index.line_of(index.start(n)), n) << c.text;
    }
    EXPECT_EQ(got, c.lines) << c.text;
    EXPECT_EQ(got, split_at_lf(c.text)) << c.text;
  }
}

}  // namespace
}  // namespace korvalis::lines
