#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"

namespace korvalis::text {
namespace {

// Ill-formed UTF-8 becomes U+FFFD here, so the case functions that go through ICU do not return
// such bytes unchanged.
icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Folding without ICU for the texts most met here: ASCII and the basic
// Cyrillic block U+0400..U+045F, where full case folding is a fixed offset
// and keeps the byte length:
//   A..Z -> a..z    U+0400..U+040F (Ѐ..Џ) -> +0x50    U+0410..U+042F (А..Я) -> +0x20
// Nothing when the text holds any other character (ICU folds it then).
bool fold_simple(std::string_view s, std::string& out) {
  out.resize(s.size());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out[i++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      continue;
    }
    if ((c != 0xD0 && c != 0xD1) || i + 1 >= n) return false;
    const auto d = static_cast<unsigned char>(s[i + 1]);
    if (d < 0x80 || d > 0xBF) return false;
    unsigned cp = ((c & 0x1Fu) << 6) | (d & 0x3Fu);
    if (cp <= 0x40F)
      cp += 0x50;
    else if (cp <= 0x42F)
      cp += 0x20;
    else if (cp > 0x45F)
      return false;
    out[i] = static_cast<char>(0xC0 | (cp >> 6));
    out[i + 1] = static_cast<char>(0x80 | (cp & 0x3F));
    i += 2;
  }
  return true;
}

#ifdef __SSE2__
// Bytes of `v` from `lo` to `hi`, unsigned: 0xFF where they are, else 0.
inline __m128i bytes_within(__m128i v, unsigned char lo, unsigned char hi) {
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
  return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(static_cast<char>(hi - lo))), t);
}

// Folds the 16 bytes at `s` into `o` as fold_simple does, when every one of
// them is ASCII or part of a letter of U+0400..U+045F whose two bytes both
// lie within s[0..16] (s[16], the byte after, is read to see whether the
// last byte's letter ends there). Returns how many bytes were folded whole
// letters: 16, or 15 when s[15] begins a letter (its fold written too, and
// written again by the next step); 0 when the block holds anything else,
// and nothing is written.
//
//   "Запрос = Новый Q"  ->  "запрос = новый q", 16
//   "Ёлка" (Ё: D0 81)   ->  D1 91 ...: lead and second byte both change
inline size_t fold_block(const char* s, char* o) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
  const __m128i prev = _mm_slli_si128(x, 1);  // the block begins a character: nothing before
  const __m128i d0 = _mm_set1_epi8(static_cast<char>(0xD0)), d1 = _mm_set1_epi8(static_cast<char>(0xD1));
  const __m128i ascii = _mm_cmpgt_epi8(x, _mm_set1_epi8(-1));
  const __m128i is_d0 = _mm_cmpeq_epi8(x, d0), is_d1 = _mm_cmpeq_epi8(x, d1);
  // A lead D0 with any second byte, D1 with 80..9F (U+0440..U+045F).
  const __m128i lead_ok = _mm_or_si128(_mm_and_si128(is_d0, bytes_within(next, 0x80, 0xBF)),
                                       _mm_and_si128(is_d1, bytes_within(next, 0x80, 0x9F)));
  const __m128i after_d0 = _mm_cmpeq_epi8(prev, d0);
  const __m128i second = _mm_and_si128(bytes_within(x, 0x80, 0xBF), _mm_or_si128(after_d0, _mm_cmpeq_epi8(prev, d1)));
  const __m128i ok = _mm_or_si128(ascii, _mm_or_si128(lead_ok, second));
  if (_mm_movemask_epi8(ok) != 0xFFFF) return 0;
  // After D0: 80..8F +0x10 (with the lead made D1), 90..9F +0x20, A0..AF
  // -0x20 (lead made D1), B0..BF kept; after D1 every byte is kept.
  const __m128i s0 = _mm_and_si128(second, after_d0);
  __m128i add = _mm_and_si128(_mm_and_si128(s0, bytes_within(x, 0x80, 0x8F)), _mm_set1_epi8(0x10));
  add = _mm_or_si128(add, _mm_and_si128(_mm_and_si128(s0, bytes_within(x, 0x90, 0x9F)), _mm_set1_epi8(0x20)));
  add = _mm_or_si128(add, _mm_and_si128(_mm_and_si128(s0, bytes_within(x, 0xA0, 0xAF)),
                                        _mm_set1_epi8(static_cast<char>(0xE0))));
  const __m128i lead_up = _mm_and_si128(is_d0, _mm_or_si128(bytes_within(next, 0x80, 0x8F), bytes_within(next, 0xA0, 0xAF)));
  add = _mm_or_si128(add, _mm_and_si128(lead_up, _mm_set1_epi8(1)));
  add = _mm_or_si128(add, _mm_and_si128(bytes_within(x, 'A', 'Z'), _mm_set1_epi8(0x20)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_add_epi8(x, add));
  return (_mm_movemask_epi8(_mm_or_si128(is_d0, is_d1)) & 0x8000) ? 15 : 16;
}
#endif

}  // namespace

