/*
 * Answers the model's tool calls with read-only lookups in the index, dependency and metadata
 * databases. run_tool is the gate: it finds the schema entry and the function filed under the same
 * name, refuses unknown or missing arguments, and only then calls the function with an Args view
 * of the JSON. agent_tools renders that same schema for the model, so what is advertised and what
 * is checked come from one table. The functions are listed in a second table, which has to carry
 * the same names. Each function limits its own inputs and builds ordered JSON.
 */
#include "studio/agent_tools.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "indexer/read.h"
#include "metadata/card.h"
#include "metadata/reader.h"
#include "studio/queries.h"

namespace korvalis::studio {

namespace {

using json::Json;
using json::OrderedJson;

// One argument of a tool as the model sees it: {"type": "string"} or
// {"type": "integer"}.
struct Param {
  const char* name;
  const char* type;
};

// Every name in `required` must also stand in `properties`: run_tool refuses keys outside
// `properties` first, so a name listed only as required could never be supplied.
struct ToolEntry {
  const char* name;
  const char* description;
  std::vector<Param> properties;
  std::vector<const char*> required;
};

// The tools in the order the model gets them.
const std::vector<ToolEntry>& tool_entries() {
  static const std::vector<ToolEntry> TOOLS = {
      {"search_symbols", "Найти объявления процедур и функций BSL по имени.",
       {{"query", "string"}, {"limit", "integer"}}, {"query"}},
      {"search_code", "Найти фрагменты BSL или объекты конфигурации по фразе.",
       {{"query", "string"}, {"limit", "integer"}}, {"query"}},
      {"read_module", "Прочитать строки модуля BSL по module_id; максимум 160 строк.",
       {{"module_id", "integer"}, {"start_line", "integer"}, {"line_count", "integer"}}, {"module_id"}},
      {"find_references", "Найти прямые текстовые обращения к объекту конфигурации.",
       {{"query", "string"}, {"limit", "integer"}}, {"query"}},
      {"get_object_metadata",
       "Реквизиты, табличные части, типы, движения и подписки объекта. name: «Справочник.Контрагенты» или имя.",
       {{"name", "string"}}, {"name"}},
      {"find_objects", "Найти объекты конфигурации по имени или синониму.",
       {{"query", "string"}, {"limit", "integer"}}, {"query"}},
  };
  return TOOLS;
}

// The arguments of one call, checked against the tool's entry.
struct Args {
  // A reference, so an Args must not outlive the JSON it was made from.
  const Json& values;

  bool has(const char* name) const { return values.contains(name); }

  // A value's text form: a string as it stands, null as nothing, anything
  // else as JSON.
  std::string text(const char* name) const {
    // at() throws for an absent key. The text arguments read here are all in their tool's
    // `required` list, which run_tool has checked by then.
    const Json& v = values.at(name);
    if (v.is_null()) return {};
    return text::replace_invalid_utf8(v.is_string() ? v.get<std::string>() : json::dump(v));
  }

  // A whole number: a number cut to its whole part, a text holding a whole
  // number; anything else fails the call.
  int64_t integer(const char* name, int64_t fallback) const {
    // The fallback serves an absent key only. A key sent with null counts as present and ends in
    // the error below.
    if (!has(name)) return fallback;
    const Json& v = values.at(name);
    // Unsigned values take their own path because one above INT64_MAX would turn negative in a
    // plain conversion.
    if (v.is_number_integer()) return v.is_number_unsigned() ? clamp_unsigned(v.get<uint64_t>()) : v.get<int64_t>();
    if (v.is_number_float()) {
      // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2. The clamp comes before the cast, since
      // casting a double outside the int64_t range is undefined. An infinity or NaN falls through
      // to the error.
      const double d = std::trunc(v.get<double>());
      if (std::isfinite(d)) return static_cast<int64_t>(std::clamp(d, -1e15, 1e15));
    }
    if (v.is_string()) {
      try {
        // A failed conversion is swallowed so that the error raised below can name the argument.
        return to_integer(v.get<std::string>());
      } catch (const UserError&) {
      }
    }
    throw UserError(std::string("Аргумент ") + name + " должен быть целым числом");
  }

