#include "bsl/query.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "base/vocabulary.h"

namespace korvalis::bsl {

namespace {

// Words that start a whole query, and the clause words a fragment glued to
// a query may start with.
constexpr std::string_view QUERY_STARTS[] = {"ВЫБРАТЬ", "SELECT", "УНИЧТОЖИТЬ", "DROP"};
constexpr std::string_view FRAGMENT_STARTS[] = {
    "ОБЪЕДИНИТЬ", "UNION", "ИЗ", "FROM", "ГДЕ", "WHERE", "СОЕДИНЕНИЕ", "JOIN", "ЛЕВОЕ", "LEFT", "ПРАВОЕ", "RIGHT",
    "ПОЛНОЕ", "FULL", "ВНУТРЕННЕЕ", "INNER", "СГРУППИРОВАТЬ", "GROUP", "УПОРЯДОЧИТЬ", "ORDER", "ИМЕЮЩИЕ", "HAVING",
    "ПОМЕСТИТЬ", "INTO", "ИТОГИ", "TOTALS",
};

// The words of the query language that are never an alias written without
// КАК after a table.
constexpr std::string_view KEYWORDS[] = {
    "ВЫБРАТЬ", "SELECT", "РАЗРЕШЕННЫЕ", "ALLOWED", "РАЗЛИЧНЫЕ", "DISTINCT", "ПЕРВЫЕ", "TOP", "КАК", "AS", "ИЗ", "FROM",
    "ГДЕ", "WHERE", "ЛЕВОЕ", "LEFT", "ПРАВОЕ", "RIGHT", "ПОЛНОЕ", "FULL", "ВНУТРЕННЕЕ", "INNER", "ВНЕШНЕЕ", "OUTER",
    "СОЕДИНЕНИЕ", "JOIN", "ПО", "ON", "BY", "И", "AND", "ИЛИ", "OR", "НЕ", "NOT", "СГРУППИРОВАТЬ", "GROUP", "ИМЕЮЩИЕ",
    "HAVING", "УПОРЯДОЧИТЬ", "ORDER", "ОБЪЕДИНИТЬ", "UNION", "ВСЕ", "ALL", "ИТОГИ", "TOTALS", "ДЛЯ", "FOR",
    "ИЗМЕНЕНИЯ", "UPDATE", "ПОМЕСТИТЬ", "INTO", "ИНДЕКСИРОВАТЬ", "INDEX", "АВТОУПОРЯДОЧИВАНИЕ", "AUTOORDER",
    "УНИЧТОЖИТЬ", "DROP", "ВОЗР", "ASC", "УБЫВ", "DESC", "ИЕРАРХИЯ", "HIERARCHY", "ОБЩИЕ", "OVERALL", "ГРУППИРУЮЩИМ",
    "GROUPING", "НАБОРАМ", "SETS", "В", "IN", "ИЕРАРХИИ", "ССЫЛКА", "REFS", "ЕСТЬ", "IS", "NULL", "ПОДОБНО", "LIKE",
    "МЕЖДУ", "BETWEEN", "ВЫБОР", "CASE", "КОГДА", "WHEN", "ТОГДА", "THEN", "ИНАЧЕ", "ELSE", "КОНЕЦ", "END",
};

// The words after which a table is a source of the query.
constexpr std::string_view SOURCE_AFTER[] = {"ИЗ", "FROM", "СОЕДИНЕНИЕ", "JOIN"};

// The clause words that end a list of sources (a comma after them is no
// longer one between sources).
constexpr std::string_view CLAUSES[] = {
    "ВЫБРАТЬ", "SELECT", "ГДЕ", "WHERE", "ПО", "ON", "BY", "СГРУППИРОВАТЬ", "GROUP", "ИМЕЮЩИЕ", "HAVING",
    "УПОРЯДОЧИТЬ", "ORDER", "ОБЪЕДИНИТЬ", "UNION", "ИТОГИ", "TOTALS", "ПОМЕСТИТЬ", "INTO", "ДЛЯ", "FOR",
    "ИНДЕКСИРОВАТЬ", "INDEX",
};

// The tables of an object that are not its tabular sections: virtual tables
// of registers, the standard tables of charts and plans, the changes of an
// exchange plan's content.
constexpr std::string_view VIRTUAL_TABLES[] = {
    "СрезПоследних", "SliceLast", "СрезПервых", "SliceFirst", "Остатки", "Balance", "Обороты", "Turnovers",
    "ОстаткиИОбороты", "BalanceAndTurnovers", "ДвиженияССубконто", "RecordsWithExtDimensions", "Субконто",
    "ExtDimensions", "ОборотыДтКт", "DrCrTurnovers", "ДанныеГрафика", "ScheduleData", "ФактическийПериодДействия",
    "ActualActionPeriod", "ЗадачиПоИсполнителю", "TaskByPerformer", "Точки", "Points", "Изменения", "Changes",
    "ВидыСубконто", "ExtDimensionTypes", "БазовыеВидыРасчета", "BaseCalculationTypes", "ВедущиеВидыРасчета",
    "LeadingCalculationTypes", "ВытесняющиеВидыРасчета", "DisplacingCalculationTypes", "Перерасчет",
    "Recalculation",
};

// Sets looked up by a view of the folded word, without making a string.
struct WordHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using WordSet = std::unordered_set<std::string, WordHash, std::equal_to<>>;

WordSet folded_set(std::initializer_list<std::span<const std::string_view>> lists) {
  WordSet out;
  for (auto list : lists)
    for (std::string_view w : list) out.insert(fold_name(w));
  return out;
}

struct Words {
  WordSet starts = folded_set({QUERY_STARTS, FRAGMENT_STARTS});
  WordSet selects = folded_set({std::span<const std::string_view>(QUERY_STARTS, 2)});
  WordSet keywords = folded_set({KEYWORDS});
  WordSet source_after = folded_set({SOURCE_AFTER});
  WordSet clauses = folded_set({CLAUSES});
  WordSet virtual_tables = folded_set({VIRTUAL_TABLES});
  WordSet as = folded_set({std::initializer_list<std::string_view>{"КАК", "AS"}});
  WordSet unions = folded_set({std::initializer_list<std::string_view>{"ОБЪЕДИНИТЬ", "UNION"}});
  // Type word (singular kind, English type base) -> collection word.
  std::unordered_map<std::string, std::string_view, WordHash, std::equal_to<>> types = [] {
    std::unordered_map<std::string, std::string_view, WordHash, std::equal_to<>> m;
    for (const auto& k : vocabulary::OBJECT_KINDS) {
      if (k.collection.empty() || k.folder == "DataProcessors" || k.folder == "Reports") continue;
      m.emplace(fold_name(k.kind), k.collection);
      m.emplace(fold_name(k.type_base), k.collection);
    }
    return m;
  }();
};

const Words& words() {
  static const Words w;
  return w;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n'; }

enum class QKind : uint8_t { word, number, string, parameter, punct };

struct QToken {
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t fold_begin = 0;  // a word's folded form in the folded text
  uint32_t fold_size = 0;
  QKind kind = QKind::punct;
};

// The tokens of a query text; comments and blanks dropped. The words'
// folded forms go one after another into `folded`.
std::vector<QToken> lex(std::string_view v, std::string& folded) {
  std::vector<QToken> out;
  std::string one;
  const size_t n = v.size();
  size_t i = 0;
  while (i < n) {
    const char c = v[i];
    if (is_blank(c)) {
      ++i;
      continue;
    }
    if (v.compare(i, 2, "\xC2\xA0") == 0) {
      i += 2;
      continue;
    }
    if (c == '/' && i + 1 < n && v[i + 1] == '/') {
      const size_t lf = v.find('\n', i);
      i = lf == std::string_view::npos ? n : lf;
      continue;
    }
    QToken t;
    t.begin = static_cast<uint32_t>(i);
    if (c == '"') {
      t.kind = QKind::string;
      size_t k = i + 1;
      for (;;) {
        const size_t q = v.find('"', k);
        if (q == std::string_view::npos) {
          k = n;
          break;
        }
        if (q + 1 < n && v[q + 1] == '"') {
          k = q + 2;
          continue;
        }
        k = q + 1;
        break;
      }
      i = k;
    } else if (c >= '0' && c <= '9') {
      t.kind = QKind::number;
      while (i < n && ((v[i] >= '0' && v[i] <= '9') || v[i] == '.')) ++i;
    } else {
      size_t k = i;
      const text::CodePoint cp = next_char(v, k);
      const bool param = c == '&';
      if (param || is_name_char(cp)) {
        size_t end = param ? i + 1 : k;
        while (end < n) {
          size_t m = end;
          if (!is_name_char(next_char(v, m))) break;
          end = m;
        }
        t.kind = param ? QKind::parameter : QKind::word;
        if (!param) {
          fold_name_into(v.substr(i, end - i), one);
          t.fold_begin = static_cast<uint32_t>(folded.size());
          t.fold_size = static_cast<uint32_t>(one.size());
          folded += one;
        }
        i = end > i ? end : k;
      } else {
        t.kind = QKind::punct;
        i = k;
      }
    }
    t.end = static_cast<uint32_t>(i);
    out.push_back(std::move(t));
  }
  return out;
}

// A reference with its place as a byte offset of the query text.
struct Found {
  QueryRef ref;
  uint32_t offset = 0;
};

// One table source of a query and the alias that names it.
struct Source {
  std::string_view kind;
  std::string object, part;
  bool virtual_table = false;
};

struct Alias {
  std::string folded;
  int source = -1;  // into the sources, or -1: a nested query's or temporary table's alias
};

struct Scope {
  int parent = -1;
  std::vector<Alias> aliases;
};

class Reader {
 public:
  explicit Reader(std::string_view v)
      : v_(v), t_(lex(v, folded_)), scope_of_(t_.size(), -1), match_(t_.size(), t_.size()), comma_source_(t_.size(), -1) {}

  std::vector<Found> run() {
    match_brackets();
    size_t b = 0;
    for (size_t i = 0; i <= t_.size(); ++i) {
      if (i == t_.size() || punct(i, ';')) {
        assign(b, i, -1);
        b = i + 1;
      }
    }
    collect_as_aliases();
    std::vector<bool> taken(t_.size(), false);
    std::vector<Found> found;
    read_tables(found, taken);
    read_fields(found, taken);
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.offset < b.offset; });
    return found;
  }

