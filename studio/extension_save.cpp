/*
 * Reads request members into plain values, fetches module rows from the index, saves a finished
 * extension method as a draft and reports which features are available. The readers here also
 * serve the job that generates the code. On saving, the method is found again in the indexed
 * source and the checks are rerun on the submitted code, so their results come from here, while
 * the language server's report is taken from the request.
 */
#include "studio/extension_job.h"

#include <system_error>

#include "base/errors.h"
#include "base/text.h"
#include "extension/bsl_ls.h"
#include "extension/checks.h"
#include "extension/draft.h"
#include "indexer/read.h"
#include "studio/ask.h"
#include "studio/queries.h"

namespace korvalis::studio {

using json::Json;
using json::OrderedJson;

namespace {

constexpr size_t SAVE_CODE_LIMIT = 200000;
constexpr size_t SAVE_EXPLANATION_LIMIT = 20000;

}  // namespace

// A member as text: absent and null are empty, other kinds as JSON.
std::string request_text(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return {};
  return text::replace_invalid_utf8(it->is_string() ? it->get<std::string>() : json::dump(*it));
}

// "module_id": a whole number or a text of one; absent means 0.
int64_t request_module_id(const Json& data) {
  auto it = data.find("module_id");
  if (it == data.end() || it->is_null()) return 0;
  // Only integers and texts are converted; a fraction, boolean, list or object falls through to
  // the error.
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) return to_integer(it->get<std::string>());
  throw UserError("Не целое число: " + json::dump(*it));
}

std::optional<ModuleRow> read_module(const StudioSettings& settings, int64_t id) {
  auto index = connect(settings.index_db());
  auto m = indexer::module_by_id(index, id);
  if (!m) return std::nullopt;
  // Category and object name are optional in the index; an absent one becomes empty text.
  return ModuleRow{m->id, m->path, m->category.value_or(""), m->object_name.value_or(""), m->source};
}

std::string save_extension(const StudioSettings& settings, const Json& data) {
  auto row = read_module(settings, request_module_id(data));
  if (!row) throw UserError("Модуль не найден");
  auto method = extension::find_method(row->source, request_text(data, "method"));
  const extension::Mode* mode = extension::find_mode(request_text(data, "mode"));
  const std::string code = text::cut(request_text(data, "code"), SAVE_CODE_LIMIT);
  // An unknown method, an unknown mode and blank code share one refusal, which must precede the
  // dereferences below.
  if (!method || !mode || text::strip(code).empty()) throw UserError("Нечего сохранять");

  const auto checks = extension::check(code, mode->kind, *method, settings.extension_prefix, row->path);
  // This default stands when the request carries no "bsl" object. An object without "diagnostics"
  // gets an empty list, so the member is present in either case.
  Json bsl = Json{{"status", extension::status_name(extension::BslStatus::missing)}, {"diagnostics", Json::array()}};
  if (auto it = data.find("bsl"); it != data.end() && it->is_object()) {
    bsl = *it;
    if (!bsl.contains("diagnostics")) bsl["diagnostics"] = Json::array();
  }
  return extension::save(settings.drafts_dir(), row->path, row->object_name, method->name, mode->kind,
                         text::cut(request_text(data, "task"), EXT_TASK_LIMIT), code,
                         text::cut(request_text(data, "explanation"), SAVE_EXPLANATION_LIMIT), checks, bsl);
}

OrderedJson studio_features(const StudioSettings& settings) {
  std::error_code ec;
  OrderedJson out;
  // The error_code form gives false instead of throwing when the path cannot be examined.
  out["metadata"] = fs::is_regular_file(settings.meta_db(), ec);
  out["bsl_ls"] = extension::bsl_ls_command(settings.bsl_ls).has_value();
  out["prefix"] = settings.extension_prefix;
  // The page is told only whether a key is set; the key itself stays out of the answer.
  out["remote_ai"] = !settings.ai_key.empty();
  out["fix_rounds"] = settings.fix_rounds;
  return out;
}

}  // namespace korvalis::studio
