/*
 * Ties a place in an indexed module to the history of the method there. The line serves only to
 * find the method's name in the indexed text; the history is then asked by the module's path and
 * that name.
 */
#include "explore/history.h"

#include "base/errors.h"
#include "indexer/read.h"

namespace korvalis::explore {

history::Location history_of(const Databases& db) { return history::locate(db.index.parent_path(), db.source); }

std::optional<std::string> method_at(std::string_view text, int64_t line) {
  for (const history::MethodText& m : history::methods_of(text))
    if (m.line <= line && line <= m.end) return m.name;
  return std::nullopt;
}

json::OrderedJson module_method_history(const Databases& db, const history::Location& at, int64_t module_id,
                                        int64_t line) {
  std::optional<indexer::Module> module;
  {
    // The index handle lives only in this block, so it is released before the history is read.
    auto index = connect(db, DbFile::index);
    module = indexer::module_by_id(*index, module_id);
  }
  if (!module) throw NotFound("Модуль не найден");
  const std::optional<std::string> name = method_at(module->source, line);
  if (!name) throw NotFound("Метод не найден");
  json::OrderedJson out = {{"module_id", module_id}, {"line", line}};
  const json::OrderedJson more = history::method_history(at, module->path, *name);
  // A key already in the answer keeps its place but takes the history's value.
  for (const auto& [k, v] : more.items()) out[k] = v;
  return out;
}

}  // namespace korvalis::explore