 private:
  bool punct(size_t i, char c) const {
    return i < t_.size() && t_[i].kind == QKind::punct && t_[i].end == t_[i].begin + 1 && v_[t_[i].begin] == c;
  }
  bool word(size_t i) const { return i < t_.size() && t_[i].kind == QKind::word; }
  std::string_view folded(size_t i) const { return std::string_view(folded_).substr(t_[i].fold_begin, t_[i].fold_size); }
  bool word_in(size_t i, const WordSet& set) const { return word(i) && set.contains(folded(i)); }
  std::string spelling(size_t i) const { return std::string(v_.substr(t_[i].begin, t_[i].end - t_[i].begin)); }
  // The token stands after a "." (a link of a chain) or a parameter.
  bool chained(size_t i) const { return i > 0 && (punct(i - 1, '.') || t_[i - 1].kind == QKind::parameter); }

  void match_brackets() {
    std::vector<size_t> open;
    for (size_t i = 0; i < t_.size(); ++i) {
      if (punct(i, '(')) {
        open.push_back(i);
      } else if (punct(i, ')') && !open.empty()) {
        match_[open.back()] = i;
        match_[i] = open.back();
        open.pop_back();
      }
    }
  }

  int new_scope(int parent) {
    scopes_.push_back({parent, {}});
    return static_cast<int>(scopes_.size()) - 1;
  }

