#pragma once
// Text rules shared by every part of the program.
//
// Inside the program text is UTF-8 in std::string. Everything that depends
// on Unicode (case folding, casing, word classes, white space, counting and
// cutting by code points, code-page decoding) goes through these helpers,
// which use ICU; nothing here looks at bytes as characters.
//
// Notes on invalid UTF-8: functions that take UTF-8 treat each maximal
// ill-formed subsequence as one U+FFFD (the Unicode "best practice", also
// what ICU's converters do), so they never throw on bad input.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalis::text {

using CodePoint = int32_t;

// Full default case folding: "Straße ЁЛКА" -> "strasse ёлка".
std::string fold_case(std::string_view s);
// Full Unicode lower and upper casing (root locale).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Number of code points.
size_t code_points(std::string_view s);
// The first n code points of s (all of s when it is shorter).
std::string cut(std::string_view s, size_t n);
// The last n code points of s (all of s when it is shorter).
std::string tail(std::string_view s, size_t n);

// White space as the program understands it: Unicode White_Space plus the
// separators U+001C..U+001F.
bool is_space(CodePoint c);
// A letter or digit of any script, or "_".
bool is_word_char(CodePoint c);
// s without white space at either end.
std::string_view strip(std::string_view s);
// The position after the white space that starts at s[i]:
//   skip_space("А  .Б", 2)  ->  4          (the two blanks after "А")
size_t skip_space(std::string_view s, size_t i);
// The same, but a line feed stops it: the white space of one line.
size_t skip_space_in_line(std::string_view s, size_t i);

// ASCII capitals to small letters, every other byte as it is: for what
// compares without case in ASCII only, like file endings (".BSL" -> ".bsl")
// or SQLite's LIKE.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
// The same into `out` (resized to fit), eight bytes at a time: for whole
// module texts.
void ascii_lower_into(std::string_view in, std::string& out);

// Words looked for at a position of a text, compared under simple case
// folding code point by code point, so that every script and every mix of
// capitals matches:
//   FoldedWords{{"Процедура", "Функция"}}.at("ФУНКЦИЯ Имя()", 0)  ->  {1, 14}
// The words are tried in their order; the first that matches wins.
struct FoldedWords {
  struct Match {
    size_t word;  // index of the word
    size_t end;   // the position after it
  };
  explicit FoldedWords(const std::vector<std::string_view>& words);
  std::optional<Match> at(std::string_view s, size_t pos) const;
  // The same when the caller has decoded the code point at s[pos] already:
  // scanners that look at every position mostly see ASCII that begins no
  // word, which is refused here without a call.
  std::optional<Match> at(std::string_view s, size_t pos, CodePoint first) const {
    if (first >= 0 && first < 0x80 && !ascii_first[static_cast<size_t>(first)]) return std::nullopt;
    return match(s, pos, first);
  }

  std::vector<std::u32string> folded;
  std::array<bool, 0x80> ascii_first{};  // ASCII code points that fold to a word's first

 private:
  std::optional<Match> match(std::string_view s, size_t pos, CodePoint first) const;
};

// Full default case folding into `out` (replaced), as fold_case folds, in
// one pass with no string made per line or per character: ASCII and the
// basic Cyrillic block are folded in place, any other code point through
// ICU alone (full folding looks at no neighbour), so the folded text has
// the source's line feeds, line for line.
void fold_case_into(std::string_view s, std::string& out);

// The first line whose full case folding holds a folded needle: the text
// folded once (fold_case_into) and the needle looked for in it, instead of
// a folded string made for every line:
//   FoldedLines("запрос").first_line("А = 1;\nЗапРОС = Новый;")  ->  2
class FoldedLines {
 public:
  // `folded_needle`: a text folded by fold_case, without a line feed.
  explicit FoldedLines(std::string_view folded_needle);
  // The 1-based line (LF-separated) of `s`; 0 when no line holds the
  // needle, or the needle is empty.
  int64_t first_line(std::string_view s) const;

 private:
  std::string needle_;
};

// A whole number written as text, spaces around it allowed:
//   "  42" -> 42,  "-1" -> -1,  "+7" -> 7
// Anything else ("1.5", "", "42a", out of range) throws UserError
// `Не целое число: "TEXT"` with the text as given.
int64_t to_integer(std::string_view text);

// Decodes one code point at s[i] and advances i; an ill-formed sequence
// yields -1 and i moves past its maximal subpart.
CodePoint next_code_point(std::string_view s, size_t& i);
// Appends c as UTF-8.
void append_code_point(std::string& out, CodePoint c);

bool is_valid_utf8(std::string_view s);
// s with each ill-formed subsequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view s);

// Text, usually a path, made safe to print on a console line: control
// characters (U+0000..U+001F, U+007F..U+009F) and the bytes of ill-formed
// sequences are written as visible escapes, everything else as it is:
//   "Catalogs/A\x1b[2JB.xml"  ->  "Catalogs/A\\x1b[2JB.xml"
//   "Ext/A\nB.bsl"            ->  "Ext/A\\nB.bsl"
//   "Ext/A\xFF.bsl"           ->  "Ext/A\\xff.bsl"
//   "Catalogs\\Связь.xml"     ->  "Catalogs\\Связь.xml"  (a backslash is no escape)
// \t, \n and \r have their short escapes; other C0 characters, DEL and bad
// bytes are \xHH, C1 characters \u0085 and the like.
std::string printable(std::string_view s);

// Windows code page 1251; nothing when a byte has no character there.
std::optional<std::string> decode_cp1251(std::string_view bytes);
// UTF-16 without its byte-order mark; unpaired surrogates and a trailing odd
// byte become U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian);

// CR LF and a lone CR each become LF.
std::string normalize_newlines(std::string_view s);
// The same in place.
void normalize_newlines_in_place(std::string& s);

// A whole text file whose encoding is not declared: UTF-8 (a leading
// byte-order mark skipped); else Windows code page 1251; else UTF-8 with
// every undecodable sequence replaced by U+FFFD. Throws UserError when the
// file cannot be read.
std::string read_text_any(const std::filesystem::path& path);

}  // namespace korvalis::text
