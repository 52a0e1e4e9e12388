#include "explore/outline.h"

#include <algorithm>
#include <set>

#include "base/lines.h"
#include "base/text.h"
#include "explore/extensions.h"
#include "indexer/calls.h"

namespace korvalis::explore {

using json::OrderedJson;

namespace {

bool is_name_char(text::CodePoint c) { return text::is_word_char(c) || (c >= 0x400 && c <= 0x4FF); }

const text::FoldedWords& async_words() {
  static const text::FoldedWords words{{"Асинх", "Async"}};
  return words;
}
const text::FoldedWords& declaration_words() {
  static const text::FoldedWords words{{"Процедура", "Функция", "Procedure", "Function"}};
  return words;
}
const text::FoldedWords& end_words() {
  static const text::FoldedWords words{{"КонецПроцедуры", "КонецФункции", "EndProcedure", "EndFunction"}};
  return words;
}
const text::FoldedWords& region_words() {
  static const text::FoldedWords words{{"Область", "Region"}};
  return words;
}
const text::FoldedWords& region_end_words() {
  static const text::FoldedWords words{{"КонецОбласти", "EndRegion"}};
  return words;
}

// The end of one of `words` standing at s[pos] as a whole word, or nothing.
std::optional<size_t> word_at(const text::FoldedWords& words, std::string_view s, size_t pos) {
  const auto m = words.at(s, pos);
  if (!m) return std::nullopt;
  size_t next = m->end;
  if (next < s.size() && is_name_char(text::next_code_point(s, next))) return std::nullopt;
  return m->end;
}

// The position after the spaces and tabs at s[pos].
size_t skip_blanks(std::string_view s, size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos;
}

// Whether a line could start with Асинх / Async: its first character is
// А, а, A or a (cheap, before any folding).
bool may_start_async(std::string_view line, size_t at) {
  if (at >= line.size()) return false;
  const char c = line[at];
  if (c == 'A' || c == 'a') return true;
  return c == '\xD0' && at + 1 < line.size() && (line[at + 1] == '\x90' || line[at + 1] == '\xB0');
}

// An asynchronous declaration starting on line `n`: "Асинх Функция Имя (".
// Like the code index's own declarations, the name and its "(" may follow
// on later lines.
std::optional<indexer::Symbol> async_declaration_at(std::string_view text, const lines::LineIndex& li, int64_t n) {
  const size_t start = li.start(n);
  const std::string_view line = li.line(n);
  size_t at = skip_blanks(line, 0);
  if (!may_start_async(line, at)) return std::nullopt;
  const auto after_async = word_at(async_words(), line, at);
  if (!after_async || skip_blanks(line, *after_async) == *after_async) return std::nullopt;
  at = skip_blanks(line, *after_async);
  const auto kw_end = word_at(declaration_words(), line, at);
  if (!kw_end) return std::nullopt;
  const size_t name = text::skip_space(text, start + *kw_end);
  if (name == start + *kw_end) return std::nullopt;
  size_t end = name;
  while (end < text.size()) {
    size_t next = end;
    if (!is_name_char(text::next_code_point(text, next))) break;
    end = next;
  }
  const size_t paren = text::skip_space(text, end);
  if (end == name || paren >= text.size() || text[paren] != '(') return std::nullopt;
  return indexer::Symbol{std::string(text.substr(name, end - name)), std::string(line.substr(at, *kw_end - at)), n};
}

bool is_method_end(std::string_view line) { return word_at(end_words(), line, skip_blanks(line, 0)).has_value(); }

// A preprocessor line "# Область Имя" / "#КонецОбласти": 1 opens (with the
// name), -1 closes, 0 neither.
int region_mark(std::string_view line, std::string& name) {
  size_t at = skip_blanks(line, 0);
  if (at >= line.size() || line[at] != '#') return 0;
  at = skip_blanks(line, at + 1);
  if (auto open = word_at(region_words(), line, at)) {
    const size_t from = skip_blanks(line, *open);
    size_t to = from;
    while (to < line.size() && line[to] != ' ' && line[to] != '\t' && line[to] != '/' && line[to] != '\r') ++to;
    name.assign(line.substr(from, to - from));
    return 1;
  }
  return word_at(region_end_words(), line, at) ? -1 : 0;
}

OrderedJson method_json(const OutlineMethod& m) {
  return {{"name", m.name}, {"kind", m.kind}, {"line", m.line}, {"end", m.end}, {"export", m.exported},
          {"async", m.async}};
}

OrderedJson methods_json(const ModuleOutline& o, const std::vector<size_t>& which) {
  OrderedJson out = OrderedJson::array();
  for (size_t i : which) out.push_back(method_json(o.methods[i]));
  return out;
}

OrderedJson regions_json(const ModuleOutline& o, const std::vector<OutlineRegion>& regions) {
  OrderedJson out = OrderedJson::array();
  for (const auto& r : regions)
    out.push_back({{"name", r.name}, {"line", r.line}, {"end", r.end}, {"regions", regions_json(o, r.regions)},
                   {"methods", methods_json(o, r.methods)}});
  return out;
}

// Each method that an installed extension intercepts gets the note and the
// interceptions: {"intercepted": "перехвачен в расширении Исправления: Перед",
// "interceptions": [...]}.
void note_interceptions(OrderedJson& node, const std::map<int64_t, std::vector<InterceptionRef>>& found) {
  for (auto& m : node["methods"])
    if (const auto it = found.find(m["line"].get<int64_t>()); it != found.end()) {
      m["intercepted"] = interception_note(it->second);
      m["interceptions"] = interceptions_json(it->second);
    }
  for (auto& r : node["regions"]) note_interceptions(r, found);
}

}  // namespace

bool async_declaration(std::string_view line) {
  const size_t at = skip_blanks(line, 0);
  if (!may_start_async(line, at)) return false;
  const auto after = word_at(async_words(), line, at);
  if (!after || skip_blanks(line, *after) == *after) return false;
  return word_at(declaration_words(), line, skip_blanks(line, *after)).has_value();
}

ModuleOutline outline_of(std::string_view text, const std::vector<indexer::Symbol>& declared) {
  ModuleOutline out;
  const lines::LineIndex li(text);
  const int64_t count = text.empty() ? 0 : li.count();

  std::vector<indexer::Symbol> all = declared;
  std::set<int64_t> lines_declared;
  for (const auto& d : declared) lines_declared.insert(d.line);
  for (int64_t n = 1; n <= count; ++n)
    if (auto d = async_declaration_at(text, li, n); d && !lines_declared.contains(n)) all.push_back(std::move(*d));
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.line < b.line; });

  std::vector<indexer::Declaration> as_declarations;
  for (const auto& d : all) as_declarations.push_back({d.kind, d.name, d.line});
  const std::vector<bool> exported = indexer::export_flags(text, as_declarations);

  for (size_t i = 0; i < all.size(); ++i) {
    const int64_t line = all[i].line;
    const int64_t limit = i + 1 < all.size() ? std::max(line, all[i + 1].line - 1) : std::max(line, count);
    int64_t end = limit;
    for (int64_t n = line + 1; n <= limit && n <= count; ++n)
      if (is_method_end(li.line(n))) {
        end = n;
        break;
      }
    const bool async = line >= 1 && line <= count && async_declaration(li.line(line));
    out.methods.push_back({all[i].name, all[i].kind, line, end, exported[i], async});
  }

  // Regions, flat with their parents, then nested.
  struct Flat {
    OutlineRegion region;
    int64_t parent = -1;
    std::vector<size_t> children;
  };
  std::vector<Flat> flat;
  std::vector<size_t> open, roots;
  size_t next_method = 0;
  std::string name;
  for (int64_t n = 1; n <= count; ++n) {
    const int mark = region_mark(li.line(n), name);
    if (mark > 0) {
      const int64_t parent = open.empty() ? -1 : static_cast<int64_t>(open.back());
      flat.push_back({{name, n, count, {}, {}}, parent, {}});
      (parent < 0 ? roots : flat[static_cast<size_t>(parent)].children).push_back(flat.size() - 1);
      open.push_back(flat.size() - 1);
    } else if (mark < 0 && !open.empty()) {
      flat[open.back()].region.end = n;
      open.pop_back();
    }
    while (next_method < out.methods.size() && out.methods[next_method].line <= n) {
      (open.empty() ? out.top : flat[open.back()].region.methods).push_back(next_method);
      ++next_method;
    }
  }
  for (; next_method < out.methods.size(); ++next_method) out.top.push_back(next_method);
  auto build = [&](auto& self, size_t i) -> OutlineRegion {
    OutlineRegion r = std::move(flat[i].region);
    for (size_t c : flat[i].children) r.regions.push_back(self(self, c));
    return r;
  };
  for (size_t r : roots) out.regions.push_back(build(build, r));
  return out;
}