  // Gives the tokens of [b, e) their query: a new one after each
  // ОБЪЕДИНИТЬ, a nested one inside "(" ВЫБРАТЬ … ")".
  void assign(size_t b, size_t e, int parent) {
    int s = new_scope(parent);
    for (size_t i = b; i < e; ++i) {
      if (word_in(i, words().unions)) {
        s = new_scope(parent);
        scope_of_[i] = s;
        continue;
      }
      scope_of_[i] = s;
      if (punct(i, '(') && word_in(i + 1, words().selects)) {
        const size_t close = std::min(match_[i], e);
        assign(i + 1, close, s);
        if (close < e) scope_of_[close] = s;
        i = close;
      }
    }
  }

  // Words after КАК / AS that are aliases (not a type after ВЫРАЗИТЬ(… КАК):
  // a type word among them is an alias, not a table.
  void collect_as_aliases() {
    for (size_t i = 0; i + 1 < t_.size(); ++i)
      if (word_in(i, words().as) && word(i + 1) && !punct(i + 2, '.')) as_aliases_.insert(std::string(folded(i + 1)));
  }

  // Whether the token before `i` makes what starts at `i` a source: ИЗ,
  // СОЕДИНЕНИЕ, a comma of the list of sources, or "(" after one of those.
  bool source_position(size_t i) const {
    if (i == 0) return false;
    size_t p = i - 1;
    if (punct(p, '(')) {
      if (p == 0) return false;
      --p;
    }
    if (word_in(p, words().source_after)) return true;
    return punct(p, ',') && comma_in_sources(p);
  }

