#pragma once
// ICU regular expressions as the workshop uses them: patterns compiled once
// (a compiled pattern is immutable and shared by threads), a fresh matcher
// per call, UTF-8 in and out.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

namespace korvalis::extension {

// Compiles a pattern that is part of the program; a bad one is a
// programming error (std::logic_error).
std::unique_ptr<const icu::RegexPattern> compile(std::string_view pattern, uint32_t flags);

// The groups (0 = the whole match) when the pattern matches at the start of
// `text`, or nothing. Unmatched groups are empty.
std::optional<std::vector<std::string>> match_prefix(const icu::RegexPattern& pattern,
                                                     std::string_view text);

// The first match anywhere in `text`: its groups and the text around it.
struct Found {
  std::vector<std::string> groups;  // 0 = the whole match
  std::string before;
  std::string after;
};
std::optional<Found> search(const icu::RegexPattern& pattern, std::string_view text);

// Whether the pattern matches anywhere in `text`.
bool contains(const icu::RegexPattern& pattern, std::string_view text);

}  // namespace korvalis::extension
