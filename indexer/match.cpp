/*
 * Finds a prepared term in a text by plain substring search over bytes. The constructor folds the
 * needle, and hay_of treats each searched text the same way, so the two stay comparable. Both
 * public lookups go through each, which filters by word boundary and lets its callback stop the
 * scan.
 */
#include "indexer/match.h"

#include <algorithm>

#include "base/lines.h"
#include "base/text.h"

namespace korvalis::indexer {

namespace {

// Whether the code point ending just before `at` is a word character.
bool word_before(std::string_view s, size_t at) {
  if (at == 0) return false;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte: for "я", bytes D1 8F, it
  // moves from 8F to D1.
  size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return text::is_word_char(text::next_code_point(s, start));
}

bool word_at(std::string_view s, size_t at) {
  if (at >= s.size()) return false;
  return text::is_word_char(text::next_code_point(s, at));
}

}  // namespace

Term::Term(std::string_view term, TermOptions options)
    : needle_(options.match_case ? std::string(term) : text::fold_case(term)), options_(options) {}

std::string Term::hay_of(std::string_view text) const {
  return options_.match_case ? std::string(text) : text::fold_case(text);
}

template <class F>
void Term::each(const std::string& hay, F found) const {
  if (needle_.empty()) return;
  // Resuming one byte on, not past the match, keeps overlapping places: "аа" stands twice in
  // "ааа".
  for (size_t at = hay.find(needle_); at != std::string::npos; at = hay.find(needle_, at + 1)) {
    if (options_.whole_word && (word_before(hay, at) || word_at(hay, at + needle_.size()))) continue;
    if (!found(at)) return;
  }
}

int64_t Term::first_line(std::string_view text) const {
  const std::string hay = hay_of(text);
  int64_t line = 0;
  each(hay, [&](size_t at) {
    line = lines::line_of(hay, at);
    return false;
  });
  return line;
}

std::vector<int64_t> Term::lines(std::string_view text, size_t limit) const {
  // Offsets found here belong to the folded copy, whose byte lengths may differ from the text's,
  // so the line index is built over that copy too.
  const std::string hay = hay_of(text);
  std::vector<int64_t> out;
  const lines::LineIndex index(hay);
  each(hay, [&](size_t at) {
    const int64_t line = index.line_of(at);
    if (out.empty() || out.back() != line) out.push_back(line);
    return out.size() < limit;
  });
  return out;
}

}  // namespace korvalis::indexer