  // Whether the comma at `p` separates sources: back over the list to the
  // clause it belongs to, at the same depth; the answer of an earlier comma
  // of the same list is the answer.
  bool comma_in_sources(size_t p) const {
    if (comma_source_[p] >= 0) return comma_source_[p] == 1;
    bool found = false;
    for (size_t k = p; k-- > 0;) {
      if (scope_of_[k] != scope_of_[p]) continue;
      if (punct(k, ')')) {
        if (match_[k] < k) k = match_[k];
        continue;
      }
      if (punct(k, ',')) {
        found = comma_in_sources(k);
        break;
      }
      if (punct(k, '(')) break;
      if (word_in(k, words().source_after)) {
        found = true;
        break;
      }
      if (word_in(k, words().clauses)) break;
    }
    comma_source_[p] = found ? 1 : 0;
    return found;
  }

  // The alias at `j` after a source: КАК Имя, or a word that is no keyword.
  std::optional<size_t> alias_at(size_t j) const {
    if (word_in(j, words().as)) return word(j + 1) ? std::optional<size_t>(j + 1) : std::nullopt;
    if (word(j) && !words().keywords.contains(folded(j)) && !punct(j + 1, '.')) return j;
    return std::nullopt;
  }

  void add_alias(size_t scope_token, size_t alias, int source) {
    const int s = scope_of_[scope_token];
    if (s >= 0) scopes_[static_cast<size_t>(s)].aliases.push_back({std::string(folded(alias)), source});
  }

  void read_tables(std::vector<Found>& found, std::vector<bool>& taken) {
    for (size_t i = 0; i < t_.size(); ++i) {
      // The alias of a nested query: ( ВЫБРАТЬ … ) КАК Имя.
      if (punct(i, ')') && match_[i] < i && word_in(match_[i] + 1, words().selects)) {
        if (auto a = alias_at(i + 1)) add_alias(i, *a, -1);
        continue;
      }
      if (!word(i) || chained(i)) continue;
      const auto type = words().types.find(folded(i));
      const bool typed = type != words().types.end() && punct(i + 1, '.') && word(i + 2);
      if (!typed) {
        // A temporary table or another named source: its alias names no object.
        if (!words().keywords.contains(folded(i)))
          if (auto a = alias_at(i + 1); a && source_position(i)) add_alias(i, *a, -1);
        continue;
      }
      const bool source = source_position(i);
      if (!source && as_aliases_.contains(folded(i))) continue;
      Found f;
      f.offset = t_[i].begin;
      f.ref.kind = type->second;
      f.ref.object = spelling(i + 2);
      f.ref.source = source;
      taken[i] = taken[i + 2] = true;
      size_t j = i + 3;
      if (source) {
        if (punct(j, '.') && word(j + 1)) {
          f.ref.part = spelling(j + 1);
          f.ref.virtual_table = words().virtual_tables.contains(folded(j + 1));
          taken[j + 1] = true;
          j += 2;
        }
        if (punct(j, '(')) {
          if (!f.ref.part.empty()) f.ref.virtual_table = true;
          j = match_[j] < t_.size() ? match_[j] + 1 : t_.size();
        }
        sources_.push_back({f.ref.kind, f.ref.object, f.ref.part, f.ref.virtual_table});
        if (auto a = alias_at(j)) add_alias(i, *a, static_cast<int>(sources_.size()) - 1);
      }
      found.push_back(std::move(f));
      i += 2;
    }
  }

  // The source an alias names from the query of token `i` outwards, or
  // nothing (no such alias, or one of no object).
  const Source* resolve(size_t i) const {
    const std::string_view name = folded(i);
    for (int s = scope_of_[i]; s >= 0; s = scopes_[static_cast<size_t>(s)].parent) {
      const auto& aliases = scopes_[static_cast<size_t>(s)].aliases;
      for (auto it = aliases.rbegin(); it != aliases.rend(); ++it)
        if (it->folded == name) return it->source < 0 ? nullptr : &sources_[static_cast<size_t>(it->source)];
    }
    return nullptr;
  }

