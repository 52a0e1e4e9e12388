#include "base/json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/lines.h"
#include "base/text.h"

namespace korvalis::json {

namespace {

// The length of the valid UTF-8 sequence of more than one byte at `p`, or 0.
size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  auto continuation = [&](size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return p + k < end && p[k] >= low && p[k] <= high;
  };
  if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// Whether a text is valid UTF-8 as dump() reads it: ASCII eight bytes at a
// time, two-byte sequences (Cyrillic) on their own path.
bool valid_utf8(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
    } else if (c >= 0xC2 && c <= 0xDF && p + 1 < end && (p[1] & 0xC0) == 0x80) {
      p += 2;
    } else {
      const size_t n = sequence_length(p, end);
      if (n == 0) return false;
      p += n;
    }
  }
  return true;
}

// The first byte at or after `p` that dump() escapes, or `end`.
const unsigned char* next_escaped(const unsigned char* p, const unsigned char* end) {
  constexpr uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint64_t quote = w ^ (ONES * '"'), backslash = w ^ (ONES * '\\');
    // A byte below 0x20, a quote or a backslash sets its high bit here (a
    // byte after one may too, which the bytes' own test below sorts out).
    const uint64_t special = ((w - ONES * 0x20) | (quote - ONES) | (backslash - ONES)) & ~w & HIGH;
    if (special) break;
  }
  for (; p < end; ++p)
    if (*p < 0x20 || *p == '"' || *p == '\\') return p;
  return end;
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  if (!valid_utf8(p, end)) {
    out += dump(Json(std::string(s)));
    return;
  }
  out.reserve(out.size() + s.size() + s.size() / 16 + 2);
  out += '"';
  while (p < end) {
    const unsigned char* e = next_escaped(p, end);
    out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(e - p));
    if (e == end) break;
    switch (const unsigned char c = *e) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        constexpr const char* HEX = "0123456789abcdef";
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 15];
      }
    }
    p = e + 1;
  }
  out += '"';
}

void check_depth(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character cannot end the string
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth)
          throw Json::parse_error::create(
              101, i + 1, "syntax error while parsing value - nesting deeper than " + std::to_string(max_depth) + " levels",
              nullptr);
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
}

std::string place_of(std::string_view text, size_t byte) {
  const size_t at = std::min(byte == 0 ? 0 : byte - 1, text.size());
  const lines::LineIndex index(text);
  const int64_t line = index.line_of(at);
  const size_t begin = index.start(line);
  const size_t column = 1 + text::code_points(text.substr(begin, at - begin));
  return "строка " + std::to_string(line) + ", столбец " + std::to_string(column);
}

std::string file_text(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return text::decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return text::decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  for (size_t i = 0; i < bytes.size();) {
    const size_t at = i;
    if (text::next_code_point(bytes, i) < 0)
      throw NotUtf8(1 + static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at), '\n')));
  }
  return std::string(bytes);
}

}  // namespace korvalis::json
