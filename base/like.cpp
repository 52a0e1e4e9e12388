/*
 * Builds LIKE conditions in which the searched text travels only as parameters. ci_like joins
 * several spellings with OR, while ci_name compares folded text in one pattern. Both list their
 * parameters in the order of the question marks, which is the order bind_params follows.
 */
#include "base/like.h"

#include <algorithm>

#include "base/text.h"

namespace korvalis::sqlite {

namespace {

std::string capitalize_first(std::string_view s, bool lower_rest) {
  if (s.empty()) return {};
  size_t i = 0;
  // Moves i past the whole first character, so a two-byte Cyrillic letter is not cut.
  text::next_code_point(s, i);
  std::string rest(s.substr(i));
  return text::to_upper(s.substr(0, i)) + (lower_rest ? text::to_lower(rest) : rest);
}

}  // namespace

std::string escape_like(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string like(std::string_view s) { return "%" + escape_like(s) + "%"; }

std::vector<std::string> case_variants(std::string_view s, size_t limit) {
  const std::string t = text::replace_invalid_utf8(s);
  const std::string candidates[] = {t, text::to_lower(t), capitalize_first(t, false), capitalize_first(t, true)};
  std::vector<std::string> out;
  // The order decides what a small limit keeps: with 2, "сЧЁТ" gives "сЧЁТ" and "счёт".
  for (const auto& c : candidates) {
    if (out.size() >= limit) break;
    if (c.empty() || std::find(out.begin(), out.end(), c) != out.end()) continue;
    out.push_back(c);
  }
  return out;
}

Condition ci_like(std::string_view column, std::string_view s, size_t limit) {
  Condition c;
  for (const auto& v : case_variants(s, limit)) {
    if (!c.params.empty()) c.sql += " OR ";
    c.sql += std::string(column) + " LIKE ? ESCAPE '\\'";
    c.params.push_back(like(v));
  }
  // With no spelling to try, a constant false matches no row, where an empty "()" would be a
  // syntax error.
  if (c.params.empty()) c.sql = "0";
  c.sql = "(" + c.sql + ")";
  return c;
}

Condition ci_name(std::string_view column, std::string_view s) {
  return {"ufold(" + std::string(column) + ") LIKE ? ESCAPE '\\'",
          {like(text::fold_case(text::replace_invalid_utf8(s)))}};
}

void bind_params(Stmt& q, const std::vector<std::string>& params, int first) {
  for (size_t i = 0; i < params.size(); ++i) q.bind(first + static_cast<int>(i), params[i]);
}

}  // namespace korvalis::sqlite
