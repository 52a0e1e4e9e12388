#include "dependencies/read.h"

#include "base/like.h"

namespace korvalis::dependencies {

namespace {

std::optional<std::string> nullable_text(const sqlite::Stmt& q, int col) {
  return q.is_null(col) ? std::nullopt : std::optional<std::string>(q.text(col));
}

std::optional<int64_t> nullable(const sqlite::Stmt& q, int col) {
  return q.is_null(col) ? std::nullopt : std::optional<int64_t>(q.integer(col));
}

}  // namespace

std::vector<ModuleReferences> references_to(sqlite::Db& map, std::string_view name, int64_t limit) {
  const sqlite::Condition c = sqlite::ci_like("object_name", name);
  auto q = map.prepare(
      "SELECT kind, object_name, module, MIN(line) AS first_line, COUNT(*) AS uses FROM refs WHERE " + c.sql +
      " GROUP BY kind, object_name, module ORDER BY uses DESC, module LIMIT ?");
  sqlite::bind_params(q, c.params);
  q.bind(static_cast<int>(c.params.size()) + 1, limit);
  std::vector<ModuleReferences> out;
  while (q.step())
    out.push_back({nullable_text(q, 0), nullable_text(q, 1), nullable_text(q, 2), nullable(q, 3), q.integer(4)});
  return out;
}

std::vector<Mention> mentions(sqlite::Db& map, std::string_view module, int64_t limit) {
  auto q = map.prepare(
      "SELECT kind, object_name, COUNT(*) AS uses, MIN(line) AS first_line FROM refs WHERE module = ? "
      "GROUP BY kind, object_name ORDER BY uses DESC LIMIT ?");
  q.bind(1, module).bind(2, limit);
  std::vector<Mention> out;
  while (q.step()) out.push_back({nullable_text(q, 0), nullable_text(q, 1), q.integer(2), nullable(q, 3)});
  return out;
}

int64_t reference_count(sqlite::Db& map) {
  auto q = map.prepare("SELECT COUNT(*) FROM refs");
  q.step();
  return q.integer(0);
}

}  // namespace korvalis::dependencies