  static int64_t clamp_unsigned(uint64_t v) {
    return static_cast<int64_t>(std::min<uint64_t>(v, static_cast<uint64_t>(INT64_MAX)));
  }
};

Databases databases(const StudioSettings& s) { return {s.index_db(), s.deps_db()}; }

// The query's text form, trimmed and cut to `n` code points.
std::string trimmed(const Args& a, const char* name, size_t n) {
  // Stripping comes before cutting, so leading blanks don't use up the allowed length.
  return text::cut(std::string(text::strip(a.text(name))), n);
}

OrderedJson tool_search_symbols(const StudioSettings& s, const Args& a) {
  const std::string q = trimmed(a, "query", 120);
  // A missing limit means 12; 0 or a negative number becomes 1, and 500 becomes 30. The other
  // tools clamp the same way with their own bounds.
  const int64_t limit = std::clamp<int64_t>(a.integer("limit", 12), 1, 30);
  OrderedJson out = OrderedJson::array();
  // A blank query gives an empty list before the database is opened.
  if (q.empty()) return out;
  auto index = connect(s.index_db());
  for (const auto& d : indexer::declarations_by_name(index, q, limit))
    out.push_back({{"module_id", d.module_id}, {"path", d.path}, {"name", d.name}, {"kind", d.kind}, {"line", d.line}});
  return out;
}

OrderedJson tool_search_code(const StudioSettings& s, const Args& a) {
  const std::string q = trimmed(a, "query", 120);
  const int64_t limit = std::clamp<int64_t>(a.integer("limit", 10), 1, 25);
  OrderedJson out = OrderedJson::array();
  if (q.empty()) return out;
  // The hit's "id" is renamed to "module_id", the argument read_module takes, so the model can
  // pass it on directly.
  for (const auto& hit : search_modules(databases(s), q, limit))
    out.push_back({{"module_id", hit["id"]}, {"path", hit["path"]}, {"line", hit["line"]}, {"excerpt", hit["excerpt"]}});
  return out;
}

// Lines split at "\n"; a final line break does not start another line.
std::vector<std::string_view> split_lines(std::string_view source) {
  // The views point into `source`, which must outlive them. "a\r\nb\n" gives "a" and "b", "\n\n"
  // gives two empty lines, and an empty text gives none.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < source.size()) {
    size_t lf = source.find('\n', start);
    if (lf == std::string_view::npos) lf = source.size();
    std::string_view line = source.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

OrderedJson tool_read_module(const StudioSettings& s, const Args& a) {
  const int64_t id = a.integer("module_id", 0);
  const int64_t start = std::max<int64_t>(a.integer("start_line", 1), 1);
  const int64_t count = std::clamp<int64_t>(a.integer("line_count", 100), 1, 160);
  auto index = connect(s.index_db());
  const auto module = indexer::module_by_id(index, id);
  if (!module) return {{"error", "Модуль не найден"}};
  const std::string& path = module->path;
  // These are views into module->source, so `module` has to stay alive until the code text is
  // built.
  const auto lines = split_lines(module->source);
  const int64_t total = static_cast<int64_t>(lines.size());
  std::string code;
  for (int64_t n = start; n <= total && n < start + count; ++n) {
    if (n > start) code += '\n';
    // Line numbers count from 1 and the vector from 0. The 350 limit applies to the line's text,
    // not to its number prefix.
    code += std::to_string(n) + ": " + text::cut(lines[static_cast<size_t>(n - 1)], 350);
  }
  return {{"module_id", id}, {"path", path}, {"total_lines", total}, {"start_line", start}, {"code", code}};
}

OrderedJson tool_find_references(const StudioSettings& s, const Args& a) {
  const int64_t limit = std::clamp<int64_t>(a.integer("limit", 15), 1, 35);
  return dependencies(databases(s), text::cut(a.text("query"), 120), limit);
}

// "Справочник" / "справочник" / "Catalogs" -> "Catalogs"; anything else as written.
std::string category_of(std::string_view kind) {
  // Both sides are folded, so the folder name and the kind name match in whatever case the model
  // writes them.
  const std::string folded = text::fold_case(kind);
  for (const auto& k : metadata::KINDS)
    if (text::fold_case(k.folder) == folded || text::fold_case(k.kind) == folded) return std::string(k.folder);
  return std::string(kind);
}

OrderedJson tool_object_metadata(const StudioSettings& s, const Args& a) {
  const std::string name = trimmed(a, "name", 160);
  std::error_code ec;
  // With the error_code form a failed check doesn't throw; it counts as no metadata.
  if (!fs::exists(s.meta_db(), ec)) return {{"error", "Метаданные не построены (нет metadata.sqlite3)"}};
  std::string category, object;
  // Only the first dot splits the name: "Справочник.А.Б" gives the object "А.Б".
  if (const size_t dot = name.find('.'); dot != std::string::npos) {
    category = category_of(std::string_view(name).substr(0, dot));
    object = name.substr(dot + 1);
  } else {
    // A bare name is looked up among five candidates. One whose name is equal apart from case
    // wins; otherwise the first candidate is taken.
    const auto found = metadata::find_objects(s.meta_db(), name, 5);
    const std::string folded = text::fold_case(name);
    const OrderedJson* pick = nullptr;
    for (const auto& e : found) {
      if (text::fold_case(e.value("name", "")) == folded) {
        pick = &e;
        break;
      }
    }
    if (!pick && !found.empty()) pick = &found.front();
    if (!pick) return {{"error", "Объект не найден"}};
    // `pick` points into `found`, which ends with this block, so both values are copied out here.
    category = pick->value("category", "");
    object = pick->value("name", "");
  }
  const auto card = metadata::object_card(s.meta_db(), category, object);
  if (!card) return {{"error", "Объект не найден"}};
  return {{"text", metadata::card_text(*card, 120)}};
}

OrderedJson tool_find_objects(const StudioSettings& s, const Args& a) {
  const int64_t limit = std::clamp<int64_t>(a.integer("limit", 10), 1, 20);
  std::error_code ec;
  // Without metadata this gives an empty list, where get_object_metadata reports an error.
  if (!fs::exists(s.meta_db(), ec)) return OrderedJson::array();
  return metadata::find_objects(s.meta_db(), text::cut(a.text("query"), 120), limit);
}

using ToolFunction = std::function<OrderedJson(const StudioSettings&, const Args&)>;

// A tool listed in tool_entries but not here would be offered to the model and then refused as
// unknown.
const std::vector<std::pair<std::string_view, ToolFunction>>& agent_functions() {
  static const std::vector<std::pair<std::string_view, ToolFunction>> AGENT_FUNCTIONS = {
      {"search_symbols", tool_search_symbols},
      {"search_code", tool_search_code},
      {"read_module", tool_read_module},
      {"find_references", tool_find_references},
      {"get_object_metadata", tool_object_metadata},
      {"find_objects", tool_find_objects},
  };
  return AGENT_FUNCTIONS;
}

// The pointer leads into the static table and stays valid; null means no such tool.
const ToolEntry* entry_of(std::string_view name) {
  for (const auto& t : tool_entries())
    if (name == t.name) return &t;
  return nullptr;
}

}  // namespace

const json::OrderedJson& agent_tools() {
  // Built once, on the first call, and kept for the life of the program, so callers may hold the
  // reference.
  static const OrderedJson AGENT_TOOLS = [] {
    OrderedJson tools = OrderedJson::array();
    for (const auto& t : tool_entries()) {
      OrderedJson properties = OrderedJson::object();
      for (const auto& p : t.properties) properties[p.name] = {{"type", p.type}};
      // Starting from array() makes a tool without required arguments show [] and not null.
      OrderedJson required = OrderedJson::array();
      for (const char* r : t.required) required.push_back(r);
      tools.push_back({{"type", "function"},
                       {"function",
                        {{"name", t.name},
                         {"description", t.description},
                         {"parameters", {{"type", "object"}, {"properties", properties}, {"required", required}}}}}});
    }
    return tools;
  }();
  return AGENT_TOOLS;
}

json::OrderedJson run_tool(const StudioSettings& settings, std::string_view name, const json::Json& arguments) {
  const ToolEntry* entry = entry_of(name);
  const auto& functions = agent_functions();
  const auto fn = std::find_if(functions.begin(), functions.end(), [&](const auto& f) { return f.first == name; });
  if (!entry || fn == functions.end()) throw UserError("Неизвестный инструмент");
  static const Json EMPTY = Json::object();
  // Arguments that aren't an object count as none, and the call then fails on its first required
  // argument. EMPTY is static because Args keeps a reference to it.
  const Json& values = arguments.is_object() ? arguments : EMPTY;
  // Unknown keys are refused before missing ones are looked for, so a misspelled "qury" is
  // reported by its own name and not as a missing "query".
  for (const auto& item : values.items()) {
    const std::string& key = item.key();
    const bool known = std::any_of(entry->properties.begin(), entry->properties.end(),
                                   [&](const Param& p) { return key == p.name; });
    if (!known) throw UserError("Инструмент " + std::string(name) + " не знает аргумента " + text::replace_invalid_utf8(key));
  }
  for (const char* r : entry->required)
    if (!values.contains(r)) throw UserError("Инструменту " + std::string(name) + " не передан аргумент " + r);
  try {
    // Only DbError is reworded; a UserError from the argument checks reaches the caller unchanged.
    return fn->second(settings, Args{values});
  } catch (const DbError& e) {
    throw UserError(std::string("Ошибка базы данных: ") + e.what());
  }
}

}  // namespace korvalis::studio
