#pragma once
// Lines of a text. The readers of the program cut texts into lines by
// different rules, each for a reason of its own; all of them live here,
// named by what they do:
//
//   text        split_at_lf     split_at_breaks    split_at_lf_dropping_cr   for_each_line_any_break
//   "a\nb\n"    a | b | ""      a | b              a | b                     a | b
//   "a\r\nb"    a\r | b         a | b              a | b                     a | b
//   "a\rb"      a\rb            a | b              a\rb                      a | b
//   "a\vb"      a\vb            a\vb               a\vb                      a | b
//   ""          ""              (none)             (none)                    (none)
//
// - split_at_lf: line N is what follows the (N-1)th line feed, so a text
//   with k line feeds has k + 1 lines: the numbering of the code index's
//   texts, whose line ends are line feeds already.
// - split_at_breaks: LF, CR and CR LF each end a line; a final break starts
//   no line. For texts that may come with any line ends.
// - split_at_lf_dropping_cr: LF ends a line and a CR before it goes; a lone
//   CR stays in its line. A final break starts no line.
// - for_each_line_any_break: every line break of Unicode (LF, CR, CR LF, VT,
//   FF, U+001C..U+001E, NEL, LS, PS), numbered from 1; a final break starts
//   no line. The text must be valid UTF-8.
//
// The pieces are views into the text: it must outlive them.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvalis::lines {

std::vector<std::string_view> split_at_lf(std::string_view s);
std::vector<std::string_view> split_at_breaks(std::string_view s);
std::vector<std::string_view> split_at_lf_dropping_cr(std::string_view s);

// Length in bytes of the line break that starts at s[i], 0 when there is
// none (for_each_line_any_break's breaks). The text is valid UTF-8, so the
// multi-byte breaks cannot start inside another character.
inline size_t line_break_at(std::string_view s, size_t i) {
  switch (static_cast<unsigned char>(s[i])) {
    case '\n':
    case '\v':
    case '\f':
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case '\r':
      return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    case 0xC2:  // U+0085 NEXT LINE
      return i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85 ? 2 : 0;
    case 0xE2:  // U+2028 LINE SEPARATOR, U+2029 PARAGRAPH SEPARATOR
      return i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)
                 ? 3
                 : 0;
    default:
      return 0;
  }
}


// Where the lines of a text start, split_at_lf's numbering: line N begins
// after the (N-1)th line feed, so a text with k line feeds has k + 1 lines.
// Made once per text, then asked by offset or by line:
//
//   text "ab\ncd\n"      starts 0, 3, 6
//   line_of(0..2) = 1    line_of(3..5) = 2    line_of(6) = 3
//   line(1) = "ab"       line(2) = "cd"       line(3) = ""
//
// The text must outlive the index. For one offset, line_of below reads
// only the text before it.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  // Lines of the text: its line feeds + 1.
  int64_t count() const { return static_cast<int64_t>(starts_.size()); }
  // The 1-based line that holds text[offset]; an offset at or past the
  // end is on the last line.
  int64_t line_of(size_t offset) const;
  // Where line n (1..count()) starts.
  size_t start(int64_t n) const;
  // Line n (1..count()) without its line feed.
  std::string_view line(int64_t n) const;

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

// The 1-based line that holds text[offset], as LineIndex(text).line_of
// answers, from the line feeds before it alone: for a text asked once.
int64_t line_of(std::string_view text, size_t offset);


// Calls `line(number, text)` for every line of `s`.
template <class Line>
void for_each_line_any_break(std::string_view s, Line line) {
  int64_t number = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    if (const size_t n = line_break_at(s, i)) {
      line(++number, s.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < s.size()) line(++number, s.substr(start));
}

}  // namespace korvalis::lines
