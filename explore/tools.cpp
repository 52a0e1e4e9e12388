/*
 * Answers a tool call given by name with JSON arguments. run_tool finds the tool in a table,
 * checks the argument names against its parameters and hands a Call to its handler, which reads
 * the databases and returns JSON. AGENT_TOOLS is the base table; mcp_tools starts from a copy of
 * it and adds more. A malformed call ends in UserError, while a module, method or object that is
 * not found comes back as ordinary JSON with an "error" key. references and reference_totals take
 * a plain term instead of a Call, so they can be used without the tables.
 */
#include "explore/tools.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "base/lines.h"
#include "base/text.h"
#include "base/vocabulary.h"
#include "dependencies/read.h"
#include "explore/extensions.h"
#include "explore/hierarchy.h"
#include "explore/history.h"
#include "explore/navigation.h"
#include "explore/usage.h"
#include "explore/outline.h"
#include "explore/problems.h"
#include "indexer/read.h"
#include "indexer/search.h"
#include "metadata/card.h"
#include "metadata/reader.h"

namespace korvalis::explore {

using json::Json;
using json::OrderedJson;

// The arguments of one call, checked against the tool's parameters.
struct Call {
  // Both are references, so a Call must not outlive the tool table or the JSON; run_tool builds it
  // as a temporary that lasts just for the handler's run.
  const Tool& tool;
  const Json& values;

  // Tells presence, not content: an argument passed as null counts as given. text then yields an
  // empty string for it, while integer fails the call.
  bool has(std::string_view name) const { return values.contains(name); }

  // A value's text form: a string as it stands, null as nothing, anything
  // else as JSON.
  std::string text(const char* name) const {
    // at throws when the key is absent. Handlers therefore test has first for optional arguments;
    // for required ones run_tool has already made sure of the key.
    const Json& v = values.at(name);
    if (v.is_null()) return {};
    // The text goes on into SQL lookups and JSON answers, so broken UTF-8 is replaced here, at the
    // entry.
    return text::replace_invalid_utf8(v.is_string() ? v.get<std::string>() : json::dump(v));
  }

  // A whole number: a number cut to its whole part, a text holding a whole
  // number; anything else fails the call.
  int64_t integer(const char* name, int64_t fallback) const {
    // The fallback stands for an absent argument and not for a bad one: null, true or an array
    // falls through to the UserError below.
    if (!has(name)) return fallback;
    const Json& v = values.at(name);
    // The JSON library keeps unsigned numbers as a separate type, and reading one above INT64_MAX
    // as int64_t would wrap to a negative; it is pinned to INT64_MAX instead.
    if (v.is_number_integer()) return v.is_number_unsigned() ? clamp_unsigned(v.get<uint64_t>()) : v.get<int64_t>();
    if (v.is_number_float()) {
      // Cuts toward zero: 2.9 gives 2, -2.9 gives -2. The clamp to ±1e15 keeps the cast defined,
      // since converting a double outside the int64_t range is undefined behaviour. An infinity or
      // NaN goes on to the error.
      const double d = std::trunc(v.get<double>());
      if (std::isfinite(d)) return static_cast<int64_t>(std::clamp(d, -1e15, 1e15));
    }
    if (v.is_string()) {
      // The parser's own UserError is dropped so that the caller gets the message below, which
      // names the argument.
      try {
        return text::to_integer(v.get<std::string>());
      } catch (const UserError&) {
      }
    }
    throw UserError(std::string("Аргумент ") + name + " должен быть целым числом");
  }

  // The whole number of a parameter with bounds: its default when absent,
  // brought within its minimum and maximum.
  //   limit of search_symbols (1..30, 12):  absent -> 12,  100 -> 30,  -3 -> 1
  int64_t bounded(const char* name) const {
    // A parameter without a default starts from 0 when absent, and the default passes through the
    // bounds as well. For a start_line of 0 the minimum 1 gives 1; a parameter with no maximum
    // stays open upwards.
    const Param& p = param(name);
    int64_t n = integer(name, p.fallback.value_or(0));
    if (p.minimum) n = std::max(n, *p.minimum);
    if (p.maximum) n = std::min(n, *p.maximum);
    return n;
  }

