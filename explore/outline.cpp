/*
 * Reads a module's text into a flat list of methods and a tree of regions, and gives both as JSON
 * with the interceptions of extensions noted on the methods. Regions refer to methods by index, so
 * the indices mean something only together with the outline they came from, and the method list
 * must keep its order. The lookups by line rely on that order too.
 */
#include "explore/outline.h"

#include <algorithm>

#include "base/lines.h"
#include "base/text.h"
#include "bsl/reader.h"
#include "explore/extensions.h"
#include "indexer/calls.h"

namespace korvalis::explore {

using json::OrderedJson;

namespace {

// The position after the spaces and tabs at s[pos].
size_t skip_blanks(std::string_view s, size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  // This equals s.size() when only blanks are left, so the caller must compare before indexing.
  return pos;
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
  // The whole outline and each region carry the same "methods" and "regions" arrays, which lets
  // one function walk every level. Methods are matched by their declaration line, not by name.
  for (auto& m : node["methods"])
    if (const auto it = found.find(m["line"].get<int64_t>()); it != found.end()) {
      m["intercepted"] = interception_note(it->second);
      m["interceptions"] = interceptions_json(it->second);
    }
  for (auto& r : node["regions"]) note_interceptions(r, found);
}

}  // namespace

bool async_declaration(std::string_view line) {
  const std::vector<bsl::Method> methods = bsl::read_methods(bsl::Tokens(line));
  return !methods.empty() && methods.front().async && methods.front().line == 1;
}

ModuleOutline outline_of(std::string_view text) {
  ModuleOutline out;
  const lines::LineIndex li(text);
  // Empty text counts as zero lines here, whatever the line index would say.
  const int64_t count = text.empty() ? 0 : li.count();
  const bsl::Tokens tokens(text);
  const std::vector<bsl::Method> methods = bsl::read_methods(tokens);
  for (size_t i = 0; i < methods.size(); ++i) {
    const bsl::Method& m = methods[i];
    // A method left open ends before the next one, or with the module.
    const int64_t limit = i + 1 < methods.size() ? std::max(m.line, methods[i + 1].line - 1) : std::max(m.line, count);
    out.methods.push_back({m.name, m.keyword, m.line, m.closed ? m.end_line : limit, m.exported, m.async});
  }
  // Regions, flat with their parents, then nested.
  struct Flat {
    OutlineRegion region;
    int64_t parent = -1;
    // Links are indices because flat grows while the regions are read, and growing may move its
    // elements.
    std::vector<size_t> children;
  };
  std::vector<Flat> flat;
  // The open list is a stack with the innermost region last.
  std::vector<size_t> open, roots;
  // This only moves forward, so each method is placed exactly once.
  size_t next_method = 0;
  // Opening and closing marks in line order: a region opens on its line and
  // closes on its end line (the module's last when left open).
  const std::vector<bsl::Region> regions = bsl::read_regions(tokens);
  struct Mark {
    int64_t line;
    bool opens;
    size_t region;
  };
  std::vector<Mark> marks;
  for (size_t r = 0; r < regions.size(); ++r) {
    marks.push_back({regions[r].line, true, r});
    // A region left open gets no closing mark and keeps the module's last line as its end.
    if (regions[r].end_line > 0) marks.push_back({regions[r].end_line, false, r});
  }
  // Stability keeps a region's opening before its closing when both fall on one line.
  std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.line < b.line; });
  auto methods_up_to = [&](int64_t n) {
    while (next_method < out.methods.size() && out.methods[next_method].line <= n) {
      (open.empty() ? out.top : flat[open.back()].region.methods).push_back(next_method);
      ++next_method;
    }
  };
  for (const Mark& mark : marks) {
    methods_up_to(mark.line - 1);
    if (mark.opens) {
      const int64_t parent = open.empty() ? -1 : static_cast<int64_t>(open.back());
      const bsl::Region& r = regions[mark.region];
      flat.push_back({{r.name, r.line, count, {}, {}}, parent, {}});
      (parent < 0 ? roots : flat[static_cast<size_t>(parent)].children).push_back(flat.size() - 1);
      open.push_back(flat.size() - 1);
    } else if (!open.empty()) {
      flat[open.back()].region.end = mark.line;
      open.pop_back();
    }
  }
  // Methods below the last mark go to a region still open, or else to the top level.
  for (; next_method < out.methods.size(); ++next_method)
    (open.empty() ? out.top : flat[open.back()].region.methods).push_back(next_method);
  // Building moves the region out of flat, so each index may be built only once; that holds
  // because a region is listed either in roots or under a single parent. The lambda takes itself
  // as an argument to be able to recurse.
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
  ModuleOutline o = outline_of(module->source);
  // The outline owns its strings, so moving the module afterwards does not disturb it.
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
    // Methods are in line order, so none after this one can hold the line. The result points into
    // the outline and lives no longer than it does.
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
