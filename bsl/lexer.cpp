/*
 * Cuts module text into tokens in one pass and decodes names and string literals. The Tokens
 * constructor records byte offsets and line starts; string_end tells it where a literal stops,
 * which may be several lines further on. Later calls work from those records: column counts
 * characters from a line's start, closing pairs brackets by token. string_value reads a literal's
 * text by the same continuation rules as string_end, so the two must change together.
 */
#include "bsl/lexer.h"

#include <algorithm>

namespace korvalis::bsl {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The line feed is left out on purpose: skipping blanks must stop at it, because callers count
// lines there.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The position after the blanks at text[i] on its line; no-break spaces
// count as blanks.
size_t skip_blanks(std::string_view text, size_t i) {
  while (i < text.size()) {
    if (is_blank(text[i])) {
      ++i;
    } else if (text.compare(i, 2, "\xC2\xA0") == 0) {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

// Gives the position of the line feed itself, not the one after it, so the caller still meets the
// feed and counts it.
size_t line_end(std::string_view text, size_t i) {
  const size_t lf = text.find('\n', i);
  return lf == std::string_view::npos ? text.size() : lf;
}

}  // namespace

bool is_name_char(text::CodePoint c) {
  // A negative value fails both range tests and is left to text::is_word_char.
  if (c >= 0 && c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return (c >= 0x400 && c <= 0x4FF) || text::is_word_char(c);
}

text::CodePoint next_char(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // Short way for two-byte sequences, which cover Cyrillic; lead bytes C0 and C1 are refused as
  // overlong. The caller must ensure i < s.size().
  if ((b & 0xE0) == 0xC0 && b >= 0xC2 && i + 1 < s.size() && is_continuation(s[i + 1])) {
    const text::CodePoint c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    i += 2;
    return c;
  }
  return text::next_code_point(s, i);
}

// Folds in place while the name is ASCII or basic Cyrillic; at the first other character the whole
// name is folded again by text::fold_case. So name must not view out, which is already changed by
// then.
void fold_name_into(std::string_view name, std::string& out) {
  out.assign(name);
  for (size_t i = 0; i < out.size();) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) {
      if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + 32);
      ++i;
      continue;
    }
    if ((b == 0xD0 || b == 0xD1) && i + 1 < out.size() && is_continuation(out[i + 1])) {
      const int c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(out[i + 1]) & 0x3F);
      int folded = c;
      // А (0x410) becomes 0x430, and Ё (0x401) becomes 0x451. Results stay within two bytes, so
      // the length never changes: 0x451 is written as D1 91.
      if (c >= 0x410 && c <= 0x42F) folded = c + 0x20;
      else if (c >= 0x400 && c <= 0x40F) folded = c + 0x50;
      else if (c > 0x45F) {
        out = text::fold_case(name);
        return;
      }
      out[i] = static_cast<char>(0xC0 | (folded >> 6));
      out[i + 1] = static_cast<char>(0x80 | (folded & 0x3F));
      i += 2;
      continue;
    }
    out = text::fold_case(name);
    return;
  }
}

std::string fold_name(std::string_view name) {
  std::string out;
  fold_name_into(name, out);
  return out;
}

// Returns the position after the closing quote, and adds to feeds each line feed the literal
// spans. For "a, a line feed, then |b" the quote is at 0, feeds gets 2 and the result is 6. A
// literal still open at the end of the text ends there.
size_t string_end(std::string_view text, size_t quote, std::vector<size_t>& feeds) {
  const size_t n = text.size();
  size_t i = quote + 1;
  for (;;) {
    size_t stop = i;
    while (stop < n && text[stop] != '"' && text[stop] != '\n') ++stop;
    if (stop == n) return n;
    if (text[stop] == '"') {
      if (stop + 1 < n && text[stop + 1] == '"') {
        i = stop + 2;
        continue;
      }
      return stop + 1;
    }
    // Open at the line's end: it goes on where a later line starts with
    // "|", over blank and comment lines.
    size_t look = stop;
    // Feeds are added before it is known whether the string goes on; this size lets them be taken
    // back if it does not, or the constructor would count those lines twice.
    const size_t kept = feeds.size();
    feeds.push_back(stop);
    bool continued = false;
    while (look < n) {
      const size_t at = skip_blanks(text, look + 1);
      if (at < n && text[at] == '|') {
        continued = true;
        look = at;
        break;
      }
      if (at < n && text[at] == '\n') {
        look = at;
        feeds.push_back(at);
        continue;
      }
      if (at + 1 < n && text[at] == '/' && text[at + 1] == '/') {
        look = line_end(text, at);
        if (look >= n) break;
        feeds.push_back(look);
        continue;
      }
      break;
    }
    if (!continued) {
      feeds.resize(kept);
      return stop;  // ends with its line; the line feed is read as usual
    }
    i = look + 1;
  }
}

