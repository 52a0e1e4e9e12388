/*
 * Three splitters that walk the text once and return views into it, differing in what ends a line
 * and in what a final break leaves behind.
 */
#include "base/lines.h"

namespace korvalis::lines {

std::vector<std::string_view> split_at_lf(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t lf = s.find('\n', start);
    if (lf == std::string_view::npos) {
      // The tail is added even when empty, so a final line feed gives one more line.
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, lf - start));
    start = lf + 1;
  }
}

std::vector<std::string_view> split_at_breaks(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' || s[i] == '\r') {
      out.push_back(s.substr(start, i - start));
      // Steps over the LF of a pair, which would otherwise end a second, empty line.
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> split_at_lf_dropping_cr(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t lf = s.find('\n', start);
    // The last line ends at the text's end; start then passes the size and the loop stops.
    if (lf == std::string_view::npos) lf = s.size();
    std::string_view line = s.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = lf + 1;
  }
  return out;
}

}  // namespace korvalis::lines
