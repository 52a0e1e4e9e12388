#pragma once
// The BSL Language Server run on one extension method.
//
// The server is an outside program, a Java archive or a native executable,
// run in batch analysis mode with its JSON reporter:
//
//   {command} --analyze --srcDir W/src --reporter json --outputDir W/out
//             --configuration W/.bsl-language-server.json
//
// in a fresh working folder W ("korvalis_bslls_*" in the temporary folder):
//
//   src/<module path>            the code and one line feed, UTF-8
//   out/                         the report goes here; the child's folder
//   .bsl-language-server.json    {"language": "ru"}
//
// The report W/out/bsl-json.json (or W/bsl-json.json) becomes diagnostics.
// The working folder is removed when the call returns, on every path.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvalis::extension {

struct Diagnostic {
  int64_t line = 1;   // 1-based
  int64_t col = 1;    // 1-based
  std::string severity = "Information";
  std::string code;
  std::string message;
  bool operator==(const Diagnostic&) const = default;
};

// What the workshop makes of a diagnostic's severity word: an error asks the
// model for a fix, a warning makes the result "warnings", the rest only
// shows. Diagnostic keeps the word as the report wrote it, for the page and
// the draft; the report's order is errors, then warnings, then the rest.
//   "Error"  ->  error      "Warning"  ->  warning      "Hint", "Information", "error"  ->  other
enum class Severity { error, warning, other };
Severity severity_of(std::string_view word);

// How a run ended: the report was read, no server is configured, or the
// server failed (did not start, ran out of time, wrote no report).
enum class BslStatus { ok, missing, error };

// The status's word in events, results and drafts: "ok", "missing", "error".
std::string_view status_name(BslStatus status);
// The status of this word, spelled exactly so, or nothing:
//   "missing"  ->  missing        "OK", "", "errors"  ->  nothing
std::optional<BslStatus> status_named(std::string_view word);

struct BslResult {
  BslStatus status = BslStatus::missing;
  std::vector<Diagnostic> diagnostics;  // empty unless ok
  std::string message;  // empty for ok
  bool operator==(const BslResult&) const = default;
};

void to_json(nlohmann::ordered_json& j, const Diagnostic& d);
void to_json(nlohmann::ordered_json& j, const BslResult& r);

inline constexpr std::string_view BSL_LS_MISSING =
    "BSL Language Server не настроен: укажите bsl_ls_path в settings.json";

// The command that starts the configured server, or nothing:
//   "  /opt/bsl.JAR "  ->  [<java from PATH>, "-Xmx1g", "-jar", "/opt/bsl.JAR"]
//   "./bsl-ls"         ->  [<absolute path of ./bsl-ls>]     (an existing file)
//   "bsl-ls"           ->  [<bsl-ls found on PATH>]
// A jar needs "java" on the search path and must exist.
std::optional<std::vector<std::string>> bsl_ls_command(std::string_view bsl_ls_path);

// Runs the server on `code` placed at `module_path` (as the code index
// stores it) and reads its report. The child is stopped after `timeout`.
// Throws UserError when the report cannot be read (not JSON, a position
// that is not a number) or the working folder cannot be made.
// The diagnostics of a report's bytes (a UTF-8 mark allowed), errors first,
// then warnings, then the rest, each by line. Throws UserError "Отчёт BSL LS не
// прочитан: ..." when the text is not JSON or a member
// has the wrong type.
std::vector<Diagnostic> parse_report(std::string bytes);
BslResult run_bsl_ls(std::string_view code, std::string_view module_path,
                     std::string_view bsl_ls_path,
                     std::chrono::seconds timeout = std::chrono::seconds(180));

}  // namespace korvalis::extension
