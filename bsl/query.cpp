#include "bsl/query.h"

#include <algorithm>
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

using WordSet = std::unordered_set<std::string>;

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
  std::unordered_map<std::string, std::string_view> types = [] {
    std::unordered_map<std::string, std::string_view> m;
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
  QKind kind = QKind::punct;
  std::string folded;  // words only
};

// The tokens of a query text; comments and blanks dropped.
std::vector<QToken> lex(std::string_view v) {
  std::vector<QToken> out;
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
        if (!param) t.folded = fold_name(v.substr(i, end - i));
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
  explicit Reader(std::string_view v) : v_(v), t_(lex(v)), scope_of_(t_.size(), -1), match_(t_.size(), t_.size()) {}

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
  bool word_in(size_t i, const WordSet& set) const { return word(i) && set.contains(t_[i].folded); }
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
      if (word_in(i, words().as) && word(i + 1) && !punct(i + 2, '.')) as_aliases_.insert(t_[i + 1].folded);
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
    if (!punct(p, ',')) return false;
    // Back over the list to the clause it belongs to, at the same depth.
    for (size_t k = p; k-- > 0;) {
      if (scope_of_[k] != scope_of_[p]) continue;
      if (punct(k, ')')) {
        if (match_[k] < k) k = match_[k];
        continue;
      }
      if (punct(k, '(')) return false;
      if (word_in(k, words().source_after)) return true;
      if (word_in(k, words().clauses)) return false;
    }
    return false;
  }

  // The alias at `j` after a source: КАК Имя, or a word that is no keyword.
  std::optional<size_t> alias_at(size_t j) const {
    if (word_in(j, words().as)) return word(j + 1) ? std::optional<size_t>(j + 1) : std::nullopt;
    if (word(j) && !words().keywords.contains(t_[j].folded) && !punct(j + 1, '.')) return j;
    return std::nullopt;
  }

  void add_alias(size_t scope_token, size_t alias, int source) {
    const int s = scope_of_[scope_token];
    if (s >= 0) scopes_[static_cast<size_t>(s)].aliases.push_back({t_[alias].folded, source});
  }

  void read_tables(std::vector<Found>& found, std::vector<bool>& taken) {
    for (size_t i = 0; i < t_.size(); ++i) {
      // The alias of a nested query: ( ВЫБРАТЬ … ) КАК Имя.
      if (punct(i, ')') && match_[i] < i && word_in(match_[i] + 1, words().selects)) {
        if (auto a = alias_at(i + 1)) add_alias(i, *a, -1);
        continue;
      }
      if (!word(i) || chained(i)) continue;
      const auto type = words().types.find(t_[i].folded);
      const bool source = source_position(i);
      const bool table = type != words().types.end() && punct(i + 1, '.') && word(i + 2) &&
                         (source || !as_aliases_.contains(t_[i].folded));
      if (!table) {
        // A temporary table or another named source: its alias names no object.
        if (source && !words().keywords.contains(t_[i].folded))
          if (auto a = alias_at(i + 1)) add_alias(i, *a, -1);
        continue;
      }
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
          f.ref.virtual_table = words().virtual_tables.contains(t_[j + 1].folded);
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
    const std::string& name = t_[i].folded;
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
  std::vector<QToken> t_;
  std::vector<int> scope_of_;
  std::vector<size_t> match_;
  std::vector<Scope> scopes_;
  std::vector<Source> sources_;
  WordSet as_aliases_;
};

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

}  // namespace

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

std::vector<QueryRef> module_queries(const Tokens& tokens) {
  std::vector<QueryRef> out;
  std::vector<uint32_t> offsets;
  for (const Token& t : tokens.all()) {
    if (t.kind != Kind::string) continue;
    const std::string_view spelling = tokens.spelling(t);
    // Most strings are no query: their first word tells before the value is made.
    const std::string first = first_word(spelling, true);
    if (first.empty() || !words().starts.contains(first)) continue;
    const std::string value = string_value(spelling, offsets);
    if (!is_query_text(value)) continue;
    for (Found& f : Reader(value).run()) {
      const uint32_t offset = t.begin + offsets[f.offset];
      // The line of the offset: the last line that starts at or before it.
      int32_t lo = t.line, hi = tokens.line_count();
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo + 1) / 2;
        if (tokens.line_start(mid) <= offset) lo = mid;
        else hi = mid - 1;
      }
      f.ref.line = lo;
      f.ref.col = tokens.column(offset, lo);
      out.push_back(std::move(f.ref));
    }
  }
  return out;
}

std::string_view query_type_word(std::string_view collection) {
  for (const auto& k : vocabulary::OBJECT_KINDS)
    if (k.collection == collection && k.folder != "DataProcessors" && k.folder != "Reports") return k.kind;
  return {};
}

}  // namespace korvalis::bsl
