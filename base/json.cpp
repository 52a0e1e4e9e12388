/*
 * Two scans over raw JSON text that build no value: one counts open brackets outside strings to
 * refuse deep nesting before the parser runs, the other turns a parser's byte offset into a line
 * and column.
 */
#include "base/json.h"

#include <algorithm>

#include "base/text.h"

namespace korvalis::json {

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
        // A stray closing bracket leaves the depth at 0, so it cannot buy extra levels for the
        // brackets after it.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
}

std::string place_of(std::string_view text, size_t byte) {
  const size_t at = std::min(byte == 0 ? 0 : byte - 1, text.size());
  // Searching from at - 1 keeps a line feed at the stop itself on the line it ends.
  const size_t line_start = text.rfind('\n', at == 0 ? std::string_view::npos : at - 1);
  const size_t begin = line_start == std::string_view::npos || at == 0 ? 0 : line_start + 1;
  const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(begin), '\n'));
  const size_t column = 1 + text::code_points(text.substr(begin, at - begin));
  return "строка " + std::to_string(line) + ", столбец " + std::to_string(column);
}

}  // namespace korvalis::json
