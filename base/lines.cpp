/*
 * Cuts text into lines by three rules and converts between byte offsets and line numbers. The
 * splitters return views and copy no text. LineIndex finds the line feeds once and answers from
 * its sorted starts, while the free line_of counts them anew on each call.
 */
#include "base/lines.h"

#include <algorithm>
#include <cassert>

namespace korvalis::lines {

std::vector<std::string_view> split_at_lf(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t lf = s.find('\n', start);
    if (lf == std::string_view::npos) {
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
      // Steps over the LF of a CR LF pair, which would otherwise add an empty line.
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
    // With no LF left, start becomes size + 1 below and the loop ends.
    if (lf == std::string_view::npos) lf = s.size();
    std::string_view line = s.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = lf + 1;
  }
  return out;
}

// Starting from 0 gives even an empty text one line.
LineIndex::LineIndex(std::string_view text) : text_(text), starts_{0} {
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) starts_.push_back(lf + 1);
}

int64_t LineIndex::line_of(size_t offset) const {
  return static_cast<int64_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin());
}

int64_t line_of(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  return 1 + static_cast<int64_t>(std::count(before.begin(), before.end(), '\n'));
}

size_t LineIndex::start(int64_t n) const {
  assert(n >= 1 && n <= count());
  return starts_[static_cast<size_t>(n - 1)];
}

std::string_view LineIndex::line(int64_t n) const {
  const size_t from = start(n);
  // The next start minus 1 leaves out the line feed; the last line has none and runs to the end.
  const size_t to = n < count() ? starts_[static_cast<size_t>(n)] - 1 : text_.size();
  return text_.substr(from, to - from);
}

}  // namespace korvalis::lines
