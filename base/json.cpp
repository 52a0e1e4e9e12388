/*
 * Writes strings as JSON, limits how deep input may nest, turns a parser's byte offset into a line
 * and column, and decodes a file's bytes to UTF-8. The depth scan works on raw text before any
 * value exists, keeping just a counter and an in-string flag. place_of needs the same text that
 * was parsed, or its offset points elsewhere.
 */
#include "base/json.h"

#include <algorithm>

#include "base/lines.h"
#include "base/text.h"

namespace korvalis::json {

void append_string(std::string& out, std::string_view s) {
  if (!text::is_valid_utf8(s)) {
    out += dump(Json(std::string(s)));
    return;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // where the bytes not yet written begin
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because a signed char would put the bytes of non-ASCII characters below 0x20 and
    // get them escaped.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\t': out.push_back('t'); break;
      case '\n': out.push_back('n'); break;
      case '\f': out.push_back('f'); break;
      case '\r': out.push_back('r'); break;
      default:
        out += "u00";
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
  }
  out.append(s, run, s.size() - run);
  out.push_back('"');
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
        // Stays at 0 on a stray closing bracket; a negative depth would let later brackets nest
        // past the limit.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
}

std::string place_of(std::string_view text, size_t byte) {
  // A byte of 0 must not wrap around when 1 is subtracted.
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
