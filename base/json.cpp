#include "base/json.h"

#include <algorithm>

#include "base/lines.h"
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
