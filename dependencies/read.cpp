#include "dependencies/read.h"

#include "base/like.h"

namespace korvalis::dependencies {

std::vector<ModuleReferences> references_to(sqlite::Db& map, std::string_view name, int64_t limit) {
  const sqlite::Condition c = sqlite::ci_like("object_name", name);
  auto q = map.prepare(
      "SELECT kind, object_name, module, MIN(line) AS first_line, COUNT(*) AS uses FROM refs WHERE " + c.sql +
      " GROUP BY kind, object_name, module ORDER BY uses DESC, module LIMIT ?");
  sqlite::bind_params(q, c.params);
  q.bind(static_cast<int>(c.params.size()) + 1, limit);
  std::vector<ModuleReferences> out;
  while (q.step())
    out.push_back({q.text_or_null(0), q.text_or_null(1), q.text_or_null(2), q.integer_or_null(3), q.integer(4)});
  return out;
}

std::vector<Mention> mentions(sqlite::Db& map, std::string_view module, int64_t limit) {
  auto q = map.prepare(
      "SELECT kind, object_name, COUNT(*) AS uses, MIN(line) AS first_line FROM refs WHERE module = ? "
      "GROUP BY kind, object_name ORDER BY uses DESC LIMIT ?");
  q.bind(1, module).bind(2, limit);
  std::vector<Mention> out;
  while (q.step()) out.push_back({q.text_or_null(0), q.text_or_null(1), q.integer(2), q.integer_or_null(3)});
  return out;
}

int64_t reference_count(sqlite::Db& map) { return sqlite::count_rows(map, "refs"); }

}  // namespace korvalis::dependencies
