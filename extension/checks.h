#pragma once
// The deterministic checks of an extension method that the model wrote:
// taking the code out of the answer, restoring the intercepted body of an
// "ИзменениеИКонтроль" method from its change markers, comparing the method
// with the intercepted one, and the list of problems that ask for a fix.
//
// Pure functions that never fail on any text: code that cannot be
// understood gives check items of level "error".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "extension/bsl_ls.h"
#include "extension/method.h"

namespace korvalis::extension {

// What a check item means for the method: passed, worth a look, or to be
// fixed (an error asks the model for another attempt).
enum class CheckLevel { ok, warn, error };

// The level's word in events, results and the page: "ok", "warn", "error".
std::string_view level_name(CheckLevel level);

struct CheckItem {
  CheckLevel level;
  std::string text;
  bool operator==(const CheckItem&) const = default;
};

void to_json(nlohmann::ordered_json& j, const CheckItem& c);

// The code and the explanation of a model's answer.
//   "Вот код:\n```bsl\nКод\n```\nПояснение"  ->  ("Код", "Вот код:\nПояснение")
// The first fence whose tag is empty, "bsl", "1c", "1с" or "onec" (any case)
// wins; without one, the code runs from the directives above the first
// annotation line to the first end line; without an annotation it is empty.
std::pair<std::string, std::string> extract_code(std::string_view answer);

// The lines that are not blank, each trimmed.
std::vector<std::string> _norm_body(const std::vector<std::string>& lines);

// The intercepted body behind change markers: lines inside #Вставка dropped,
// lines inside #Удаление kept, marker lines never kept; plus the errors
// found, numbered by body line ("строка 3: вложенный #Вставка").
std::pair<std::vector<std::string>, std::vector<std::string>> strip_change_markers(
    const std::vector<std::string>& lines);

// The check items of an extension method against the intercepted method.
std::vector<CheckItem> check(std::string_view code, Interception mode, const Method& method,
                             std::string_view prefix, std::string_view module_path);

// The texts that ask for a fix: every error item, then every diagnostic of
// severity "Error" or code "ParseError" as "BSL LS, строка 3: ... (Код)".
std::vector<std::string> blocking(const std::vector<CheckItem>& checks,
                                  const std::vector<Diagnostic>& diagnostics);

}  // namespace korvalis::extension
