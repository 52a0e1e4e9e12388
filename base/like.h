#pragma once
// LIKE patterns and case-insensitive conditions for the readers of the
// program's databases: the request text reaches SQL only as bound
// parameters, with LIKE's wildcards escaped.
//
//   escape_like   50%_a\b   ->  50\%\_a\\b
//   like          a%        ->  %a\%%
//   ci_like       ("source", "Товар")  ->  (source LIKE ? ESCAPE '\' OR source LIKE ? ESCAPE '\')
//                                          with "%Товар%", "%товар%"
//   ci_name       ("path", "ЁЖ_")      ->  ufold(path) LIKE ? ESCAPE '\'  with "%ёж\_%"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"

namespace korvalis::sqlite {

// Escapes a text for LIKE with "\" as the escape character:
//   50%_a\b  ->  50\%\_a\\b
std::string escape_like(std::string_view s);
// A contains-pattern:   a%  ->  %a\%%
std::string like(std::string_view s);
// Spellings to try for a case-insensitive search of text where only ASCII
// letters compare without case:
//   "сЧЁТ"  ->  "сЧЁТ", "счёт", "СЧЁТ", "Счёт"
// (as typed; lower; first capital and the rest as typed; first capital and
// the rest lower), without empty and repeated ones, at most `limit`.
// Invalid UTF-8 is replaced first.
std::vector<std::string> case_variants(std::string_view s, size_t limit = 4);

// An SQL condition and the parameters it binds, in order.
struct Condition {
  std::string sql;
  std::vector<std::string> params;
};
// (col LIKE ? ESCAPE '\' OR ...) over the case variants of `s`; "(0)" when
// there is none.
Condition ci_like(std::string_view column, std::string_view s, size_t limit = 4);
// ufold(col) LIKE ? ESCAPE '\' with the folded text: case-insensitive in
// every script, for short columns (the connection needs ufold, as
// open_read_only gives it).
Condition ci_name(std::string_view column, std::string_view s);

// Binds `params` in order from index `first`.
void bind_params(Stmt& q, const std::vector<std::string>& params, int first = 1);

}  // namespace korvalis::sqlite
