/*
 * Saves a generated extension method as a draft folder holding the module file at its relative
 * path and a README.md that tells what was asked, written and checked. The saving function cleans
 * the texts, validates the path, builds both files in a hidden folder and renames it at the end.
 * The README is put together from those texts, the check items and the BSL Language Server result,
 * which arrives as JSON and is verified member by member. A malformed result therefore stops the
 * save with a UserError, and the folder under construction is removed.
 */
#include "extension/draft.h"

#include <ctime>
#include <system_error>

#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/text.h"

namespace korvalis::extension {

// The braces are placeholders that draft_readme fills with one replace_all each; a new one added
// here stays as literal text until it gets its own call there.
const std::string_view INSTRUCTION =
    "## Как применить\n"
    "\n"
    "1. Откройте расширение в Конфигураторе (Конфигурация \u2192 Расширения конфигурации) или в EDT.\n"
    "2. Добавьте в расширение объект «{obj}» (контекстное меню объекта \u2192 «Добавить в расширение»).\n"
    "3. Откройте {kind} этого объекта в расширении и вставьте код из файла `{file}`.\n"
    "4. Обновите расширение в тестовой базе и проверьте сценарий. В рабочую базу \u2014 только после проверки.\n"
    "\n"
    "Если расширение хранится выгрузкой в файлы, этот модуль лежит по тому же относительному пути.\n";

namespace {

// Limits only the part made from the object and method names; the time stamp before it and a
// numeric suffix after it come on top.
constexpr size_t NAME_LIMIT = 80;
// The heading still gives the full number: with 55 diagnostics it says 55 and the first 40 follow.
constexpr size_t DIAGNOSTICS_SHOWN = 40;

// Decides what draft_name keeps; the numeric range is the Unicode Cyrillic block. The dot is
// allowed because save puts a time stamp in front, so a folder name never begins with one taken
// from an object.
bool name_char(text::CodePoint c) {
  return text::is_word_char(c) || (c >= 0x0400 && c <= 0x04FF) || c == '.' || c == '-';
}

// Continues after the inserted text, so a value that contains the placeholder itself is not
// expanded again. `what` must not be empty: the search would match at every position and never
// end.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

std::string mark(CheckLevel level) {
  switch (level) {
    case CheckLevel::ok: return "\u2713";
    case CheckLevel::warn: return "!";
    case CheckLevel::error: break;
  }
  // Reached by `error` and by a value outside the enumeration, so an unknown level shows as a
  // failure and not as passed.
  return "\u2717";
}

// Being noreturn, it lets the checks below use a value right after testing it, without a branch
// for the failed case.
[[noreturn]] void bad_bsl(const std::string& what) {
  throw UserError("Некорректный результат BSL Language Server: " + what);
}

// The reference points into `d` and is valid only as long as that object is.
const json::Json& member(const json::Json& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) bad_bsl(std::string("у замечания нет \"") + key + "\"");
  return *it;
}

std::string text_member(const json::Json& d, const char* key) {
  const json::Json& v = member(d, key);
  if (!v.is_string()) bad_bsl(std::string("\"") + key + "\" замечания не текст");
  return text::replace_invalid_utf8(v.get<std::string>());
}

// "- Error, строка 3: Пропущена точка с запятой (ParseError)"
std::string diagnostic_line(const json::Json& d) {
  if (!d.is_object()) bad_bsl("замечание не объект");
  const std::string severity = text_member(d, "severity");
  const json::Json& line = member(d, "line");
  // A fractional number or a number in quotes is refused here, so the conversion further down gets
  // a real integer.
  if (!line.is_number_integer()) bad_bsl("\"line\" замечания не целое число");
  const std::string message = text_member(d, "message");
  const std::string code = text_member(d, "code");
  return "- " + severity + ", строка " + std::to_string(line.get<int64_t>()) + ": " + message + " (" + code + ")";
}

std::vector<std::string> bsl_lines(const json::Json& bsl) {
  // A null or another non-object stands for a run that did not take place and is not an error.
  if (!bsl.is_object()) return {"BSL Language Server: не запускался"};
  auto status = bsl.find("status");
  const bool ran = status != bsl.end() && status->is_string() &&
                   status_named(status->get<std::string>()) == BslStatus::ok;
  if (ran) {
    // Static, so that the reference below has an object to bind to when the list is absent; an
    // absent list counts as no diagnostics.
    static const json::Json NONE = json::Json::array();
    auto found = bsl.find("diagnostics");
    const json::Json& diagnostics = found == bsl.end() ? NONE : *found;
    if (!diagnostics.is_array()) bad_bsl("\"diagnostics\" не список");
    std::vector<std::string> out{"BSL Language Server: замечаний " + std::to_string(diagnostics.size())};
    for (size_t i = 0; i < diagnostics.size() && i < DIAGNOSTICS_SHOWN; ++i)
      out.push_back(diagnostic_line(diagnostics[i]));
    return out;
  }
  // A missing, null or empty message falls back to "не запускался"; one of another type is an
  // error.
  std::string message;
  if (auto m = bsl.find("message"); m != bsl.end() && !m->is_null()) {
    if (!m->is_string()) bad_bsl("\"message\" не текст");
    message = text::replace_invalid_utf8(m->get<std::string>());
  }
  return {"BSL Language Server: " + (message.empty() ? std::string("не запускался") : message)};
}

}  // namespace

