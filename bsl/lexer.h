#pragma once
// The tokens of a BSL module's text (LF line ends), the one reading of the
// language's surface that every reader of code builds on: the code index's
// declarations and calls, the extension workshop's checks and method
// lookup.
//
//   Т = "ВЫБРАТЬ                   one string token over three lines: a line
//   |  Поле // не комментарий       that goes on with "|" (blanks before it)
//   |ИЗ Т"; // комментарий          continues the string, "" inside is a quote
//
// Kinds:
//   word          a name or a keyword: letters, digits, "_" and the Cyrillic
//                 block, not starting with a digit
//   number        digits, optionally "." and digits
//   string        "…" with its continuation lines; lines of only blanks or a
//                 "//" comment between them belong to the string too. A string
//                 not closed on its line and not continued ends at the line end
//   date          '…' on one line
//   comment       "//" to the end of the line
//   preprocessor  a line whose first non-blank is "#", to its end
//   annotation    "&" and the word after it: &НаКлиенте, &Перед
//   punct         one character, or one of <> <= >=
//
// Every token knows its line; its column is counted in code points on
// demand.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace korvalis::bsl {

enum class Kind : uint8_t { word, number, string, date, comment, preprocessor, annotation, punct };

struct Token {
  uint32_t begin = 0;  // byte offsets into the text
  uint32_t end = 0;
  int32_t line = 0;    // 1-based line of `begin`
  Kind kind = Kind::punct;
};

class Tokens {
 public:
  // The text must outlive the tokens.
  explicit Tokens(std::string_view text);

  std::string_view text() const { return text_; }
  size_t size() const { return tokens_.size(); }
  const Token& operator[](size_t i) const { return tokens_[i]; }
  const std::vector<Token>& all() const { return tokens_; }

  std::string_view spelling(const Token& t) const { return text_.substr(t.begin, t.end - t.begin); }
  std::string_view spelling(size_t i) const { return spelling(tokens_[i]); }
  // A punctuation token of exactly `c`.
  bool is_punct(size_t i, char c) const {
    return i < tokens_.size() && tokens_[i].kind == Kind::punct && tokens_[i].end == tokens_[i].begin + 1 &&
           text_[tokens_[i].begin] == c;
  }
  bool is_word(size_t i) const { return i < tokens_.size() && tokens_[i].kind == Kind::word; }
  // 1-based column in code points of a byte offset on `line`.
  int64_t column(uint32_t offset, int32_t line) const;
  int64_t column(const Token& t) const { return column(t.begin, t.line); }
  int32_t line_count() const { return static_cast<int32_t>(line_starts_.size()); }
  uint32_t line_start(int32_t line) const { return line_starts_[static_cast<size_t>(line - 1)]; }
  // The index of the ")" or "]" that closes the bracket at `open`, or size()
  // when it is never closed.
  size_t closing(size_t open) const;

 private:
  std::string_view text_;
  std::vector<Token> tokens_;
  std::vector<uint32_t> line_starts_;
};

// The text of a string token as the program sees it: the quotes dropped, ""
// one quote, each continuation line joined after a line feed without its
// blanks and "|", the comment and blank lines between them left out.
//   "а""б"            ->  а"б
//   "ВЫБРАТЬ\n  |Т"  ->  ВЫБРАТЬ\nТ
std::string string_value(std::string_view spelling);
// The same, and for every byte of the value the offset in `spelling` of the
// byte it came from (of the first quote for a doubled one), so that a place
// in the value is a place in the module.
std::string string_value(std::string_view spelling, std::vector<uint32_t>& offsets);

// The end of the string token whose opening quote is at text[quote] (past
// its closing quote, or where it ends unclosed), and the line feeds inside
// it, over its continuation lines, appended to `feeds`.
size_t string_end(std::string_view text, size_t quote, std::vector<size_t>& feeds);

// Whether a code point may be part of a name: ASCII letters, digits, "_",
// the Cyrillic block and what ICU calls word characters.
bool is_name_char(text::CodePoint c);

// A name under full case folding; the language's usual letters (ASCII and
// U+0400..U+045F) are folded here without ICU: "ЁЛКА_1" -> "ёлка_1".
void fold_name_into(std::string_view name, std::string& out);
std::string fold_name(std::string_view name);

// Decodes the code point at s[i] and advances i; two-byte sequences (the
// Cyrillic block) are decoded here, the rest by text::next_code_point.
text::CodePoint next_char(std::string_view s, size_t& i);

}  // namespace korvalis::bsl
