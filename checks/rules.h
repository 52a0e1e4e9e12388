#pragma once
// The findings' channel: every rule that reads the whole configuration, with
// its code, its severity and a Russian description, and the finding a rule
// makes. A family of rules adds its rows to rules() (rules.cpp) and the
// function that produces its findings to FAMILIES (check.cpp); the formats
// (report.h), the rebuild, the studio and the MCP tool take the rows from
// here.
//
//   Процедура П() ОбщегоНазначения.Нет(); КонецПроцедуры
//                                  ^ KV001 error, line 1, col 32: "Метод «Нет» не найден в общем модуле «ОбщегоНазначения»"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvalis::checks {

enum class Severity : uint8_t { warning, error };

// "warning" / "error", as the formats and the counts write them.
std::string_view severity_name(Severity s);
// The severity of such a name; false when it is none.
bool parse_severity(std::string_view name, Severity& out);

struct Rule {
  std::string_view code;         // KV001
  Severity severity;
  std::string_view description;  // Russian, one line
};

// Every rule in code order.
const std::vector<Rule>& rules();
// The rule of a code, or nullptr.
const Rule* find_rule(std::string_view code);

struct Finding {
  std::string rule;
  Severity severity = Severity::error;
  std::string path;  // relative to the export, "/" between parts
  int64_t line = 0;  // 1-based
  int64_t col = 0;   // 1-based, code points
  std::string message;
  bool operator==(const Finding&) const = default;
};

// By path, line, col, rule.
void sort_findings(std::vector<Finding>& findings);

// Findings per severity.
struct Counts {
  int64_t errors = 0;
  int64_t warnings = 0;
  bool operator==(const Counts&) const = default;
};
Counts count(const std::vector<Finding>& findings);

}  // namespace korvalis::checks
