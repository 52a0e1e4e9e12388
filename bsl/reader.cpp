/*
 * Turns the tokens of a module into its methods, calls, assignments and regions, and answers
 * lookups over them. read() finds the methods first, because the walk that follows needs their
 * body bounds to say which method holds a call or an assignment. Both passes go through the tokens
 * in text order, and method_of and assignment_before rely on that order for their binary searches.
 * Keywords are compared in folded form, through buffers that the callers own and reuse.
 */
#include "bsl/reader.h"

#include <algorithm>
#include <unordered_set>

#include "base/vocabulary.h"

namespace korvalis::bsl {

namespace {

using Words = std::unordered_set<std::string>;

Words folded_set(std::initializer_list<std::string_view> words) {
  Words out;
  for (std::string_view w : words) out.insert(fold_name(w));
  return out;
}

// The set is built at the first call. Modules are read on several threads at once, and a
// function-local static is initialised by one of them while the others wait; after that it is only
// read.
const Words& reserved() {
  static const Words words = [] {
    Words w;
    for (std::string_view r : vocabulary::KEYWORDS) w.insert(fold_name(r));
    for (std::string_view r : vocabulary::OTHER_RESERVED) w.insert(fold_name(r));
    return w;
  }();
  return words;
}

const Words& method_words() {
  static const Words w = folded_set({"Процедура", "Функция", "Procedure", "Function"});
  return w;
}
const Words& end_words() {
  static const Words w = folded_set({"КонецПроцедуры", "КонецФункции", "EndProcedure", "EndFunction"});
  return w;
}
const Words& statement_openers() {
  static const Words w =
      folded_set({"Тогда", "Иначе", "Цикл", "Попытка", "Исключение", "Then", "Else", "Do", "Try", "Except"});
  return w;
}
// The words after which a statement may end without ";".
const Words& block_ends() {
  static const Words w = folded_set({"КонецЕсли", "Иначе", "ИначеЕсли", "КонецЦикла", "КонецПопытки", "Исключение",
                                     "EndIf", "Else", "ElsIf", "EndDo", "EndTry", "Except"});
  return w;
}
const Words& common_module_words() {
  static const Words w = folded_set({"ОбщийМодуль", "CommonModule"});
  return w;
}

// The folded word of token i, in the caller's buffer; "" for another kind.
const std::string& folded(const Tokens& t, size_t i, std::string& buffer) {
  // Cleared first, so that a token of another kind gives "" and not the word an earlier call left.
  // The result is the buffer itself and holds until the buffer's next use.
  buffer.clear();
  if (t.is_word(i)) fold_name_into(t.spelling(i), buffer);
  return buffer;
}

// The length is tested before the folding, so a long name costs nothing. The limit is in bytes:
// the 14 Cyrillic letters of КонецПроцедуры take 28 in UTF-8.
bool word_in(const Tokens& t, size_t i, const Words& words, std::string& buffer, size_t max_bytes = 64) {
  if (!t.is_word(i) || t[i].end - t[i].begin > max_bytes) return false;
  return words.count(folded(t, i, buffer)) > 0;
}

// `ru` and `en` must be given already folded, since they are compared with the folded word as they
// stand.
bool word_is(const Tokens& t, size_t i, std::string_view ru, std::string_view en, std::string& buffer) {
  if (!t.is_word(i)) return false;
  const std::string& f = folded(t, i, buffer);
  return f == ru || f == en;
}

// The token before i that is no comment, or npos.
size_t previous_code(const Tokens& t, size_t i) {
  // The test comes before the decrement: token i itself is not looked at, and i = 0 ends the loop
  // without wrapping round.
  while (i-- > 0)
    if (t[i].kind != Kind::comment) return i;
  return std::string_view::npos;
}

// The end of the name that starts at s[i] (i when none does).
size_t name_end(std::string_view s, size_t i) {
  while (i < s.size()) {
    // next_char moves the index it is given, so it works on a copy; i moves on once the character
    // is known to belong to the name.
    size_t q = i;
    if (!is_name_char(next_char(s, q))) break;
    i = q;
  }
  return i;
}

bool first_on_line(const Tokens& t, size_t i) { return i == 0 || t[i - 1].line < t[i].line; }

// Parameters between the "(" at `open` and its ")" at `close`.
std::vector<Parameter> parameters(const Tokens& t, size_t open, size_t close) {
  // For "(Знач А, Б = 0)" the first round sets by_value, takes А and stops at the comma; the
  // second takes Б, and the "=" sets has_default.
  std::vector<Parameter> out;
  std::string buf;
  size_t i = open + 1;
  while (i < close) {
    Parameter p;
    size_t k = i;
    while (k < close && t[k].kind == Kind::comment) ++k;
    // Знач is a modifier only when another word follows; in "(Знач, Б)" it is the parameter's own
    // name.
    if (word_is(t, k, "знач", "val", buf) && t.is_word(k + 1)) {
      p.by_value = true;
      ++k;
    }
    if (t.is_word(k)) p.name = std::string(t.spelling(k));
    // On to the comma at depth 0 that ends this parameter.
    int depth = 0;
    // Brackets are counted so that a comma or "=" inside nested ones neither ends the parameter
    // nor marks a default.
    size_t j = k;
    for (; j < close; ++j) {
      if (t.is_punct(j, '(') || t.is_punct(j, '[')) ++depth;
      else if (t.is_punct(j, ')') || t.is_punct(j, ']')) --depth;
      else if (depth == 0 && t.is_punct(j, '=')) p.has_default = true;
      else if (depth == 0 && t.is_punct(j, ',')) break;
    }
    // A slot without a name still counts when a comma ends it, so "(, Б)" gives two parameters and
    // positions hold. Brackets with nothing but a comment between them give none.
    if (!p.name.empty() || j < close) out.push_back(std::move(p));
    i = j + 1;
  }
  return out;
}

// The annotations right before token `start` (comments between skipped).
std::vector<Annotation> annotations_before(const Tokens& t, size_t start) {
  // Collected walking backwards from `start`, hence the reversal at the end that restores text
  // order.
  std::vector<Annotation> out;
  size_t i = start;
  for (;;) {
    size_t p = previous_code(t, i);
    if (p == std::string_view::npos) break;
    std::string argument;
    if (t.is_punct(p, ')')) {
      // &Перед("Имя"): the ")" of a one-string argument list.
      if (p < 3 || !t.is_punct(p - 2, '(') || t[p - 1].kind != Kind::string || t[p - 3].kind != Kind::annotation)
        break;
      argument = string_value(t.spelling(p - 1));
      // From the ")" at p, the string is at p - 1, the "(" at p - 2 and the annotation at p - 3;
      // the test above made sure that p is at least 3.
      p -= 3;
    }
    if (t[p].kind != Kind::annotation) break;
    out.push_back({std::string(t.spelling(p).substr(1)), std::move(argument), t[p].line});
    i = p;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

namespace {
bool is_reserved_word(const std::string& folded_word) { return reserved().count(folded_word) > 0; }
}  // namespace

// Works in two passes: the headers first, then the bodies, because a body without an end word is
// bounded by the header that comes next.
std::vector<Method> read_methods(const Tokens& t) {
  std::vector<Method> out;
  std::string buf;
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    // The keywords are 8, 9, 14 or 18 bytes long in any case.
    const uint32_t size = t[i].end - t[i].begin;
    // A cheap filter ahead of the folding in word_in: Функция has 7 letters of two bytes,
    // Процедура 9. A keyword added to method_words needs its length added here too.
    if (t[i].kind != Kind::word || (size != 8 && size != 9 && size != 14 && size != 18)) continue;
    // The keyword first on its line, or after Асинх / Async that is.
    bool async = false;
    if (!first_on_line(t, i)) {
      if (!(i >= 1 && t[i - 1].line == t[i].line && first_on_line(t, i - 1) && word_is(t, i - 1, "асинх", "async", buf)))
        continue;
      async = true;
    }
    if (!word_in(t, i, method_words(), buf)) continue;
    // A comment is a token of its own, so one between the keyword, the name and the "(" means that
    // no method is read here.
    if (!t.is_word(i + 1) || !t.is_punct(i + 2, '(')) continue;
    Method m;
    m.keyword = std::string(t.spelling(i));
    m.name = std::string(t.spelling(i + 1));
    m.line = t[i].line;
    m.async = async;
    m.name_token = i + 1;
    const size_t close = t.closing(i + 2);
    m.params = parameters(t, i + 2, close);
    // When nothing closes the "(", `close` is the token count and the body is empty, starting and
    // ending at n.
    m.body_begin = close < n ? close + 1 : n;
    // Экспорт on the line of the ")" (the index has always read it there).
    if (m.body_begin < n && close < n && t[m.body_begin].line == t[close].line &&
        word_is(t, m.body_begin, "экспорт", "export", buf)) {
      m.exported = true;
      ++m.body_begin;
    }
    // The search starts at Асинх when there is one; from the keyword it would meet that word first
    // and find no annotation.
    m.annotations = annotations_before(t, async ? i - 1 : i);
    out.push_back(std::move(m));
    // One less than body_begin, because the loop's own increment then lands on the first token of
    // the body.
    i = m.body_begin > i ? m.body_begin - 1 : i;
  }
  // Each body ends at its end word, or where the next method starts.
  for (size_t k = 0; k < out.size(); ++k) {
    Method& m = out[k];
    size_t limit = n;
    if (k + 1 < out.size()) {
      // The token before the name is the next method's keyword; Асинх, when present, takes one
      // more step back.
      limit = out[k + 1].name_token - 1;
      if (out[k + 1].async) --limit;
      // Its annotations belong to it, not to this body.
      while (limit > m.body_begin && (t[limit - 1].kind == Kind::annotation || t[limit - 1].kind == Kind::comment))
        --limit;
    }
    // Stands when no end word turns up below; `closed` then stays false.
    m.body_end = limit;
    for (size_t j = m.body_begin; j < limit; ++j) {
      if (word_in(t, j, end_words(), buf)) {
        m.body_end = j;
        m.closed = true;
        break;
      }
    }
    if (m.body_end < n)
      m.end_line = t[m.body_end].line;
    else if (n > 0)
      m.end_line = t[n - 1].line;
    // Without an end word body_end equals `limit`, which is already past the body, so the line
    // comes from the token before it.
    if (m.body_end == limit && limit > 0 && limit <= n) m.end_line = t[limit - 1].line;
  }
  return out;
}

int32_t Module::method_of(size_t i) const {
  // The last method whose header starts before i.
  auto it = std::upper_bound(methods.begin(), methods.end(), i,
                             [](size_t at, const Method& m) { return at < m.name_token; });
  // Token i comes before the first method's name, so no body can hold it.
  if (it == methods.begin()) return -1;
  --it;
  // Headers, end words and the text between methods lie in no body. With the name at token 1 and a
  // body of [4, 9), token 5 gives the method and token 9 gives -1.
  if (i < it->body_begin || i >= it->body_end) return -1;
  return static_cast<int32_t>(it - methods.begin());
}

const Assignment* Module::assignment_before(std::string_view folded_name, size_t before, int32_t method) const {
  auto found = assignments_by_name.find(std::string(folded_name));
  if (found == assignments_by_name.end()) return nullptr;
  // Indexes into `assignments`, ascending by target token. With targets at 10, 40 and 70 and
  // `before` = 70, the walk back starts at 40, as the one at `before` itself does not count.
  const std::vector<uint32_t>& at = found->second;
  // The last one before `before`, back to the first of the same method.
  auto it = std::lower_bound(at.begin(), at.end(), before,
                             [&](uint32_t k, size_t pos) { return assignments[k].target_token < pos; });
  while (it != at.begin()) {
    --it;
    const Assignment& a = assignments[*it];
    if (a.method == method) return &a;
    // Anything earlier lies before this method's body, so the search can stop. For method -1 there
    // is no such bound, since module-level code may stand before other methods.
    if (method >= 0 && a.target_token < methods[static_cast<size_t>(method)].body_begin) break;
  }
  return nullptr;
}

std::optional<std::string> Module::name_string(size_t i) const {
  if (i >= tokens.size() || tokens[i].kind != Kind::string) return std::nullopt;
  const std::string_view s = tokens.spelling(i);
  // At least three bytes means that something stands between the quotes, so inner[0] below exists.
  if (s.size() < 3 || s.back() != '"' || s.find('\n') != std::string_view::npos) return std::nullopt;
  const std::string_view inner = s.substr(1, s.size() - 2);
  for (size_t k = 0; k < inner.size();) {
    if (!is_name_char(next_char(inner, k))) return std::nullopt;
  }
  // Digits pass the loop above as name characters, but a name cannot start with one.
  if (inner[0] >= '0' && inner[0] <= '9') return std::nullopt;
  return std::string(inner);
}

namespace {

// Whether tokens from `at` are ОбщийМодуль ( "Имя" ) with `name_at` the
// word's index: the string's value.
std::optional<std::string> common_module_call(const Module& m, size_t word) {
  const Tokens& t = m.tokens;
  std::string buf;
  if (!word_in(t, word, common_module_words(), buf) || !t.is_punct(word + 1, '(') || !t.is_punct(word + 3, ')'))
    return std::nullopt;
  // name_string also checks the kind of the token, so a variable passed as the argument gives
  // nothing.
  return m.name_string(word + 2);
}

}  // namespace

std::optional<std::string> Module::common_module_named(const Assignment& a) const {
  std::string buf;
  // [Q.]…ОбщийМодуль("Имя") up to the statement's end.
  size_t i = a.value_begin;
  while (tokens.is_word(i) && tokens.is_punct(i + 1, '.')) i += 2;
  auto name = common_module_call(*this, i);
  if (!name) return std::nullopt;
  // Past the word, "(", the string and ")". Another token on the line of the ")" means that the
  // value goes on, as in ОбщийМодуль("А").Ф(), unless it is one of those tested here.
  const size_t after = i + 4;
  if (after < tokens.size() && !tokens.is_punct(after, ';') && tokens[after].line == tokens[i + 3].line &&
      tokens[after].kind != Kind::comment && !word_in(tokens, after, block_ends(), buf))
    return std::nullopt;
  return name;
}

std::optional<std::string> Module::common_module_before(const Call& c) const {
  // ОбщийМодуль ( "Имя" ) . Метод
  if (!c.after_close || c.chain_begin < 4 || !tokens.is_punct(c.chain_begin - 1, ')')) return std::nullopt;
  // chain_begin is the dot here. In ОбщийМодуль("Числа").Сложить( that is token 4, so the word is
  // token 0.
  return common_module_call(*this, c.chain_begin - 4);
}

std::vector<Region> read_regions(const Tokens& t) {
  std::vector<Region> regions;
  const size_t n = t.size();
  // The regions still open, innermost last, kept as indexes because push_back may move the
  // elements of `regions`.
  std::vector<size_t> open;
  std::string f;
  for (size_t i = 0; i < n; ++i) {
    if (t[i].kind != Kind::preprocessor) continue;
    std::string_view line = t.spelling(i).substr(1);
    size_t k = 0;
    while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
    const size_t e = name_end(line, k);
    fold_name_into(line.substr(k, e - k), f);
    if (f == "область" || f == "region") {
      size_t s = e;
      while (s < line.size() && (line[s] == ' ' || line[s] == '\t')) ++s;
      const size_t ne = name_end(line, s);
      open.push_back(regions.size());
      regions.push_back({std::string(line.substr(s, ne - s)), t[i].line, 0});
    } else if ((f == "конецобласти" || f == "endregion") && !open.empty()) {
      // Closes the innermost open region; an end directive with none open is ignored.
      regions[open.back()].end_line = t[i].line;
      open.pop_back();
      }
    }
  return regions;
}

Module read(std::string_view text) {
  Module m(text);
  std::string buf;
  const Tokens& t = m.tokens;
  m.methods = read_methods(t);
  m.regions = read_regions(t);
  const size_t n = t.size();

  // The names of declarations, which are no calls.
  std::vector<size_t> declared;
  // The methods come in token order, so this list is sorted, as the binary_search below requires.
  for (const auto& d : m.methods) declared.push_back(d.name_token);

  size_t next_method = 0;  // the methods in token order, walked beside the tokens
  int32_t current = -1;
  for (size_t i = 0; i < n; ++i) {
    while (next_method < m.methods.size() && i >= m.methods[next_method].body_begin) {
      current = static_cast<int32_t>(next_method);
      ++next_method;
    }
    // Tested after the loop above, so that a method with an empty body is entered and left at the
    // same token.
    if (current >= 0 && i >= m.methods[static_cast<size_t>(current)].body_end) current = -1;
    const Token& tok = t[i];
    if (tok.kind == Kind::word) {
      // A statement-level assignment.
      if (t.is_punct(i + 1, '=') &&
          (first_on_line(t, i) || t.is_punct(i - 1, ';') || word_in(t, i - 1, statement_openers(), buf))) {
        // The "=" in "Если А = Б Тогда" is no assignment: on that line А follows neither ";" nor
        // an opener. Reserved words are no targets either; i + 2 skips the "=".
        if (!is_reserved_word(folded(t, i, buf))) m.assignments.push_back({i, i + 2, current});
      }
      continue;
    }
    if (tok.kind != Kind::punct || t.text()[tok.begin] != '(' || i == 0) continue;
    const size_t j = i - 1;
    if (!t.is_word(j) || t[j].line != tok.line) continue;
    if (std::binary_search(declared.begin(), declared.end(), j)) continue;
    // "Новый Массив(5)" constructs an object and is not counted as a call.
    if (const size_t p = previous_code(t, j); p != std::string_view::npos && word_is(t, p, "новый", "new", buf))
      continue;
    if (t[j].end - t[j].begin <= 60 && is_reserved_word(folded(t, j, buf))) continue;
    Call c;
    c.name = t.spelling(j);
    c.name_token = j;
    c.open_token = i;
    c.close_token = t.closing(i);
    c.line = t[j].line;
    c.col = t.column(t[j]);
    c.method = current;
    // The qualifier, back from the name.
    std::vector<std::string_view> words;
    size_t k = j;
    bool open_chain = false;
    // Goes back two tokens at a time. For "А.Б.В(" with В at token 4, it takes Б, then А, and ends
    // with k = 0.
    while (k >= 1 && t.is_punct(k - 1, '.')) {
      if (t[k - 1].line != t[j].line || k < 2 || !t.is_word(k - 2) || t[k - 2].line != t[j].line) {
        open_chain = true;
        c.after_close = k >= 2 && (t.is_punct(k - 2, ')') || t.is_punct(k - 2, ']'));
        // The chain then starts at the dot itself, which is what common_module_before counts back
        // from.
        k -= 1;
        break;
      }
      words.push_back(t.spelling(k - 2));
      k -= 2;
    }
    c.chain_begin = k;
    if (open_chain) c.qualifier = ".";
    // The words were gathered right to left, so they are joined from the last one. "Ф(А).Б.Имя("
    // gives ".Б", the leading dot coming from open_chain.
    for (size_t w = words.size(); w-- > 0;) {
      c.qualifier += words[w];
      if (w > 0) c.qualifier += '.';
    }
    // The arguments: top-level commas.
    if (c.close_token > i + 1) {
      // "(А, Г(1, 2))" counts 2, since the inner comma is at depth 1; "(,)" also counts 2, as
      // omitted arguments keep their place.
      c.arguments = 1;
      int depth = 0;
      for (size_t a = i + 1; a < c.close_token; ++a) {
        if (t.is_punct(a, '(') || t.is_punct(a, '[')) ++depth;
        else if (t.is_punct(a, ')') || t.is_punct(a, ']')) --depth;
        else if (depth == 0 && t.is_punct(a, ',')) ++c.arguments;
      }
    }
    m.calls.push_back(std::move(c));
  }
  std::string f;
  // Going up by index keeps each name's list in text order, which assignment_before needs.
  for (size_t k = 0; k < m.assignments.size(); ++k) {
    fold_name_into(t.spelling(m.assignments[k].target_token), f);
    m.assignments_by_name[f].push_back(static_cast<uint32_t>(k));
  }
  return m;
}

}  // namespace korvalis::bsl
