/*
 * Resolves a place in a module to the method behind it, and a method to one page of its usages.
 * Each entry opens the index, lets the indexer do the resolving and shapes the rows with the
 * helpers here, so a method has the same fields as a definition and as the head of a usage list.
 */
#include "explore/navigation.h"

#include <algorithm>

#include "indexer/navigation.h"

namespace korvalis::explore {

using json::OrderedJson;

namespace {

OrderedJson method_json(const indexer::Method& m) {
  return {{"module_id", m.module_id}, {"path", m.path}, {"name", m.name}, {"line", m.line}, {"export", m.exported}};
}

OrderedJson definition_json(const indexer::Method& m, bool resolved) {
  OrderedJson out = method_json(m);
  out["resolved"] = resolved;
  return out;
}

OrderedJson usages_json(sqlite::Db& index, const indexer::Method& m, int64_t offset, int64_t limit) {
  // Both usage entries get their range from here: offset -5 with limit 0 reads one row from the
  // start, and limit 9999 reads 2000.
  const indexer::Usages found = indexer::usages_of(index, m.module_id, m.line, std::max<int64_t>(offset, 0),
                                                   std::clamp<int64_t>(limit, 1, USAGES_PAGE_MAX));
  OrderedJson items = OrderedJson::array();
  for (const auto& u : found.items) {
    // The null holds the key's place in the order; it stays for a usage whose module id is 0, one
    // with no module to open.
    OrderedJson item = {{"module_id", nullptr}, {"path", u.path}, {"line", u.line}, {"col", u.col}, {"text", u.text},
                        {"kind", u.kind}};
    if (u.module_id != 0) item["module_id"] = u.module_id;
    items.push_back(std::move(item));
  }
  return {{"method", method_json(m)}, {"total", found.total}, {"modules", found.modules}, {"items", std::move(items)}};
}

}  // namespace

OrderedJson definition(const Databases& db, int64_t module_id, int64_t line, int64_t col) {
  OrderedJson out = OrderedJson::array();
  auto index = connect(db, DbFile::index);
  // The string of &Перед("Имя") in an extension: the base method it names.
  if (const auto base = indexer::interception_target_at(*index, module_id, line, col)) {
    out.push_back(definition_json(*base, true));
    return out;
  }
  const auto call = indexer::call_at(*index, module_id, line, col);
  if (!call) return out;
  if (call->target) {
    out.push_back(definition_json(*call->target, true));
  } else if (call->qualifier.find('.') == std::string::npos) {
    // Only the call's own name is searched, so one word before the dot does not narrow the
    // candidates; a longer qualifier such as "А.Б" gets none.
    for (const auto& m : indexer::common_exports_named(*index, call->name, DEFINITION_CANDIDATES))
      out.push_back(definition_json(m, false));
  }
  return out;
}

std::optional<OrderedJson> usages(const Databases& db, int64_t module_id, int64_t line, int64_t offset,
                                  int64_t limit) {
  auto index = connect(db, DbFile::index);
  // Nothing means no method was found, while a method without calls still answers, with an empty
  // list.
  const auto method = indexer::method_at(*index, module_id, line);
  if (!method) return std::nullopt;
  return usages_json(*index, *method, offset, limit);
}

std::optional<OrderedJson> usages_by_name(const Databases& db, int64_t module_id, std::string_view name,
                                          int64_t offset, int64_t limit) {
  auto index = connect(db, DbFile::index);
  const auto method = indexer::method_named(*index, module_id, name);
  if (!method) return std::nullopt;
  return usages_json(*index, *method, offset, limit);
}

}  // namespace korvalis::explore