// Decodes forward, because a trailing space may take several bytes, and remembers the end of the
// last character that is not a space. "Код \n" keeps its first 6 bytes; text of spaces alone
// becomes empty. Leading blanks stay, which preserves the first line's indentation.
std::string_view rstrip(std::string_view s) {
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    const text::CodePoint c = text::next_code_point(s, i);
    if (!text::is_space(c)) end = i;
  }
  return s.substr(0, end);
}

// Each run of characters that name_char refuses becomes one underscore: "Заказ  клиента" and
// "При/Записи" give "Заказ_клиента_При_Записи". The cut comes last and so measures the cleaned
// name.
std::string draft_name(std::string_view object_name, std::string_view method_name) {
  const std::string joined = text::replace_invalid_utf8(object_name) + "_" + text::replace_invalid_utf8(method_name);
  std::string out;
  bool in_run = false;
  for (size_t i = 0; i < joined.size();) {
    const text::CodePoint c = text::next_code_point(joined, i);
    if (name_char(c)) {
      text::append_code_point(out, c);
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  return text::cut(out, NAME_LIMIT);
}

namespace {

// "Documents\Заказ\Ext\ObjectModule.bsl" -> ["Documents", "Заказ", "Ext", "ObjectModule.bsl"]
std::vector<std::string> module_parts(std::string_view module_path) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= module_path.size()) {
    // Both separators split on every platform, as the stored path may use either.
    size_t to = module_path.find_first_of("\\/", from);
    if (to == std::string_view::npos) to = module_path.size();
    const std::string_view part = module_path.substr(from, to - from);
    from = to + 1;
    // Doubled, leading and trailing separators leave empty parts; dropping them also turns a path
    // with a leading slash into a relative one.
    if (part.empty()) continue;
    // The parts are later joined to the draft's folder, so a step upwards or a drive prefix would
    // put the module file somewhere else.
    if (part == "." || part == ".." || part.find(':') != std::string_view::npos)
      throw UserError("Недопустимый путь модуля: " + std::string(module_path));
    out.emplace_back(part);
  }
  // An empty path, or one of separators only, names no file to write.
  if (out.empty()) throw UserError("Недопустимый путь модуля: " + std::string(module_path));
  return out;
}

}  // namespace

// Gives a relative path with the platform's separators, or throws UserError from module_parts.
fs::path draft_module_path(std::string_view module_path) {
  fs::path out;
  for (const auto& part : module_parts(module_path)) out /= files::utf8_path(part);
  return out;
}

// Touches no files and expects what save prepares: valid UTF-8 with "\n" line ends, which save
// converts for the platform afterwards. Throws UserError for a malformed `bsl` or module path.
std::string draft_readme(std::string_view date, std::string_view module_path, std::string_view object_name,
                         std::string_view method_name, Interception mode, std::string_view task,
                         std::string_view code, std::string_view explanation,
                         const std::vector<CheckItem>& checks, const json::Json& bsl) {
  const std::string object(object_name), method(method_name);
  std::vector<std::string> lines = {
      "# Доработка в расширении: " + object + ", " + method,
      "",
      "Дата: " + std::string(date),
      "Перехват: &" + std::string(mode_of(mode).name) + "(\"" + method + "\")",
      "Модуль: `" + std::string(module_path) + "`",
      "",
      "## Задача",
      "",
      std::string(text::strip(task)),
      "",
      "## Код",
      "",
      "```bsl",
      std::string(rstrip(code)),
      "```",
      "",
  };
  // The section is left out for a blank explanation, so no empty heading appears.
  if (!text::strip(explanation).empty()) {
    lines.insert(lines.end(), {"## Пояснение ИИ (не проверено)", "", std::string(text::strip(explanation)), ""});
  }
  lines.insert(lines.end(), {"## Проверки", ""});
  for (const auto& c : checks) lines.push_back("- " + mark(c.level) + " " + c.text);
  lines.push_back("");
  for (auto& l : bsl_lines(bsl)) lines.push_back(std::move(l));
  lines.push_back("");

  std::string instruction(INSTRUCTION);
  replace_all(instruction, "{obj}", object);
  replace_all(instruction, "{kind}", module_kind(module_path));
  // Rejoined with "/", so the README reads the same whichever separators the path came with.
  replace_all(instruction, "{file}", join(module_parts(module_path), "/"));
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out + instruction;
}

