/*
 * Collects the names that variable declarations and loops introduce, and the token ranges under
 * conditional directives. The first two scans look for a keyword, step over comments and tag each
 * folded name with the method that Module::method_of finds. conditional_blocks and in_blocks work
 * as a pair: the second relies on the sorted, separate ranges the first returns.
 */
#include "bsl/scope.h"

#include <algorithm>

namespace korvalis::bsl {

namespace {

bool folded_is(const Tokens& t, size_t i, std::string_view ru, std::string_view en, std::string& buffer) {
  if (!t.is_word(i) || t[i].end - t[i].begin > 64) return false;
  buffer.clear();
  fold_name_into(t.spelling(i), buffer);
  return buffer == ru || buffer == en;
}

// The next token after i that is no comment, or tokens.size().
size_t next_code(const Tokens& t, size_t i) {
  while (++i < t.size())
    if (t[i].kind != Kind::comment) return i;
  return t.size();
}

// The first word of a preprocessor line, folded: "#Если Сервер Тогда" -> "если".
std::string directive_word(std::string_view line) {
  size_t i = line.find('#');
  if (i == std::string_view::npos) return {};
  ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t end = i;
  while (end < line.size()) {
    size_t q = end;
    if (!is_name_char(next_char(line, q))) break;
    end = q;
  }
  return fold_name(line.substr(i, end - i));
}

}  // namespace

std::vector<Variable> declared_variables(const Module& module) {
  const Tokens& t = module.tokens;
  std::vector<Variable> out;
  std::string buffer;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!folded_is(t, i, "перем", "var", buffer)) continue;
    const int32_t method = module.method_of(i);
    size_t j = next_code(t, i);
    for (; j < t.size() && !t.is_punct(j, ';'); j = next_code(t, j)) {
      // Commas are no words and fall out here, so in "Перем А, Б Экспорт;" just А and Б are kept.
      if (!t.is_word(j) || folded_is(t, j, "экспорт", "export", buffer)) continue;
      out.push_back({fold_name(t.spelling(j)), method});
    }
    // Resumes after the ";", so the names of this statement are not scanned again.
    i = j;
  }
  return out;
}

std::vector<Variable> loop_variables(const Module& module) {
  const Tokens& t = module.tokens;
  std::vector<Variable> out;
  std::string buffer;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!folded_is(t, i, "для", "for", buffer)) continue;
    size_t j = next_code(t, i);
    // Without this step "Для Каждого" would give каждого as the variable.
    if (folded_is(t, j, "каждого", "each", buffer)) j = next_code(t, j);
    if (t.is_word(j)) out.push_back({fold_name(t.spelling(j)), module.method_of(i)});
  }
  return out;
}

std::vector<std::pair<size_t, size_t>> conditional_blocks(const Tokens& t) {
  std::vector<std::pair<size_t, size_t>> out;
  int depth = 0;
  size_t begin = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Kind::preprocessor) continue;
    const std::string word = directive_word(t.spelling(i));
    if (word == "если" || word == "if") {
      // Only the step from depth 0 sets `begin`. With #Если at tokens 3 and 5 and their ends at 8
      // and 12, the one range is [3, 13).
      if (depth++ == 0) begin = i;
    } else if ((word == "конецесли" || word == "endif") && depth > 0) {
      if (--depth == 0) out.emplace_back(begin, i + 1);
    }
  }
  if (depth > 0) out.emplace_back(begin, t.size());
  return out;
}

bool in_blocks(const std::vector<std::pair<size_t, size_t>>& blocks, size_t i) {
  auto it = std::upper_bound(blocks.begin(), blocks.end(), i,
                             [](size_t v, const std::pair<size_t, size_t>& b) { return v < b.first; });
  // The only candidate is the last block starting at or before i. With [3, 13) and [20, 25), token
  // 15 falls to the first and is outside it.
  return it != blocks.begin() && i < std::prev(it)->second;
}

}  // namespace korvalis::bsl