std::string fold_case(std::string_view s) {
  std::string simple;
  if (fold_simple(s, simple)) return simple;
  icu::UnicodeString u = to_icu(s);
  // Full folding may change the length, as ß becomes ss.
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return from_icu(u);
}

void fold_case_into(std::string_view s, std::string& out) {
  // Written through a pointer into room made first: the fast paths keep
  // the byte length, and only what ICU folds may need more.
  const size_t n = s.size();
  out.resize(n);
  char* o = out.data();
  size_t w = 0;
  constexpr uint64_t HIGH = 0x8080808080808080ull;
  for (size_t i = 0; i < n;) {
#ifdef __SSE2__
    // Sixteen bytes at once where they are ASCII and basic Cyrillic; the
    // room is there: out keeps at least n - i bytes past w.
    if (i + 17 <= n) {
      if (const size_t done = fold_block(s.data() + i, o + w)) {
        i += done;
        w += done;
        continue;
      }
    }
#endif
    uint64_t eight;
    if (i + 8 <= n && (std::memcpy(&eight, s.data() + i, 8), (eight & HIGH) == 0)) {
      // Eight ASCII bytes at once, as ascii_lower_into lowers them.
      const uint64_t seven = eight & ~HIGH;
      const uint64_t upper = ~eight & ((seven + 0x3F3F3F3F3F3F3F3Full) ^ (seven + 0x2525252525252525ull)) & HIGH;
      eight |= upper >> 2;
      std::memcpy(o + w, &eight, 8);
      i += 8;
      w += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      o[w++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    if ((c == 0xD0 || c == 0xD1) && i + 1 < n) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      unsigned cp = ((c & 0x1Fu) << 6) | (d & 0x3Fu);
      if (d >= 0x80 && d <= 0xBF && cp <= 0x45F) {
        // The basic Cyrillic block, as fold_simple folds it.
        if (cp <= 0x40F)
          cp += 0x50;
        else if (cp <= 0x42F)
          cp += 0x20;
        o[w++] = static_cast<char>(0xC0 | (cp >> 6));
        o[w++] = static_cast<char>(0x80 | (cp & 0x3F));
        i += 2;
        continue;
      }
    }
    // Any other code point through ICU, alone: full folding looks at no
    // neighbour. An ill-formed sequence folds to U+FFFD, as fold_case has it.
    const size_t from = i;
    std::string folded = "\xEF\xBF\xBD";
    if (next_code_point(s, i) >= 0) {
      icu::UnicodeString u = to_icu(s.substr(from, i - from));
      u.foldCase(U_FOLD_CASE_DEFAULT);
      folded.clear();
      u.toUTF8String(folded);
    }
    if (w + folded.size() + (n - i) > out.size()) {
      out.resize(w + folded.size() + (n - i));
      o = out.data();
    }
    std::memcpy(o + w, folded.data(), folded.size());
    w += folded.size();
  }
  out.resize(w);
}

FoldedLines::FoldedLines(std::string_view folded_needle) : needle_(folded_needle) {}

namespace {

// The line feeds from `begin` to `end`, sixteen bytes at a time where it can.
int64_t line_feeds(const char* begin, const char* end) {
  int64_t n = 0;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - begin >= 16) {
    // Up to 255 blocks counted by byte before the counts are added up.
    const int64_t blocks = std::min<int64_t>((end - begin) / 16, 255);
    __m128i sums = _mm_setzero_si128();
    for (int64_t k = 0; k < blocks; ++k, begin += 16)
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(begin)), lf));
    const __m128i wide = _mm_sad_epu8(sums, _mm_setzero_si128());
    n += _mm_cvtsi128_si32(wide) + _mm_extract_epi16(wide, 4);
  }