  void read_fields(std::vector<Found>& found, const std::vector<bool>& taken) {
    for (size_t i = 0; i + 2 < t_.size(); ++i) {
      if (!word(i) || taken[i] || chained(i) || !punct(i + 1, '.') || !word(i + 2)) continue;
      const Source* s = resolve(i);
      if (!s) continue;
      Found f;
      f.offset = t_[i + 2].begin;
      f.ref.kind = s->kind;
      f.ref.object = s->object;
      f.ref.part = s->part;
      f.ref.virtual_table = s->virtual_table;
      f.ref.source = true;
      f.ref.field = spelling(i + 2);
      found.push_back(std::move(f));
      i += 2;
    }
  }

  std::string_view v_;
  std::string folded_;
  std::vector<QToken> t_;
  std::vector<int> scope_of_;
  std::vector<size_t> match_;
  std::vector<Scope> scopes_;
  std::vector<Source> sources_;
  WordSet as_aliases_;
  mutable std::vector<int8_t> comma_source_;  // per comma: -1 not known yet, else whether it separates sources
};

// Whether the first word of a text (first_word) starts a query; `folded`
// is the caller's buffer for the word.
bool starts_query(std::string_view v, bool raw, std::string& folded);

// The first word of a text, blanks, "|" of continuation lines and "//"
// comments skipped, folded; "" when it starts with something else.
std::string first_word(std::string_view v, bool raw) {
  size_t i = 0;
  const size_t n = v.size();
  while (i < n) {
    if (is_blank(v[i]) || (raw && (v[i] == '|' || v[i] == '"'))) {
      ++i;
    } else if (v.compare(i, 2, "\xC2\xA0") == 0) {
      i += 2;
    } else if (v.compare(i, 2, "//") == 0) {
      const size_t lf = v.find('\n', i);
      i = lf == std::string_view::npos ? n : lf;
    } else {
      break;
    }
  }
  size_t end = i;
  while (end < n) {
    size_t k = end;
    if (!is_name_char(next_char(v, k))) break;
    end = k;
  }
  return fold_name(v.substr(i, end - i));
}

bool starts_query(std::string_view v, bool raw, std::string& folded) {
  size_t i = 0;
  const size_t n = v.size();
  while (i < n && (is_blank(v[i]) || (raw && (v[i] == '|' || v[i] == '"')))) ++i;
  if (i < n && (v[i] == '/' || v.compare(i, 2, "\xC2\xA0") == 0)) {
    // A comment or a no-break space first: the whole reading.
    const std::string w = first_word(v, raw);
    return words().starts.contains(w);
  }
  // The longest start word, СГРУППИРОВАТЬ, has 13 letters.
  size_t end = i;
  for (int letters = 0; end < n; ++letters) {
    size_t k = end;
    if (letters > 13 || !is_name_char(next_char(v, k))) break;
    end = k;
  }
  if (end == i || end - i > 26) return false;
  fold_name_into(v.substr(i, end - i), folded);
  return words().starts.contains(folded);
}

}  // namespace

bool may_hold_query(std::string_view text) {
  std::string folded;
  for (size_t q = text.find('"'); q != std::string_view::npos; q = text.find('"', q + 1)) {
    size_t i = q + 1;
    while (i < text.size()) {
      if (is_blank(text[i]) || text[i] == '|') ++i;
      else if (text.compare(i, 2, "\xC2\xA0") == 0) i += 2;
      else break;
    }
    if (i < text.size() && text[i] == '/') return true;
    size_t end = i;
    // The longest start word, СГРУППИРОВАТЬ, has 13 letters.
    for (int n = 0; end < text.size() && n <= 13; ++n) {
      size_t k = end;
      if (!is_name_char(next_char(text, k))) break;
      end = k;
    }
    if (end == i || end - i > 26) continue;
    fold_name_into(text.substr(i, end - i), folded);
    if (words().starts.contains(folded)) return true;
  }
  return false;
}

bool is_query_text(std::string_view value) {
  const std::string w = first_word(value, false);
  return !w.empty() && words().starts.contains(w);
}

std::vector<QueryRef> read_query(std::string_view value) {
  std::vector<QueryRef> out;
  if (!is_query_text(value)) return out;
  int64_t line = 1;
  size_t line_begin = 0, at = 0;
  for (Found& f : Reader(value).run()) {
    for (; at < f.offset; ++at)
      if (value[at] == '\n') {
        ++line;
        line_begin = at + 1;
      }
    f.ref.line = line;
    f.ref.col = 1 + static_cast<int64_t>(text::code_points(value.substr(line_begin, f.offset - line_begin)));
    out.push_back(std::move(f.ref));
  }
  return out;
}

