/*
 * Runs ICU patterns over UTF-8 text. Both group-returning functions convert the text to UTF-16,
 * match it and convert the pieces back. A pattern that fails to compile throws, while an ICU error
 * during matching counts as no match.
 */
#include "extension/regex.h"

#include <stdexcept>

namespace korvalis::extension {

namespace {

icu::UnicodeString unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::unique_ptr<const icu::RegexPattern> compile(std::string_view pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  std::unique_ptr<const icu::RegexPattern> p(
      icu::RegexPattern::compile(unicode(pattern), flags, where, status));
  if (U_FAILURE(status))
    throw std::logic_error("bad pattern " + std::string(pattern) + ": " + u_errorName(status));
  return p;
}

std::optional<std::vector<std::string>> match_prefix(const icu::RegexPattern& pattern,
                                                     std::string_view text) {
  // The matcher keeps a reference to its input: `input` outlives it.
  const icu::UnicodeString input = unicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
  // The first status check must come before `m` is used, as a failed creation leaves no matcher.
  // lookingAt anchors only the start: `a+` on "aab" matches with group 0 = "aa".
  if (U_FAILURE(status) || !m->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
  std::vector<std::string> groups;
  for (int32_t g = 0; g <= m->groupCount(); ++g) {
    const icu::UnicodeString part = m->group(g, status);
    groups.push_back(U_FAILURE(status) ? std::string() : utf8(part));
    // ICU calls return at once on a status that already holds an error, so without this reset one
    // failed group would empty all later ones.
    status = U_ZERO_ERROR;
  }
  return groups;
}

std::optional<Found> search(const icu::RegexPattern& pattern, std::string_view text) {
  const icu::UnicodeString input = unicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
  if (U_FAILURE(status) || !m->find(0, status) || U_FAILURE(status)) return std::nullopt;
  Found found;
  for (int32_t g = 0; g <= m->groupCount(); ++g) {
    const icu::UnicodeString part = m->group(g, status);
    found.groups.push_back(U_FAILURE(status) ? std::string() : utf8(part));
    status = U_ZERO_ERROR;
  }
  // These offsets count UTF-16 units, so they cut `input`, not `text`: `b` in "яbc" gives 1 and 2,
  // though its UTF-8 byte offset is 2.
  const int32_t start = m->start(status), end = m->end(status);
  found.before = utf8(input.tempSubString(0, start));
  found.after = utf8(input.tempSubString(end));
  return found;
}

bool contains(const icu::RegexPattern& pattern, std::string_view text) {
  const icu::UnicodeString input = unicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
  return U_SUCCESS(status) && m->find(0, status) && U_SUCCESS(status);
}

}  // namespace korvalis::extension