#endif
  return n + std::count(begin, end, '\n');
}

}  // namespace

int64_t FoldedLines::first_line(std::string_view s) const {
  if (needle_.empty()) return 0;
  // Folded a run of whole lines at a time, so that a text is folded only
  // as far as the run holding the first place; the runs start short (the
  // place is often near the top) and grow.
  std::string folded;
  int64_t line = 1;
  for (size_t from = 0, run = 256; from < s.size(); run = std::min<size_t>(run * 2, 65536)) {
    size_t to = from + run >= s.size() ? s.size() : s.find('\n', from + run);
    to = to == std::string_view::npos ? s.size() : to + 1;
    fold_case_into(s.substr(from, to - from), folded);
    const char* begin = folded.data();
    if (const char* at = platform::find_bytes(begin, folded.size(), needle_)) return line + line_feeds(begin, at);
    line += line_feeds(begin, begin + folded.size());
    from = to;
  }
  return 0;
}

std::string to_lower(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  // The root locale keeps the result independent of the machine's language settings, such as the
  // Turkish rules for i.
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

std::string to_upper(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

// The offset i must be below s.size(), since the macro reads a byte before it checks the end. It
// consumes at least one byte even when the sequence is ill-formed, which is what lets the loops
// built on it end.
CodePoint next_code_point(std::string_view s, size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  const int32_t len = static_cast<int32_t>(s.size());
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, len, c);
  i = static_cast<size_t>(pos);
  return c;
}

void append_code_point(std::string& out, CodePoint c) {
  uint8_t buf[4];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, 4, c, error);
  // Surrogates and values outside Unicode, negative ones included, are written as U+FFFD.
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

size_t code_points(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
  return n;
}

// Counts code points, so a multi-byte character is never split; a text shorter than n comes back
// whole.
std::string cut(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) next_code_point(s, i);
  return std::string(s.substr(0, i));
}

std::string tail(std::string_view s, size_t n) {
  // Two passes: with 5 code points and n = 2, the second one skips 3 and keeps the rest.
  const size_t total = code_points(s);
  if (total <= n) return std::string(s);
  size_t i = 0;
  for (size_t k = 0; k < total - n; ++k) next_code_point(s, i);
  return std::string(s.substr(i));
}

bool is_space(CodePoint c) {
  // The separators U+001C..U+001F lack Unicode's White_Space property and are added by hand. A
  // negative value, meaning an ill-formed sequence, is not a space.
  return (c >= 0x1C && c <= 0x1F) || (c >= 0 && u_isUWhiteSpace(c));
}

bool is_word_char(CodePoint c) {
  return c == '_' || (c >= 0 && u_isalnum(c));
}

namespace {

template <class Stop>
size_t skip_space_until(std::string_view s, size_t i, Stop stop) {
  while (i < s.size()) {
    // The character is read through a trial offset, and i moves once it is accepted, so the result
    // points at the character that stopped the skip.
    size_t next = i;
    const CodePoint c = next_code_point(s, next);
    if (!is_space(c) || stop(c)) break;
    i = next;
  }
  return i;
}

// Maps one code point to exactly one, unlike fold_case, so words and text can be compared step by
// step.
CodePoint simple_fold(CodePoint c) { return static_cast<CodePoint>(u_foldCase(c, U_FOLD_CASE_DEFAULT)); }

}  // namespace

size_t skip_space(std::string_view s, size_t i) {
  return skip_space_until(s, i, [](CodePoint) { return false; });
}

