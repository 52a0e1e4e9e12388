/*
 * Turns a page's request into a checked job, then runs that job as a stream of events.
 * prepare_extension must come first: it fills the ExtensionJob that extension_stream reads without
 * validating again. The run gathers context once, then loops over model answer, checks and
 * analyser, feeding the problems found back into the conversation until none are left or the
 * rounds run out. Progress leaves through the caller's emit, which throws when the client has gone
 * and so ends the job at the next event.
 */
#include "studio/extension_job.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/errors.h"
#include "base/text.h"
#include "extension/bsl_ls.h"
#include "extension/checks.h"
#include "llm/client.h"
#include "studio/ask.h"
#include "studio/context.h"
#include "studio/queries.h"

namespace korvalis::studio {

using json::Json;
using json::OrderedJson;

namespace {

constexpr size_t MODEL_NAME_LIMIT = 120;

constexpr const char* STAGE_CONTEXT = "Собираю метаданные и контекст";
constexpr const char* STAGE_CHECKS = "Проверяю аннотацию, сигнатуру и тело";
constexpr const char* STAGE_BSL = "BSL Language Server анализирует код";
constexpr const char* ROUND_FIRST = "Пишу код";
constexpr const char* ROUND_FIX = "Исправляю по замечаниям проверки";

// 1 to 120 characters, each a word character or one of . / : @ + -
//   "qwen2.5-coder:7b" -> yes     "a b" -> no     "" -> no
bool model_name_form(std::string_view name) {
  // The limit counts code points, not bytes: 120 Cyrillic letters pass although they take 240
  // bytes in UTF-8.
  if (name.empty() || text::code_points(name) > MODEL_NAME_LIMIT) return false;
  // No increment here: next_code_point moves `i` past the character it reads.
  for (size_t i = 0; i < name.size();) {
    const text::CodePoint c = text::next_code_point(name, i);
    if (!text::is_word_char(c) && c != '.' && c != '/' && c != ':' && c != '@' && c != '+' && c != '-')
      return false;
  }
  return true;
}

// The words of the statuses, in the order of JobStatus.
constexpr std::string_view JOB_STATUS_NAMES[] = {"ok", "warnings", "errors"};

// Problems left after the last round are errors; else a warning of the
// checks or of the BSL Language Server makes warnings.
JobStatus job_status(const std::vector<std::string>& problems, const std::vector<extension::CheckItem>& checks,
                     const extension::BslResult& bsl) {
  using extension::CheckLevel, extension::Severity;
  // Problems come before warnings, so a result with one problem and three warnings is "errors".
  if (!problems.empty()) return JobStatus::errors;
  const bool warns =
      std::any_of(checks.begin(), checks.end(), [](const auto& c) { return c.level == CheckLevel::warn; }) ||
      std::any_of(bsl.diagnostics.begin(), bsl.diagnostics.end(),
                  [](const auto& d) { return extension::severity_of(d.severity) == Severity::warning; });
  return warns ? JobStatus::warnings : JobStatus::ok;
}

OrderedJson event(const char* type) { return OrderedJson{{"type", type}}; }

OrderedJson stage(const char* text) {
  OrderedJson e = event("stage");
  e["text"] = text;
  return e;
}

}  // namespace

// The enum's value is the index into the names, so a new status needs its word at the same
// position.
std::string_view status_name(JobStatus status) { return JOB_STATUS_NAMES[static_cast<size_t>(status)]; }

ExtensionJob prepare_extension(const StudioSettings& settings, const Json& data) {
  ExtensionJob job;
  const int64_t id = request_module_id(data);
  const extension::Mode* mode = extension::find_mode(request_text(data, "mode"));
  // Stripping comes before cutting, so leading blanks do not use up the 5000 code points, and a
  // task of blanks alone becomes empty and is refused below.
  job.task = text::cut(text::strip(request_text(data, "task")), EXT_TASK_LIMIT);
  job.model = request_text(data, "model");

  if (job.task.empty()) throw UserError("Опишите, что нужно изменить");
  // find_mode gives null for an unknown mode. The test waits until after the task's, so a request
  // wrong in both hears about the task first, and it must precede the first use of `mode`.
  if (!mode) throw UserError("Выберите вид перехвата");
  job.mode = mode->kind;
  if (!model_name_form(job.model)) throw UserError("Выбранная модель недоступна");
  const auto models = llm::ollama_models(model_server(settings));
  // The name must equal a listed one in full: "coder" does not match a listed "coder:7b".
  if (std::find(models.begin(), models.end(), job.model) == models.end())
    throw UserError("Выбранная модель недоступна");

  auto row = read_module(settings, id);
  if (!row) throw UserError("Модуль не найден");
  // The row moves into the job first, because the method is then looked up in job.row.source.
  job.row = std::move(*row);
  auto method = extension::find_method(job.row.source, request_text(data, "method"));
  if (!method) throw UserError("Метод не найден в модуле");
  job.method = std::move(*method);
  // Before and after interceptions are accepted for procedures only; a function needs one of the
  // other two kinds named in the refusal.
  if ((job.mode == extension::Interception::before || job.mode == extension::Interception::after) &&
      job.method.is_function)
    throw UserError("&" + std::string(mode->name) + " нельзя применить к функции. Выберите &Вместо или &ИзменениеИКонтроль");

  auto it = data.find("auto");
  job.auto_context = it == data.end() || truthy(*it);
  return job;
}

std::string extra_context(const std::vector<std::string>& blocks, std::string_view module_path) {
  std::string out;
  size_t length = 0;  // code points of `out`
  for (const auto& block : blocks) {
    const std::string_view first_line = std::string_view(block).substr(0, block.find('\n'));
    // The path is looked for in the block's first line only, so a block that merely mentions the
    // module further down is kept. An empty path would be found in every line, hence the test for
    // it.
    if (!module_path.empty() && first_line.find(module_path) != std::string_view::npos) continue;
    const size_t n = text::code_points(block);
    // The first block that does not fit ends the whole loop, so a shorter one later is not pulled
    // ahead of it. With blocks of 5000, 3990 and 100 the length goes 5002, 8994, and the third
    // stops it at 9094.
    if (length + n > EXT_CONTEXT_LIMIT) break;
    out += block;
    out += "\n\n";
    length += n + 2;
  }
  return std::string(text::strip(out));
}

void extension_stream(const StudioSettings& settings, const ExtensionJob& job, const Emit& emit) {
  namespace ext = korvalis::extension;
  emit(stage(STAGE_CONTEXT));
  const std::string metadata = metadata_context(settings, job.task, {job.row.id});
  std::string extra;
  if (job.auto_context)
    extra = extra_context(build_context(settings, job.task, Json::array(), true).blocks, job.row.path);

  const std::string& prefix = settings.extension_prefix;
  OrderedJson messages = OrderedJson::array();
  for (const auto& m : ext::build_messages(job.task, job.mode, prefix, job.method, job.row.path, metadata, extra))
    messages.push_back(m);

  const llm::AiServer server = model_server(settings);
  std::string code, explanation;
  std::vector<ext::CheckItem> checks;
  // This value reaches the events as it stands while no round has produced any code, since the
  // analyser is skipped for blank code.
  ext::BslResult bsl{ext::BslStatus::missing, {}, ""};
  std::vector<std::string> problems;

  // The setting is held to 0..2, which gives one to three attempts: 0 means a single try, 5 still
  // means three.
  const int attempts = std::clamp(settings.fix_rounds, 0, 2) + 1;
  for (int n = 1; n <= attempts; ++n) {
    OrderedJson round = event("round");
    round["n"] = n;
    round["text"] = n == 1 ? ROUND_FIRST : ROUND_FIX;
    emit(round);

    // Built anew each round, because `messages` has grown by the last answer and its problems.
    const OrderedJson payload{{"model", job.model},
                              {"messages", messages},
                              {"options", {{"temperature", 0.15}, {"num_predict", 2600}}}};
    const std::string answer = llm::chat_stream(server, payload, [&](const std::string& piece) {
      OrderedJson delta = event("delta");
      delta["text"] = piece;
      emit(delta);
    });

    std::tie(code, explanation) = ext::extract_code(answer);
    emit(stage(STAGE_CHECKS));
    checks = ext::check(code, job.mode, job.method, prefix, job.row.path);
    if (!text::strip(code).empty()) {
      emit(stage(STAGE_BSL));
      bsl = ext::run_bsl_ls(code, job.row.path, settings.bsl_ls);
    }
    // Drawn from both the checks and the analyser's diagnostics; this list alone decides whether
    // another round runs, so warnings left out of it do not cost one.
    problems = ext::blocking(checks, bsl.diagnostics);

    OrderedJson outcome = event("checks");
    outcome["round"] = n;
    outcome["checks"] = checks;
    outcome["bsl"] = bsl;
    emit(outcome);

    if (problems.empty() || n == attempts) break;
    // The model sees its own answer, then the complaints about it, and later rounds keep all
    // earlier exchanges. The order matters: the fix message refers to the answer just before it.
    messages.push_back(ext::ChatMessage{"assistant", answer});
    messages.push_back(ext::fix_message(problems));
  }

  // The result is that of the last round, even when problems remain; the status then tells the
  // page so.
  OrderedJson result = event("result");
  result["code"] = code;
  result["explanation"] = explanation;
  result["checks"] = checks;
  result["bsl"] = bsl;
  result["status"] = status_name(job_status(problems, checks, bsl));
  result["module_id"] = job.row.id;
  result["module_path"] = job.row.path;
  result["object_name"] = job.row.object_name;
  result["method"] = job.method.name;
  result["method_line"] = job.method.start;
  result["mode"] = ext::mode_of(job.mode).name;
  result["prefix"] = prefix;
  emit(result);
  emit(event("done"));
}

}  // namespace korvalis::studio
