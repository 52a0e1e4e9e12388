/*
 * Holds the one table of rules and the small operations on severities and findings that the
 * formats rely on. The table is built on the first call of rules() and never changes afterwards,
 * so the pointers find_rule returns stay valid while the program runs.
 */
#include "checks/rules.h"

#include <algorithm>
#include <tuple>

namespace korvalis::checks {

std::string_view severity_name(Severity s) { return s == Severity::error ? "error" : "warning"; }

// Matches the exact lower-case names that severity_name writes; for any other name `out` keeps its
// old value.
bool parse_severity(std::string_view name, Severity& out) {
  if (name == "error") out = Severity::error;
  else if (name == "warning") out = Severity::warning;
  else return false;
  return true;
}

const std::vector<Rule>& rules() {
  static const std::vector<Rule> table = {
      {"KV001", Severity::error, "Вызов метода, которого нет в общем модуле"},
      {"KV002", Severity::error, "Вызов неэкспортного метода общего модуля"},
      {"KV003", Severity::error, "Вызов метода с лишними параметрами"},
      {"KV004", Severity::error, "Вызов метода без обязательных параметров"},
      {"KV005", Severity::error, "Вызов из клиентского кода общего модуля, недоступного на клиенте"},
      {"KV006", Severity::error, "Вызов из серверного кода общего модуля, доступного только на клиенте"},
      {"KV007", Severity::error, "Обращение к объекту метаданных, которого нет в конфигурации"},
      {"KV008", Severity::warning, "Неэкспортный метод, который нигде не вызывается"},
      {"KV101", Severity::error, "Таблица запроса не найдена в конфигурации"},
      {"KV102", Severity::error, "Поле запроса не найдено у объекта"},
      {"KV201", Severity::warning, "Обёртка &ИзменениеИКонтроль расширения не совпадает с изменившимся методом конфигурации"},
      {"KV202", Severity::error, "Расширение перехватывает метод, которого нет в модуле конфигурации"},
  };
  return table;
}

const Rule* find_rule(std::string_view code) {
  for (const Rule& r : rules())
    if (r.code == code) return &r;
  return nullptr;
}

// The sort is not stable: findings that agree in all four keys and differ only in their message
// may come out in either order. Lines compare as numbers, so 9 comes before 12.
void sort_findings(std::vector<Finding>& findings) {
  std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return std::tie(a.path, a.line, a.col, a.rule) < std::tie(b.path, b.line, b.col, b.rule);
  });
}

Counts count(const std::vector<Finding>& findings) {
  Counts c;
  // The conditional picks one of the two counters itself, not a copy, so the increment lands in
  // `c`.
  for (const Finding& f : findings) ++(f.severity == Severity::error ? c.errors : c.warnings);
  return c;
}

}  // namespace korvalis::checks