  // Linear search over a short list. The reference points into the tool's own params and stays
  // valid as long as the tool does.
  const Param& param(std::string_view name) const {
    for (const Param& p : tool.params)
      if (p.name == name) return p;
    // A handler asked for a parameter that its table entry does not list. That is a mistake in the
    // program, not in the call, hence logic_error, which run_tool does not turn into a UserError.
    throw std::logic_error("no parameter " + std::string(name) + " in " + std::string(tool.name));
  }

  // The comparison is made in uint64_t, before the cast, so the value already fits when it becomes
  // signed.
  static int64_t clamp_unsigned(uint64_t v) {
    return static_cast<int64_t>(std::min<uint64_t>(v, static_cast<uint64_t>(INT64_MAX)));
  }
};

namespace {

// The query's text form, trimmed and cut to `n` code points.
std::string trimmed(const Call& a, const char* name, size_t n) {
  // Stripping comes first, so leading blanks do not use up the n code points.
  return text::cut(std::string(text::strip(a.text(name))), n);
}

// A blank query answers an empty array before the index is opened. The limit is read earlier
// still, so a malformed limit is reported even then.
OrderedJson search_symbols(const Databases& db, const Call& a) {
  const std::string q = trimmed(a, "query", 120);
  const int64_t limit = a.bounded("limit");
  OrderedJson out = OrderedJson::array();
  if (q.empty()) return out;
  auto index = connect(db, DbFile::index);
  for (const auto& d : indexer::declarations_by_name(*index, q, limit))
    out.push_back({{"module_id", d.module_id}, {"path", d.path}, {"name", d.name}, {"kind", d.kind}, {"line", d.line}});
  return out;
}

// Same order of steps as search_symbols, but over the module text. A hit whose line is not
// positive gets "line": null, so a client can tell "no line" from a real line number.
OrderedJson search_code(const Databases& db, const Call& a) {
  const std::string q = trimmed(a, "query", 120);
  const int64_t limit = a.bounded("limit");
  OrderedJson out = OrderedJson::array();
  if (q.empty()) return out;
  auto index = connect_for_search(db);
  for (const auto& hit : indexer::search_modules(index.db(), q, limit, index.options(db)))
    out.push_back({{"module_id", hit.id},
                   {"path", hit.path},
                   {"line", hit.line > 0 ? OrderedJson(hit.line) : OrderedJson(nullptr)},
                   {"excerpt", hit.excerpt}});
  return out;
}

// Returns a window of a module with the real line number before each line, so that an answer can
// be cited. Window sizes are bounded by the tool's table entry: 160 lines at most, 100 by default.
OrderedJson read_module(const Databases& db, const Call& a) {
  // Not clamped: an id below the minimum finds no module.
  const int64_t id = a.integer("module_id", 0);
  const int64_t start = a.bounded("start_line");
  const int64_t count = a.bounded("line_count");
  auto index = connect(db, DbFile::index);
  const auto module = indexer::module_by_id(*index, id);
  if (!module) return {{"error", "Модуль не найден"}};
  const auto lines = lines::split_at_lf_dropping_cr(module->source);
  const int64_t total = static_cast<int64_t>(lines.size());
  std::string code;
  for (int64_t n = start; n <= total && n < start + count; ++n) {
    if (n > start) code += '\n';
    // The index is n - 1 because lines is zero-based. A line is cut to 350 code points, which
    // keeps the size of the answer bounded.
    code += std::to_string(n) + ": " + text::cut(lines[static_cast<size_t>(n - 1)], 350);
  }
  return {{"module_id", id}, {"path", module->path}, {"total_lines", total}, {"start_line", start}, {"code", code}};
}

// The query is not stripped here because references strips it itself; a blank one ends there as an
// empty array.
OrderedJson find_references(const Databases& db, const Call& a) {
  return references(db, text::cut(a.text("query"), 120), a.bounded("limit"));
}

// "Справочник" / "справочник" / "Catalogs" -> "Catalogs"; anything else as written.
std::string category_of(std::string_view kind) {
  // Folder and kind are compared with case folded on both sides. An unknown word is passed
  // through, so the card lookup decides about it instead of this function.
  const std::string folded = text::fold_case(kind);
  for (const auto& k : metadata::KINDS)
    if (text::fold_case(k.folder) == folded || text::fold_case(k.kind) == folded) return std::string(k.folder);
  return std::string(kind);
}

// Takes two forms of name: a dotted one is split and looked up directly, a bare one first goes
// through the object search to find its category.
OrderedJson object_metadata(const Databases& db, const Call& a) {
  const std::string name = trimmed(a, "name", 160);
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as metadata that
  // is not built.
  if (!fs::exists(db.metadata, ec)) return {{"error", "Метаданные не построены (нет metadata.sqlite3)"}};
  auto meta = connect(db, DbFile::metadata);
  std::string category, object;
  // Splits at the first dot: "Справочник.Валюты" gives category "Catalogs" and object "Валюты".
  // Whatever follows, further dots included, stays in the object name.
  if (const size_t dot = name.find('.'); dot != std::string::npos) {
    category = category_of(std::string_view(name).substr(0, dot));
    object = name.substr(dot + 1);
  } else {
    // The search may return near matches, so among up to five results one whose name equals the
    // request, letter case aside, is preferred; failing that, the first result is taken.
    const auto found = metadata::find_objects(*meta, name, 5);
    const std::string folded = text::fold_case(name);
    // Points into found, so both strings are copied out of it before this block ends.
    const OrderedJson* pick = nullptr;
    for (const auto& e : found) {
      if (text::fold_case(e.value("name", "")) == folded) {
        pick = &e;
        break;
      }
    }
    if (!pick && !found.empty()) pick = &found.front();
    if (!pick) return {{"error", "Объект не найден"}};
    category = pick->value("category", "");
    object = pick->value("name", "");
  }
  const auto card = metadata::object_card(*meta, category, object);
  if (!card) return {{"error", "Объект не найден"}};
  return {{"text", metadata::card_text(*card, 120)}};
}

// Without metadata this answers an empty array, where object_metadata answers an error. A client
// of the search thus gets an array in both cases.
OrderedJson find_objects(const Databases& db, const Call& a) {
  const int64_t limit = a.bounded("limit");
  std::error_code ec;
  if (!fs::exists(db.metadata, ec)) return OrderedJson::array();
  auto meta = connect(db, DbFile::metadata);
  return metadata::find_objects(*meta, text::cut(a.text("query"), 120), limit);
}

// The module of a path as the index stores it; "/" and "\\" are taken
// alike.
std::optional<indexer::ModuleRef> module_of_path(sqlite::Db& index, std::string path) {
  // The path as written is tried first, then with one separator throughout, then with the other.
  // Both rewrites start from the original, so the mixed a/b\c is tried as a\b\c and then as a/b/c.
  if (auto m = indexer::module_by_path(index, path)) return m;
  for (auto [from, to] : {std::pair('/', '\\'), std::pair('\\', '/')}) {
    std::string other = path;
    std::replace(other.begin(), other.end(), from, to);
    if (auto m = indexer::module_by_path(index, other)) return m;
  }
  return std::nullopt;
}

// Resolves the path to a module id, then leaves the work to definition. line and column are read
// unbounded, so the position goes on as the caller gave it.
OrderedJson find_definition(const Databases& db, const Call& a) {
  const int64_t line = a.integer("line", 0), column = a.integer("column", 0);
  std::optional<indexer::ModuleRef> module;
  {
    // The block ends the life of this connection before definition, which takes db and not the
    // open handle, starts its own work. find_usages, call_hierarchy and method_history do the
    // same.
    auto index = connect(db, DbFile::index);
    module = module_of_path(*index, trimmed(a, "path", 400));
  }
  if (!module) return {{"error", "Модуль не найден"}};
  return definition(db, module->id, line, column);
}

// A method is given by line or by name. When both are present the line decides, since it can tell
// apart what a name cannot; an empty name counts as absent.
OrderedJson find_usages(const Databases& db, const Call& a) {
  const std::string name = a.has("name") ? trimmed(a, "name", 200) : std::string();
  if (!a.has("line") && name.empty()) return {{"error", "Укажите строку объявления (line) или имя метода (name)"}};
  const int64_t offset = a.bounded("offset"), limit = a.bounded("limit");
  std::optional<indexer::ModuleRef> module;
  {
    auto index = connect(db, DbFile::index);
    module = module_of_path(*index, trimmed(a, "path", 400));
  }
  if (!module) return {{"error", "Модуль не найден"}};
  const auto found = a.has("line") ? usages(db, module->id, a.integer("line", 0), offset, limit)
                                   : usages_by_name(db, module->id, name, offset, limit);
  // An empty optional means the method was not found. A method that exists but has no calls is a
  // result of its own and is returned as it is.
  if (!found) return {{"error", "Метод не найден"}};
  return *found;
}

// The export folder and name of an object written "Справочник.Пользователи",
// "Справочники.Пользователи", "Catalogs.Users" or "Catalog.Users".
std::optional<std::pair<std::string, std::string>> named_object(const Call& a) {
  // qualified_object brings the kind to its collection form, which is then matched to the export
  // folder: "Справочник.Валюты" gives ("Catalogs", "Валюты"). A name without a kind and a kind
  // missing from the table both give nullopt, and the callers answer NO_OBJECT.
  const auto object = dependencies::qualified_object(trimmed(a, "object", 300));
  if (!object) return std::nullopt;
  for (const auto& k : vocabulary::OBJECT_KINDS)
    if (k.collection == object->kind) return std::make_pair(std::string(k.folder), object->name);
  return std::nullopt;
}

constexpr const char* NO_OBJECT = "Укажите объект в виде Справочник.Имя (или Справочники.Имя, Catalog.Name)";

// An absent source becomes an empty string, which asks for code and query uses together.
OrderedJson find_object_usages(const Databases& db, const Call& a) {
  const auto object = named_object(a);
  if (!object) return {{"error", NO_OBJECT}};
  return object_usages(db, object->first, object->second, a.has("source") ? trimmed(a, "source", 10) : "",
                       a.bounded("offset"));
}

OrderedJson find_attribute_usages(const Databases& db, const Call& a) {
  const auto object = named_object(a);
  if (!object) return {{"error", NO_OBJECT}};
  return attribute_usages(db, object->first, object->second, trimmed(a, "attribute", 300), a.bounded("offset"));
}

// A module text such as an object name can stand for several modules. They are tried in the order
// modules_named gives, and the first one that has the method answers.
OrderedJson read_method_tool(const Databases& db, const Call& a) {
  const std::string name = trimmed(a, "name", 200);
  for (int64_t id : modules_named(db, trimmed(a, "module", 400)))
    if (auto found = read_method(db, id, name)) return *found;
  // The module list is fetched again only on this failing path, to tell an unknown module from a
  // module without such a method.
  return {{"error", modules_named(db, trimmed(a, "module", 400)).empty() ? "Модуль не найден" : "Метод не найден"}};
}

// The direction is compared exactly, letter case included, and checked before a database is
// opened.
OrderedJson call_hierarchy(const Databases& db, const Call& a) {
  const std::string direction = a.has("direction") ? trimmed(a, "direction", 20) : "incoming";
  if (direction != "incoming" && direction != "outgoing")
    return {{"error", "Направление direction: incoming (кто вызывает) или outgoing (что вызывает)"}};
  const std::string name = a.has("name") ? trimmed(a, "name", 200) : std::string();
  if (!a.has("line") && name.empty()) return {{"error", "Укажите строку метода (line) или имя метода (name)"}};
  std::optional<OutlinedModule> module;
  {
    auto index = connect(db, DbFile::index);
    const auto ref = module_of_path(*index, trimmed(a, "path", 400));
    // The outline is loaded in the same connection as the path lookup, because resolving a name
    // below needs the module's methods.
    if (ref) module = outlined_module(*index, ref->id);
  }
  if (!module) return {{"error", "Модуль не найден"}};
  int64_t line = a.integer("line", 0);
  // callers and callees take a line, so a name is first turned into the line of the first method
  // with that name, letter case ignored. If none matches, line stays 0, which is not a line of the
  // module, as lines count from 1.
  if (!a.has("line")) {
    const std::string folded = text::fold_case(name);
    line = 0;
    for (const auto& m : module->outline.methods)
      if (text::fold_case(m.name) == folded) {
        line = m.line;
        break;
      }
  }
  const auto found = direction == "incoming" ? callers(db, module->module.id, line) : callees(db, module->module.id, line);
  if (!found) return {{"error", "Метод не найден"}};
  return *found;
}

OrderedJson list_problems_tool(const Databases& db, const Call& a) {
  // Turns an absent filter into the empty string that list_problems reads as "no filter", and so
  // spares it the difference between absent and empty.
  const auto filter = [&](const char* name, size_t n) { return a.has(name) ? trimmed(a, name, n) : std::string(); };
  return list_problems(db, filter("path", 400), filter("object", 200), filter("rule", 20), a.bounded("limit"));
}

OrderedJson list_extensions(const Databases& db, const Call&) { return extensions_list(db); }

// The fields stand in the order name, type, minimum, maximum, default, required; the three nullopt
// are there to reach the last one.
Param query() { return {"query", "string", std::nullopt, std::nullopt, std::nullopt, true}; }
// Mind the order of the arguments: maximum first, then default. limit(30, 12) means 1 to 30, and
// 12 when absent.
Param limit(int64_t maximum, int64_t fallback) { return {"limit", "integer", 1, maximum, fallback}; }

}  // namespace

// mcp_tools copies this table, so a tool added here appears in both. A handler may call bounded or
// param only for names listed in its entry; otherwise the call ends in logic_error.
const std::vector<Tool> AGENT_TOOLS = {
    {"search_symbols", "Найти объявления процедур и функций BSL по имени.", {query(), limit(30, 12)}, search_symbols},
    {"search_code", "Найти фрагменты BSL или объекты конфигурации по фразе.", {query(), limit(25, 10)}, search_code},
    {"read_module",
     "Прочитать строки модуля BSL по module_id; максимум 160 строк.",
     {{"module_id", "integer", 1, std::nullopt, std::nullopt, true},
      {"start_line", "integer", 1, std::nullopt, 1},
      {"line_count", "integer", 1, 160, 100}},
     read_module},
    {"find_references", "Найти прямые текстовые обращения к объекту конфигурации.", {query(), limit(35, 15)},
     find_references},
    {"get_object_metadata",
     "Реквизиты, табличные части, типы, движения и подписки объекта. name: «Справочник.Контрагенты» или имя.",
     {{"name", "string", std::nullopt, std::nullopt, std::nullopt, true}},
     object_metadata},
    {"find_objects", "Найти объекты конфигурации по имени или синониму.", {query(), limit(20, 10)}, find_objects},
};

// What changed since a version or a time, the change tree bounded.
OrderedJson changes_since(const Databases& db, const Call& a) {
  // An unknown version or time is an answer to the client, not a failed call, so NotFound becomes
  // an "error" object. Other exceptions pass on to run_tool. The limit is at least 1 by its
  // bounds, so the cast to size_t cannot wrap.
  try {
    return history::changes_since(history_of(db), trimmed(a, "since", 60), static_cast<size_t>(a.bounded("limit")));
  } catch (const NotFound& e) {
    return {{"error", e.what()}};
  }
}

// The versions in which a method changed: the method by its declaration's
// line (any line of it) in the indexed text, or by name.
OrderedJson method_history(const Databases& db, const Call& a) {
  // Unlike find_usages and call_hierarchy, a name given together with a line wins here, as the
  // history is looked up by method name.
  const std::string name = a.has("name") ? trimmed(a, "name", 200) : std::string();
  if (!a.has("line") && name.empty()) return {{"error", "Укажите строку метода (line) или имя метода (name)"}};
  std::optional<indexer::Module> module;
  {
    auto index = connect(db, DbFile::index);
    // Two lookups are needed: the path gives a reference with the id, and the id gives the full
    // module, whose source method_at reads.
    if (const auto ref = module_of_path(*index, trimmed(a, "path", 400))) module = indexer::module_by_id(*index, ref->id);
  }
  if (!module) return {{"error", "Модуль не найден"}};
  // The line is resolved against the text now in the index, so it must be a line of the current
  // module and not of an older version.
  const std::optional<std::string> method = name.empty() ? method_at(module->source, a.integer("line", 0)) : name;
  if (!method) return {{"error", "Метод не найден"}};
  return history::method_history(history_of(db), module->path, *method);
}

// Built on the first call and kept until the program ends, so the returned reference and pointers
// from find_tool into it stay valid. C++ guarantees one initialization even when threads arrive
// together.
const std::vector<Tool>& mcp_tools() {
  static const std::vector<Tool> tools = [] {
    std::vector<Tool> all = AGENT_TOOLS;
    const Param path{"path", "string", std::nullopt, std::nullopt, std::nullopt, true};
    all.push_back({"find_definition",
                   "Перейти к определению: метод, который вызывается в модуле path (путь из результатов поиска) "
                   "на строке line; column — колонка внутри имени вызова, с 1. Если метод не определён "
                   "однозначно — экспортные методы общих модулей с тем же именем.",
                   {path,
                    {"line", "integer", 1, std::nullopt, std::nullopt, true},
                    {"column", "integer", 1, std::nullopt, std::nullopt, true}},
                   find_definition});
    all.push_back({"find_usages",
                   "Найти все вызовы метода модуля path: метод задаётся строкой объявления line или именем name; "
                   "постранично: offset и limit (до 2000).",
                   {path,
                    {"line", "integer", 1},
                    {"name", "string"},
                    {"offset", "integer", 0, std::nullopt, 0},
                    {"limit", "integer", 1, USAGES_PAGE_MAX, USAGES_PAGE}},
                   find_usages});
    all.push_back({"read_method",
                   "Прочитать текст метода целиком (до 500 строк) с номером его первой строки: module — путь модуля "
                   "или объект («Справочник.Контрагенты», «ОбщийМодуль.Имя», имя общего модуля), name — имя метода.",
                   {{"module", "string", std::nullopt, std::nullopt, std::nullopt, true},
                    {"name", "string", std::nullopt, std::nullopt, std::nullopt, true}},
                   read_method_tool});
    all.push_back({"call_hierarchy",
                   "Иерархия вызовов на один уровень: direction incoming — методы, которые вызывают метод модуля "
                   "path, с их вызовами; outgoing — методы, которые он вызывает. Метод задаётся строкой line "
                   "(объявления или внутри метода) или именем name.",
                   {path, {"line", "integer", 1}, {"name", "string"}, {"direction", "string"}},
                   call_hierarchy});
    all.push_back({"list_problems",
                   "Найденные проверками конфигурации ошибки и предупреждения (правила KV001…): фильтры по пути "
                   "модуля path (часть пути), объекту object («Справочник.Валюты» или имя) и правилу rule; limit.",
                   {{"path", "string"}, {"object", "string"}, {"rule", "string"}, limit(500, 100)},
                   list_problems_tool});
    all.push_back({"changes_since",
                   "Что изменилось в конфигурации с версии или с момента since (идентификатор версии истории "
                   "или время ГГГГ-ММ-ДД, ГГГГ-ММ-ДД ЧЧ:ММ): добавленные, удалённые и изменённые объекты, "
                   "модули и методы до последней версии; не больше limit объектов.",
                   {{"since", "string", std::nullopt, std::nullopt, std::nullopt, true},
                    {"limit", "integer", 1, 200, 50}},
                   changes_since});
    all.push_back({"method_history",
                   "Версии истории, в которых менялся метод модуля path: метод задаётся любой своей строкой "
                   "line или именем name.",
                   {path, {"line", "integer", 1}, {"name", "string"}},
                   method_history});
    const Param object{"object", "string", std::nullopt, std::nullopt, std::nullopt, true};
    const Param offset{"offset", "integer", 0, std::nullopt, 0};
    all.push_back({"find_object_usages",
                   "Где используется объект: обращения в коде (Справочники.Имя) и таблицы в текстах запросов "
                   "(Справочник.Имя), по модулям, с итогами; object — «Справочник.Контрагенты»; source — code или "
                   "query, чтобы оставить одно; постранично по 80 (offset).",
                   {object, {"source", "string"}, offset},
                   find_object_usages});
    all.push_back({"find_attribute_usages",
                   "Где используется реквизит объекта (измерение, ресурс, табличная часть, стандартный реквизит; "
                   "«Товары.Количество» — реквизит табличной части): поля запросов и, где владелец однозначен, код "
                   "(ЭтотОбъект.Имя и Имя в модуле объекта, Объект.Имя в его формах); постранично по 80 (offset).",
                   {object, {"attribute", "string", std::nullopt, std::nullopt, std::nullopt, true}, offset},
                   find_attribute_usages});
    all.push_back({"list_extensions",
                   "Установленные в базе расширения: имя, назначение, префикс, версия и их объекты (заимствованные "
                   "из конфигурации отмечены adopted) с модулями.",
                   {},
                   list_extensions});
    return all;
  }();
  return tools;
}

// The match is exact, letter case included, and the first entry wins if a name occurs twice. The
// pointer goes into tools, so that vector must outlive it and stay unchanged.
const Tool* find_tool(std::string_view name, const std::vector<Tool>& tools) {
  for (const auto& t : tools)
    if (name == t.name) return &t;
  return nullptr;
}

// The checks run in the order tool, unknown arguments, missing arguments, so a handler starts only
// with known names and its required ones present. Value types are checked later, when the handler
// reads them.
json::OrderedJson run_tool(const Databases& db, std::string_view name, const json::Json& arguments,
                           const std::vector<Tool>& tools) {
  const Tool* tool = find_tool(name, tools);
  if (!tool) throw UserError("Неизвестный инструмент");
  static const Json EMPTY = Json::object();
  const Json& values = arguments.is_object() ? arguments : EMPTY;
  // Unknown names are refused so that a slip does not pass unnoticed: "limits": 30 would otherwise
  // be ignored and the default used.
  for (const auto& item : values.items()) {
    const std::string& key = item.key();
    const bool known =
        std::any_of(tool->params.begin(), tool->params.end(), [&](const Param& p) { return key == p.name; });
    if (!known) throw UserError("Инструмент " + std::string(name) + " не знает аргумента " + text::replace_invalid_utf8(key));
  }
  // Presence alone is tested: a required argument given as null passes and reads as empty text.
  for (const Param& p : tool->params)
    if (p.required && !values.contains(p.name))
      throw UserError("Инструменту " + std::string(name) + " не передан аргумент " + std::string(p.name));
  // Database failures in a handler are rethrown as UserError, so the caller has one kind of
  // exception to show. UserErrors raised by the handler itself pass through unchanged.
  try {
    return tool->handler(db, Call{*tool, values});
  } catch (const DbError& e) {
    throw UserError(std::string("Ошибка базы данных: ") + e.what());
  }
}

namespace {

// Shared by reference_totals and references, so that both look up exactly the same term. Invalid
// bytes are replaced before the cut, which counts characters.
std::string reference_term(std::string_view term) {
  return text::cut(text::strip(text::replace_invalid_utf8(term)), 140);
}

}  // namespace

// Counts for the same term that references pages through, chosen the same way: a qualified name is
// looked up as an object, other text as it stands. A blank term leaves the dependencies database
// unopened.
json::OrderedJson reference_totals(const Databases& db, std::string_view term) {
  const std::string t = reference_term(term);
  dependencies::ReferenceTotals n;
  if (!t.empty()) {
    auto deps = connect(db, DbFile::dependencies);
    const auto object = dependencies::qualified_object(t);
    n = object ? dependencies::reference_totals(*deps, *object) : dependencies::reference_totals(*deps, t);
  }
  return {{"rows", n.rows}, {"modules", n.modules}, {"uses", n.uses}};
}

// Works in two steps, since the rows come from one database and the module ids from another: first
// the page of references is read with "id" left null, then the ids are filled in from the index.
json::OrderedJson references(const Databases& db, std::string_view term, int64_t limit, int64_t offset) {
  const std::string t = reference_term(term);
  OrderedJson out = OrderedJson::array();
  if (t.empty()) return out;
  auto deps = connect(db, DbFile::dependencies);
  std::vector<std::string> paths;
  // Optional columns become JSON null, so the keys are present in each row whatever the database
  // holds.
  auto nullable = [](const auto& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); };
  const auto object = dependencies::qualified_object(t);
  const auto found = object ? dependencies::references_of(*deps, *object, limit, offset)
                            : dependencies::references_to(*deps, t, limit, offset);
  for (const auto& r : found) {
    out.push_back({{"kind", nullable(r.kind)},
                   {"object_name", nullable(r.object_name)},
                   {"module", nullable(r.module)},
                   {"line", nullable(r.first_line)},
                   {"uses", r.uses},
                   {"id", nullptr}});
    // Paths are gathered for one common lookup instead of one query per row. A row without a
    // module adds an empty string and is skipped when the ids are filled in.
    paths.push_back(r.module.value_or(""));
  }
  // With no rows there is nothing to resolve, so the index need not be opened.
  if (out.empty()) return out;
  auto index = connect(db, DbFile::index);
  const auto ids = indexer::module_ids(*index, paths);
  for (auto& e : out) {
    if (!e["module"].is_string()) continue;
    auto it = ids.find(e["module"].get<std::string>());
    // A module that the index does not hold keeps "id": null; the reference is still reported with
    // its path.
    if (it != ids.end()) e["id"] = it->second;
  }
  return out;
}

}  // namespace korvalis::explore