std::optional<OutlinedModule> outlined_module(sqlite::Db& index, int64_t module_id) {
  auto module = indexer::module_by_id(index, module_id);
  if (!module) return std::nullopt;
  ModuleOutline o = outline_of(module->source, indexer::module_symbols(index, module_id));
  return OutlinedModule{std::move(*module), std::move(o)};
}

std::optional<OrderedJson> outline(const Databases& db, int64_t module_id) {
  auto index = connect(db, DbFile::index);
  const auto found = outlined_module(*index, module_id);
  if (!found) return std::nullopt;
  const ModuleOutline& o = found->outline;
  OrderedJson out{{"module_id", found->module.id},
                  {"path", found->module.path},
                  {"regions", regions_json(o, o.regions)},
                  {"methods", methods_json(o, o.top)}};
  if (const auto intercepted = module_interceptions(*index, module_id); !intercepted.empty())
    note_interceptions(out, intercepted);
  return out;
}

const OutlineMethod* method_holding(const ModuleOutline& outline, int64_t line) {
  const OutlineMethod* found = nullptr;
  for (const auto& m : outline.methods) {
    if (m.line > line) break;
    if (m.end >= line) found = &m;
  }
  return found;
}

int64_t first_line_of(std::string_view text, const OutlineMethod& method) {
  const lines::LineIndex li(text);
  int64_t first = method.line;
  while (first > 1) {
    const std::string_view above = li.line(first - 1);
    const size_t at = skip_blanks(above, 0);
    if (at >= above.size() || above[at] != '&') break;
    --first;
  }
  return first;
}

}  // namespace korvalis::explore