std::string save(const fs::path& drafts_dir, std::string_view module_path_in, std::string_view object_in,
                 std::string_view method_in, Interception mode, std::string_view task_in,
                 std::string_view code_in, std::string_view explanation_in, const std::vector<CheckItem>& checks,
                 const json::Json& bsl) {
  const std::string module_path = text::replace_invalid_utf8(module_path_in);
  const std::string code = text::normalize_newlines(text::replace_invalid_utf8(code_in));
  // Comes before the first folder is created, so an invalid path fails with nothing left on disk.
  const fs::path module_file = draft_module_path(module_path);
  // Read once, so the folder's name and the date in the README show the same moment.
  const std::tm now = platform::local_now();

  // The draft is built in a folder of its own whose name starts with "."
  // (no draft's), then renamed to the first free name, so two saves in the
  // same second never share one: the later takes the next free suffix. A
  // failure (a full disk) removes the building folder; a kill leaves it
  // under its hidden name, never as a half draft.
  const fs::path parent = drafts_dir / "extensions";
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw UserError("Не удалось создать папку " + files::path_text(parent) + ": " + korvalis::error_text(ec));
  const std::string base = platform::format_time(now, "%Y%m%d_%H%M%S") + "_" + draft_name(object_in, method_in);
  const fs::path building = files::hidden_sibling(parent / files::utf8_path(base));
  // create_directory returns false without an error when the folder already exists; that is
  // refused too, as the draft must not mix with files already there.
  if (!fs::create_directory(building, ec) || ec)
    throw UserError("Не удалось создать папку " + files::path_text(parent / files::utf8_path(base)) + ": " +
                    korvalis::error_text(ec));
  // Set before the loop so that the first handler has a name for its message even when the failure
  // comes before the rename.
  fs::path folder = parent / files::utf8_path(base);
  try {
    const fs::path target = building / module_file;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw UserError("Не удалось создать папку " + files::path_text(target.parent_path()) + ": " + korvalis::error_text(ec));
    // The module file starts with a UTF-8 byte order mark and ends with exactly one line end; the
    // README below is written without a mark.
    files::write_file(target, "\xEF\xBB\xBF" + platform::native_line_ends(std::string(rstrip(code)) + "\n"));

    const std::string readme = draft_readme(
        platform::format_time(now, "%Y-%m-%dT%H:%M:%S"), module_path, text::replace_invalid_utf8(object_in),
        text::replace_invalid_utf8(method_in), mode,
        text::normalize_newlines(text::replace_invalid_utf8(task_in)), code,
        text::normalize_newlines(text::replace_invalid_utf8(explanation_in)), checks, bsl);
    files::write_file(building / "README.md", platform::native_line_ends(readme));

    // Tries the base name, then base_2, base_3 and so on; a false result moves to the next suffix.
    // Renaming comes after both files are written, so a folder under a draft's name holds both.
    for (int n = 1;; ++n) {
      folder = parent / files::utf8_path(n == 1 ? base : base + "_" + std::to_string(n));
      if (platform::rename_no_replace(building, folder)) break;
    }
  } catch (const fs::filesystem_error& e) {
    // A failed clean-up is ignored so that the first error, the one worth showing, is what the
    // user gets.
    std::error_code ignored;
    fs::remove_all(building, ignored);
    throw UserError("Не удалось создать папку " + files::path_text(folder) + ": " + korvalis::error_text(e.code()));
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(building, ignored);
    // Other exceptions, such as the UserError for a malformed report, already carry their message
    // and pass on unchanged.
    throw;
  }
  // The final folder with its suffix, if it got one, not the hidden one it was built in.
  return files::path_text(folder);
}

}  // namespace korvalis::extension