size_t skip_space_in_line(std::string_view s, size_t i) {
  // Stops on the newline itself but passes a carriage return: two spaces followed by CR LF give
  // offset 3.
  return skip_space_until(s, i, [](CodePoint c) { return c == '\n'; });
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

void ascii_lower_into(std::string_view in, std::string& out) {
  out.resize(in.size());
  const char* src = in.data();
  char* dst = out.data();
  const size_t n = in.size();
  size_t i = 0;
  // Eight bytes are handled at once, each on its own, so byte order does not matter. With the high
  // bit removed a byte is at most 0x7F, and adding 0x3F cannot carry into its neighbour.
  constexpr uint64_t HIGH = 0x8080808080808080ull;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, src + i, 8);
    const uint64_t seven = w & ~HIGH;
    const uint64_t above_z = seven + 0x2525252525252525ull;  // high bit: byte > 'Z'
    const uint64_t from_a = seven + 0x3F3F3F3F3F3F3F3Full;   // high bit: byte >= 'A'
    // The high bit ends up set just for A..Z. For A, 0x41 + 0x3F = 0x80 sets it while 0x41 + 0x25
    // = 0x66 does not; for [, both sums set it and cancel out. ~w leaves out bytes from 0x80 up,
    // whose low bits may look like letters.
    const uint64_t upper = ~w & (from_a ^ above_z) & HIGH;
    // 0x80 shifted right by two is 0x20, the distance from A to a.
    w |= upper >> 2;
    std::memcpy(dst + i, &w, 8);
  }
  for (; i < n; ++i) dst[i] = ascii_lower(src[i]);
}

FoldedWords::FoldedWords(const std::vector<std::string_view>& words) {
  for (std::string_view w : words) {
    // An empty word keeps its place, so indexes in folded equal those in words; matching skips it.
    std::u32string& f = folded.emplace_back();
    for (size_t i = 0; i < w.size();) f += static_cast<char32_t>(simple_fold(next_code_point(w, i)));
  }
  // Marks both cases of a letter: a word starting with E sets the entries for e and E.
  for (CodePoint c = 0; c < 0x80; ++c)
    for (const auto& f : folded)
      if (!f.empty() && f[0] == static_cast<char32_t>(simple_fold(c))) ascii_first[static_cast<size_t>(c)] = true;
}

std::optional<FoldedWords::Match> FoldedWords::at(std::string_view s, size_t pos) const {
  if (pos >= s.size()) return std::nullopt;
  size_t i = pos;
  return at(s, pos, next_code_point(s, i));
}

// c must be the code point found at pos. The first word in list order wins, not the longest: with
// end before endif, the text endif matches end. What follows the match is not looked at, so end
// also matches inside ending.
std::optional<FoldedWords::Match> FoldedWords::match(std::string_view s, size_t pos, CodePoint c) const {
  if (pos >= s.size()) return std::nullopt;
  const char32_t first = static_cast<char32_t>(simple_fold(c));
  size_t after_first = 0;  // found once a word's first code point matches
  for (size_t k = 0; k < folded.size(); ++k) {
    const std::u32string& word = folded[k];
    if (word.empty() || word[0] != first) continue;
    // Zero can mean "not computed yet" because the offset after a code point is at least 1.
    if (after_first == 0) {
      after_first = pos;
      next_code_point(s, after_first);
    }
    size_t i = after_first, matched = 1;
    // A mismatch also moves i, which does no harm: matched then stays short of the word's length
    // and i is dropped.
    while (matched < word.size() && i < s.size() &&
           static_cast<char32_t>(simple_fold(next_code_point(s, i))) == word[matched])
      ++matched;
    if (matched == word.size()) return Match{k, i};
  }
  return std::nullopt;
}

std::string_view strip(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    if (!is_space(next_code_point(s, next))) break;
    begin = next;
  }
  // The text is walked forward to its end, and end moves just past each non-space, so inner spaces
  // survive. A text of one space, a, space, b, space gives begin 1 and end 4. If all is space,
  // both equal the size and the view is empty.
  size_t end = begin;  // end of the last non-space code point seen
  for (size_t i = begin; i < s.size();) {
    CodePoint c = next_code_point(s, i);
    if (!is_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (next_code_point(s, i) < 0) return false;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    // One U+FFFD stands for each ill-formed sequence as next_code_point delimits it, which may be
    // several bytes.
    CodePoint c = next_code_point(s, i);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(start, i - start));
  }
  return out;
}