namespace {

// The references of the query text, if it is one, of the string
// text[begin, end) that starts on `line` (starting at `line_begin`) and goes
// on over the line feeds `feeds`, appended to `out`.
void read_string(std::string_view text, size_t begin, size_t end, int64_t line, size_t line_begin,
                 const std::vector<size_t>& feeds, std::vector<uint32_t>& offsets, std::string& word,
                 std::vector<QueryRef>& out) {
  const std::string_view spelling = text.substr(begin, end - begin);
  // Most strings are no query: their first word tells before the value is made.
  if (!starts_query(spelling, true, word)) return;
  const std::string value = string_value(spelling, offsets);
  if (!is_query_text(value)) return;
  for (Found& f : Reader(value).run()) {
    const size_t offset = begin + offsets[f.offset];
    // The string's first line, or the one after its last feed before the offset.
    const auto before = std::lower_bound(feeds.begin(), feeds.end(), offset) - feeds.begin();
    const size_t start = before == 0 ? line_begin : feeds[static_cast<size_t>(before - 1)] + 1;
    f.ref.line = line + before;
    f.ref.col = 1 + static_cast<int64_t>(text::code_points(text.substr(start, offset - start)));
    out.push_back(std::move(f.ref));
  }
}

}  // namespace

std::vector<QueryRef> module_queries(std::string_view text) {
  std::vector<QueryRef> out;
  if (!may_hold_query(text)) return out;
  std::vector<uint32_t> offsets;
  std::vector<size_t> feeds;
  std::string word;  // the first word of a string, folded
  // The string literals as the lexer reads them (lexer.h), nothing else.
  const size_t n = text.size();
  const char* data = text.data();
  const auto line_end = [&](size_t i) {
    const void* lf = std::memchr(data + i, '\n', n - i);
    return lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : n;
  };
  // From quote to quote: the lines between hold no string (continuation
  // lines are read with the string that they go on); the bytes of a
  // quote's line before it tell whether it stands in code or in a comment,
  // a date or a preprocessor line.
  int64_t line = 1;
  size_t line_begin = 0;  // where `line` starts
  size_t pos = 0;         // in code: on no string, comment or date
  while (pos < n) {
    const void* found = std::memchr(data + pos, '"', n - pos);
    if (!found) break;
    const size_t quote = static_cast<size_t>(static_cast<const char*>(found) - data);
    // The lines passed over.
    if (const auto feeds_passed = std::count(data + pos, data + quote, '\n'); feeds_passed > 0) {
      line += feeds_passed;
      size_t lf = quote;
      while (data[lf - 1] != '\n') --lf;
      line_begin = lf;
      pos = lf;
    }
    // Where to go on when the quote stands in a preprocessor line, a
    // comment or a date; 0 when it opens a string.
    size_t resume = 0;
    size_t p = pos;
    if (p == line_begin) {
      while (p < quote && (is_blank(data[p]) || text.compare(p, 2, "\xC2\xA0") == 0)) p += data[p] == '\xC2' ? 2 : 1;
      if (p < quote && data[p] == '#') resume = line_end(quote);
    }
    while (!resume && p < quote) {
      if (data[p] == '/' && data[p + 1] == '/') {
        resume = line_end(quote);
      } else if (data[p] == '\'') {
        size_t stop = p + 1;
        while (stop < n && data[stop] != '\'' && data[stop] != '\n') ++stop;
        if (stop > quote) resume = stop < n && data[stop] == '\'' ? stop + 1 : stop;
        p = stop + 1;
      } else {
        ++p;
      }
    }
    if (resume) {
      pos = resume;
      continue;
    }
    feeds.clear();
    const size_t end = string_end(text, quote, feeds);
    read_string(text, quote, end, line, line_begin, feeds, offsets, word, out);
    line += static_cast<int64_t>(feeds.size());
    if (!feeds.empty()) line_begin = feeds.back() + 1;
    pos = end;
  }
  return out;
}

std::string_view query_type_word(std::string_view collection) {
  for (const auto& k : vocabulary::OBJECT_KINDS)
    if (k.collection == collection && k.folder != "DataProcessors" && k.folder != "Reports") return k.kind;
  return {};
}

}  // namespace korvalis::bsl
