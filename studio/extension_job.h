#pragma once
// The extension workshop's side in the studio: the job that has the model
// write one extension method and checks it, the save of its result as a
// draft, and the report of what the page may offer.
//
//   POST /api/extension_stream  {"module_id", "method", "mode", "task", "model", "auto"}
//     -> {"type": "stage", ...} {"type": "round", "n": 1, ...} {"type": "delta", ...}...
//        {"type": "checks", ...} [further rounds] {"type": "result", ...} {"type": "done"}
//   POST /api/extension_save    the result's members and the task  -> {"path": folder}
//   GET  /api/features          -> {"metadata", "bsl_ls", "prefix", "remote_ai", "fix_rounds"}

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>
#include <string>

#include "base/json.h"
#include "extension/method.h"
#include "studio/settings.h"

namespace korvalis::studio {

// A module's row of the code index.
struct ModuleRow {
  int64_t id = 0;
  std::string path;
  std::string category;     // empty when the index has none
  std::string object_name;  // empty when the index has none
  std::string source;
};

struct ExtensionJob {
  ModuleRow row;
  extension::Method method;
  extension::Interception mode = extension::Interception::before;
  std::string task;   // trimmed, at most 5000 code points
  std::string model;
  bool auto_context = true;
};

// How a job's result stands: clean, with warnings worth a look, or with
// problems the fix rounds did not remove.
enum class JobStatus { ok, warnings, errors };

// The status's word in the "result" event: "ok", "warnings", "errors".
std::string_view status_name(JobStatus status);

inline constexpr size_t EXT_TASK_LIMIT = 5000;
inline constexpr size_t EXT_CONTEXT_LIMIT = 9000;

// A request member as text: absent and null are empty, other kinds as JSON.
std::string request_text(const json::Json& data, const char* key);
// "module_id" as a whole number (a text of digits too); absent means 0.
// Throws UserError with the conversion's message otherwise.
int64_t request_module_id(const json::Json& data);
// The module's row by id, read through the read-only connection; nothing
// when no module has the id. Throws UserError when the index is missing.
std::optional<ModuleRow> read_module(const StudioSettings& settings, int64_t id);


// Checks the request in the order the page's refusals are told, asking the
// model server for its list only when the name has the right form. Throws
// UserError with the refusal's text; failures of the model server and the
// index pass as they are (the caller maps them with ai_error).
ExtensionJob prepare_extension(const StudioSettings& settings, const json::Json& data);

// Writes one event to the stream; throws when the client has gone.
using Emit = std::function<void(const json::OrderedJson&)>;

// Runs the job: context, then up to fix_rounds + 1 attempts of answer,
// checks and BSL Language Server run, then "result" and "done". Failures
// pass to the caller, which ends the stream with an "error" event.
void extension_stream(const StudioSettings& settings, const ExtensionJob& job, const Emit& emit);

// The extra context of a job: build_context's blocks for the task in order,
// without the job's own module, while the text stays within 9000 code
// points; each block followed by two line feeds, the whole trimmed.
std::string extra_context(const std::vector<std::string>& blocks, std::string_view module_path);

// Checks a save request, runs the checks again and writes the draft;
// returns its folder's path. Throws UserError "Модуль не найден" or
// "Нечего сохранять".
std::string save_extension(const StudioSettings& settings, const json::Json& data);

// What the page may offer, as the disk and the search path show it now.
json::OrderedJson studio_features(const StudioSettings& settings);

}  // namespace korvalis::studio