Tokens::Tokens(std::string_view text) : text_(text) {
  tokens_.reserve(text.size() / 6 + 16);
  line_starts_.push_back(0);
  int32_t line = 1;
  bool line_begun = false;  // a token stands before, on this line
  const size_t n = text.size();
  // Lines are numbered from 1, and line_starts_ gains one entry per line feed, including those
  // inside strings.
  auto new_line_at = [&](size_t lf) {
    line_starts_.push_back(static_cast<uint32_t>(lf + 1));
    ++line;
  };
  size_t pos = 0;
  std::vector<size_t> feeds;  // the line feeds inside a string
  while (pos < n) {
    const char c = text[pos];
    if (c == '\n') {
      new_line_at(pos);
      line_begun = false;
      ++pos;
      continue;
    }
    if (is_blank(c) || text.compare(pos, 2, "\xC2\xA0") == 0) {
      pos = skip_blanks(text, pos);
      continue;
    }
    Token t;
    t.begin = static_cast<uint32_t>(pos);
    t.line = line;
    const char next = pos + 1 < n ? text[pos + 1] : '\0';
    if (c == '/' && next == '/') {
      t.kind = Kind::comment;
      // The comment stops before its line feed, which the next round turns into a new line.
      pos = line_end(text, pos);
    } else if (c == '#' && !line_begun) {
      t.kind = Kind::preprocessor;
      pos = line_end(text, pos);
    } else if (c == '"') {
      t.kind = Kind::string;
      feeds.clear();
      pos = string_end(text, pos, feeds);
      // Done after t.line was set, so a string of several lines carries the number of its first.
      for (size_t lf : feeds) new_line_at(lf);
    } else if (c == '\'') {
      t.kind = Kind::date;
      const size_t stop = text.find_first_of("'\n", pos + 1);
      // A date without its closing quote ends before the line feed, so the damage stays on one
      // line.
      pos = stop == std::string_view::npos ? n : (text[stop] == '\'' ? stop + 1 : stop);
    } else if (is_digit(c)) {
      t.kind = Kind::number;
      size_t i = pos;
      while (i < n && is_digit(text[i])) ++i;
      // The point belongs to the number only with a digit behind it: 12.5 is one token, while "1."
      // gives a number and a punct.
      if (i + 1 < n && text[i] == '.' && is_digit(text[i + 1])) {
        ++i;
        while (i < n && is_digit(text[i])) ++i;
      }
      pos = i;
    } else {
      size_t i = pos;
      const text::CodePoint cp = next_char(text, i);
      if (is_name_char(cp)) {
        t.kind = Kind::word;
        size_t end = i;
        while (end < n) {
          size_t k = end;
          if (!is_name_char(next_char(text, k))) break;
          end = k;
        }
        pos = end;
      } else if (c == '&' && pos + 1 < n) {
        size_t k = pos + 1;
        size_t end = k;
        while (end < n) {
          size_t m = end;
          if (!is_name_char(next_char(text, m))) break;
          end = m;
        }
        // An & with no name behind it is plain punctuation, one byte long.
        t.kind = end > k ? Kind::annotation : Kind::punct;
        pos = end > k ? end : pos + 1;
      } else {
        t.kind = Kind::punct;
        // Of the operators only <>, <= and >= are joined; otherwise pos moves over one whole
        // character, so a multi-byte one is not split.
        if ((c == '<' && (next == '>' || next == '=')) || (c == '>' && next == '='))
          pos += 2;
        else
          pos = i;
      }
    }
    t.end = static_cast<uint32_t>(pos);
    tokens_.push_back(t);
    line_begun = true;
  }
}

// Columns count characters from 1, not bytes: in "Аб = 1" the sign = is at byte 5 but column 4.
// The offset must lie on the given line.
int64_t Tokens::column(uint32_t offset, int32_t line) const {
  int64_t n = 1;
  for (size_t i = line_start(line); i < offset; ++i) n += is_continuation(text_[i]) ? 0 : 1;
  return n;
}

// Round and square brackets share one depth and are not matched by shape. For f(a[1], b) with open
// = 1 the result is 8; tokens_.size() means nothing closes it. Brackets inside strings and
// comments do not count.
size_t Tokens::closing(size_t open) const {
  int depth = 0;
  for (size_t i = open; i < tokens_.size(); ++i) {
    if (tokens_[i].kind != Kind::punct) continue;
    const char c = text_[tokens_[i].begin];
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (--depth == 0) return i;
    }
  }
  return tokens_.size();
}

std::string string_value(std::string_view s) {
  std::vector<uint32_t> offsets;
  return string_value(s, offsets);
}

// For each byte of the value, offsets holds its position in s, so a place in the value can be
// traced back to the source. "a""b" gives a"b with offsets 1, 2, 4.
std::string string_value(std::string_view s, std::vector<uint32_t>& offsets) {
  std::string out;
  offsets.clear();
  if (s.empty() || s[0] != '"') return out;
  out.reserve(s.size());
  offsets.reserve(s.size());
  size_t i = 1;
  const size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (c == '"') {
      if (i + 1 < n && s[i + 1] == '"') {
        out += '"';
        offsets.push_back(static_cast<uint32_t>(i));
        i += 2;
        continue;
      }
      break;  // the closing quote
    }
    if (c == '\n') {
      // The next line that goes on with "|"; blank and comment lines between.
      size_t at = i;
      for (;;) {
        at = skip_blanks(s, at + 1);
        if (at < n && s[at] == '|') break;
        // On a blank line this stays at its line feed, and the next round steps past it.
        at = line_end(s, at);
        if (at >= n) return out;
      }
      // Lines are joined by a single feed, whatever blank or comment lines stood between, and the
      // "|" itself is dropped.
      out += '\n';
      offsets.push_back(static_cast<uint32_t>(i));
      i = at + 1;
      continue;
    }
    out += c;
    offsets.push_back(static_cast<uint32_t>(i));
    ++i;
  }
  return out;
}

}  // namespace korvalis::bsl