std::string printable(std::string_view s) {
  constexpr const char* HEX = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const CodePoint c = next_code_point(s, i);
    if (c >= 0x20 && (c < 0x7F || c > 0x9F)) {
      out.append(s.substr(start, i - start));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c >= 0x80) {
      out += "\\u00";
      out += HEX[(c >> 4) & 0xF];
      out += HEX[c & 0xF];
    } else {
      // A control character below 0x80, or each byte of an ill-formed sequence.
      for (size_t k = start; k < i; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        out += "\\x";
        out += HEX[b >> 4];
        out += HEX[b & 0xF];
      }
    }
  }
  return out;
}

std::optional<std::string> decode_cp1251(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open("windows-1251", &status),
                                                          &ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  // Makes an undecodable byte an error instead of a silent substitute.
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  icu::UnicodeString u;
  // A single-byte code page never needs more than one UTF-16 unit per byte.
  const int32_t cap = static_cast<int32_t>(bytes.size()) + 1;
  UChar* buf = u.getBuffer(cap);
  int32_t n = ucnv_toUChars(conv.get(), buf, cap, bytes.data(), static_cast<int32_t>(bytes.size()),
                            &status);
  // A buffer taken with getBuffer must be released before the string is used again, on failure
  // too, then with length 0.
  u.releaseBuffer(U_SUCCESS(status) ? n : 0);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU maps the one unassigned byte 0x98 to a substitute; treat it as a failure too.
  if (bytes.find('\x98') != std::string_view::npos) return std::nullopt;
  return from_icu(u);
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t k) -> uint16_t {
    auto b0 = static_cast<uint8_t>(bytes[k]), b1 = static_cast<uint8_t>(bytes[k + 1]);
    return big_endian ? static_cast<uint16_t>(b0 << 8 | b1) : static_cast<uint16_t>(b1 << 8 | b0);
  };
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    uint16_t u = unit(i);
    i += 2;
    // A lead and trail unit join into one character: D83D DE00 gives U+1F600. A surrogate without
    // its partner uses up its own two bytes alone, so the following unit is still decoded.
    if (U16_IS_LEAD(u) && i + 1 < bytes.size() && U16_IS_TRAIL(unit(i))) {
      append_code_point(out, U16_GET_SUPPLEMENTARY(u, unit(i)));
      i += 2;
    } else if (U16_IS_SURROGATE(u)) {
      out += "\xEF\xBF\xBD";
    } else {
      append_code_point(out, u);
    }
  }
  // An odd byte left at the end is half a unit and also becomes U+FFFD.
  if (i < bytes.size()) out += "\xEF\xBF\xBD";
  return out;
}

std::string normalize_newlines(std::string_view s) {
  std::string out(s);
  normalize_newlines_in_place(out);
  return out;
}

void normalize_newlines_in_place(std::string& s) {
  size_t w = s.find('\r');
  if (w == std::string::npos) return;
  // The write position w never passes the read position r, so unread bytes are not overwritten. CR
  // LF and a lone CR each become one LF: a CR LF b CR c shrinks from 6 bytes to 5.
  for (size_t r = w; r < s.size(); ++r) {
    if (s[r] == '\r') {
      s[w++] = '\n';
      if (r + 1 < s.size() && s[r + 1] == '\n') ++r;
    } else {
      s[w++] = s[r];
    }
  }
  s.resize(w);
}

std::string read_text_any(const std::filesystem::path& path) {
  std::string bytes = files::read_file(path);
  std::string_view body = bytes;
  if (body.starts_with(UTF8_BOM)) body.remove_prefix(UTF8_BOM.size());
  // UTF-8 must be tried first: nearly every byte sequence is also valid windows-1251, so the other
  // order would garble UTF-8 files. The last fallback serves text that fails both, such as one
  // holding the byte 0x98.
  if (is_valid_utf8(body)) return std::string(body);
  if (auto cp = decode_cp1251(bytes)) return *cp;
  return replace_invalid_utf8(body);
}

int64_t to_integer(std::string_view text) {
  std::string_view t = text::strip(text);
  std::string_view digits = t;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  int64_t value = 0;
  // The sign was removed by hand because from_chars does not take a plus. It does take a minus, so
  // this check is what rejects +-5.
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 64 bits sets ec and ends in the same UserError as empty or
    // non-numeric text.
    if (ec == std::errc() && end == digits.data() + digits.size())
      return t.front() == '-' ? -value : value;
  }
  throw UserError("Не целое число: \"" + std::string(text) + "\"");
}

}  // namespace korvalis::text
