/*
 * Takes the code of an extension method out of an answer and checks it, by line matching and not
 * by a full parse, against the method it intercepts. extract_code separates code from prose; check
 * walks numbered steps over such code and collects ok, warn and error items, going on after most
 * failures so that one pass reports as much as possible. For the change-and-validate mode it
 * rebuilds the original body through strip_change_markers and compares it after _norm_body.
 * blocking then reduces the items and the BSL LS diagnostics to the list of problems that count as
 * errors. Nothing is kept between calls except compiled patterns and constant tables.
 */
#include "extension/checks.h"

#include <algorithm>

#include "base/lines.h"
#include "base/text.h"
#include "extension/regex.h"

namespace korvalis::extension {

namespace {

// A fenced block: "```", an optional tag, a line feed, anything, "```".
//   "```bsl\nКод\n```"  "```1С \nКод```"  "```\nКод```"   but not "```python\n..."
const icu::RegexPattern& fence_pattern() {
  // Compiled on first use and kept for the life of the program. The escaped letter is the Cyrillic
  // "с", which looks like the Latin "c" of the alternative before it. The lazy group ends the
  // block at the first closing fence, and DOTALL lets it span lines.
  static const auto p = compile("```[ \\t]*(?:bsl|1c|1\\x{0441}|onec)?[ \\t]*\\n(.*?)```",
                                UREGEX_CASE_INSENSITIVE | UREGEX_DOTALL);
  return *p;
}

// A call of the intercepted method, not part of a longer name:
//   "Результат = ПродолжитьВызов (А);"  ->  yes     "МойПродолжитьВызов()"  ->  no
const icu::RegexPattern& proceed_pattern() {
  // The lookbehind rejects a letter, digit or underscore before the name, and the opening
  // parenthesis is required, so the bare word in a text does not count as a call.
  static const auto p = compile(
      "(?<![\\p{L}\\p{Nd}_\\x{0400}-\\x{04FF}])(?:ПродолжитьВызов|ProceedWithCall)\\s*\\(",
      UREGEX_CASE_INSENSITIVE);
  return *p;
}

std::string trimmed(std::string_view s) { return std::string(text::strip(s)); }

// Trims line feeds only: "\n\n  Код\n" -> "  Код".
std::string_view strip_line_feeds(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

bool is_blank(std::string_view s) { return text::strip(s).empty(); }

enum class Marker { none, insert, end_insert, remove, end_remove };

Marker marker_of(std::string_view line) {
  static const std::pair<std::string_view, Marker> markers[] = {
      {"#вставка", Marker::insert},         {"#insert", Marker::insert},
      {"#конецвставки", Marker::end_insert}, {"#endinsert", Marker::end_insert},
      {"#удаление", Marker::remove},        {"#delete", Marker::remove},
      {"#конецудаления", Marker::end_remove}, {"#enddelete", Marker::end_remove},
  };
  // The table holds case-folded spellings, and the whole stripped line has to equal one: "
  // #ВСТАВКА " is a marker, while "#Вставка А" is an ordinary line.
  const std::string folded = text::fold_case(text::strip(line));
  for (const auto& [name, marker] : markers)
    if (folded == name) return marker;
  return Marker::none;
}

std::string kind_word(bool is_function) { return is_function ? "функция" : "процедура"; }

// The words of the levels, in the order of CheckLevel.
constexpr std::string_view LEVEL_NAMES[] = {"ok", "warn", "error"};

}  // namespace

std::string_view level_name(CheckLevel level) { return LEVEL_NAMES[static_cast<size_t>(level)]; }

void to_json(nlohmann::ordered_json& j, const CheckItem& c) {
  j = nlohmann::ordered_json{{"level", level_name(c.level)}, {"text", c.text}};
}

std::pair<std::string, std::string> extract_code(std::string_view answer) {
  // The first matching fence wins. Only line feeds are trimmed from its content, so the
  // indentation of the first code line survives.
  if (auto fence = search(fence_pattern(), answer)) {
    return {std::string(strip_line_feeds(fence->groups[1])), trimmed(fence->before + fence->after)};
  }
  const std::vector<std::string_view> lines = lines::split_at_lf(answer);
  size_t annot = 0;
  while (annot < lines.size() && !match_annotation(lines[annot])) ++annot;
  // With neither a fence nor an annotation the code is empty, which check reports as its first
  // error, and the whole answer counts as prose.
  if (annot == lines.size()) return {"", trimmed(answer)};
  // Directives standing directly above the annotation belong to the method and are taken along;
  // the first line of another kind stops the walk upwards.
  size_t start = annot;
  while (start > 0 && match_directive(lines[start - 1])) --start;
  // The scan stops on the line that ends the method or, if there is none, on the last line. Either
  // way `end` is a valid index, so end + 1 below is at most the number of lines.
  size_t end = start;
  while (end + 1 < lines.size() && !match_end(lines[end])) ++end;
  const auto at = [&](size_t i) { return lines.begin() + static_cast<std::ptrdiff_t>(i); };
  return {join({at(start), at(end + 1)}, "\n"), trimmed(join({at(end + 1), lines.end()}, "\n"))};
}

// Makes two bodies comparable regardless of indentation and blank lines. Comment lines stay, so a
// changed comment still counts as a difference.
std::vector<std::string> _norm_body(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines)
    if (!is_blank(line)) out.push_back(trimmed(line));
  return out;
}

// Rebuilds the original text from a marked body: inserted lines go, while lines between #Удаление
// and #КонецУдаления stay, because the original contains them. From "А;", "#Удаление", "Б;",
// "#КонецУдаления", "#Вставка", "В;", "#КонецВставки" it keeps "А;" and "Б;" with no errors.
// Marker mistakes are collected and do not stop the scan.
std::pair<std::vector<std::string>, std::vector<std::string>> strip_change_markers(
    const std::vector<std::string>& lines) {
  struct Open {
    Marker kind;
    size_t line;
  };
  std::vector<std::string> kept, errors;
  // Open blocks with their line numbers, needed to name the ones left unclosed at the end;
  // `inserting` alone decides whether a line is kept.
  std::vector<Open> stack;
  bool inserting = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string n = "строка " + std::to_string(i + 1) + ": ";
    switch (marker_of(lines[i])) {
      case Marker::insert:
        if (inserting) errors.push_back(n + "вложенный #Вставка");
        inserting = true;
        stack.push_back({Marker::insert, i + 1});
        break;
      case Marker::end_insert:
        // Closing an insertion pops whatever block is on top.
        if (!inserting) errors.push_back(n + "#КонецВставки без #Вставка");
        inserting = false;
        if (!stack.empty()) stack.pop_back();
        break;
      case Marker::remove:
        stack.push_back({Marker::remove, i + 1});
        break;
      case Marker::end_remove:
        // An unmatched end is reported and the stack left alone, so a block that is still open can
        // be reported too.
        if (stack.empty() || stack.back().kind != Marker::remove)
          errors.push_back(n + "#КонецУдаления без #Удаление");
        else
          stack.pop_back();
        break;
      case Marker::none:
        if (!inserting) kept.push_back(lines[i]);
        break;
    }
  }
  for (const Open& open : stack)
    errors.push_back("строка " + std::to_string(open.line) + ": не закрыт блок " +
                     (open.kind == Marker::insert ? "#Вставка" : "#Удаление"));
  return {std::move(kept), std::move(errors)};
}

std::vector<CheckItem> check(std::string_view code, Interception mode, const Method& method,
                             std::string_view prefix, std::string_view module_path) {
  std::vector<CheckItem> items;
  const auto ok = [&](std::string t) { items.push_back({CheckLevel::ok, std::move(t)}); };
  const auto warn = [&](std::string t) { items.push_back({CheckLevel::warn, std::move(t)}); };
  const auto error = [&](std::string t) { items.push_back({CheckLevel::error, std::move(t)}); };
  // The mode's name as MODES spells it; step 3 compares against it exactly.
  const std::string chosen(mode_of(mode).name);

  // 1. Code at all.
  if (is_blank(code)) {
    error("В ответе нет блока кода");
    return items;
  }
  const std::vector<std::string_view> lines = lines::split_at_lf(code);

  // 2. Exactly one annotation; English names spelled as in MODES become Russian.
  struct Annotation {
    size_t line;
    std::string kind;
    std::string target;
  };
  std::vector<Annotation> annotations;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto a = match_annotation(lines[i])) {
      for (const Mode& m : MODES)
        if (a->name == m.english) a->name = m.name;
      annotations.push_back({i, a->name, a->target});
    }
  }
  if (annotations.size() != 1) {
    error("Ожидается ровно одна аннотация расширения, найдено: " +
          std::to_string(annotations.size()));
    // Several annotations are an error, but the remaining steps still run on the first one;
    // without any there is nothing to anchor them.
    if (annotations.empty()) return items;
  }
  Annotation annot = annotations.front();

  // 3. Kind.
  for (const Mode& m : MODES)
    if (text::fold_case(annot.kind) == text::fold_case(m.name)) annot.kind = m.name;
  // By now a kind matching a mode in any letter case carries the table's spelling, so plain
  // inequality is enough. An unknown word stays as written and is shown that way in the message.
  if (annot.kind != chosen)
    error("Аннотация &" + annot.kind + ", а выбран вид &" + chosen);
  else
    ok("Аннотация &" + chosen);

  // 4. Target.
  if (text::fold_case(annot.target) != text::fold_case(method.name))
    error("Аннотация ссылается на «" + annot.target + "», а дорабатывается «" + method.name + "»");
  else
    ok("Перехватывается существующий метод " + method.name);

  // 5. The declaration after the annotation; blank and comment lines are skipped.
  size_t decl = annot.line + 1;
  while (decl < lines.size() &&
         (is_blank(lines[decl]) || text::strip(lines[decl]).starts_with("//")))
    ++decl;
  // `decl` equals the number of lines when nothing but blanks and comments follows the annotation;
  // the test keeps the index in range.
  const std::optional<HeaderMatch> header =
      decl < lines.size() ? match_header(lines[decl]) : std::nullopt;
  if (!header) {
    error("После аннотации нет объявления процедуры или функции");
    // The name, keyword and parameters checked below all come from the header, so nothing after
    // this point could run without it.
    return items;
  }

  // 6. Name.
  if (text::fold_case(header->name) == text::fold_case(method.name))
    error("Имя метода расширения совпадает с исходным; нужно другое имя");
  else if (!header->name.starts_with(prefix))
    warn("Имя " + header->name + " без префикса " + std::string(prefix));
  else
    ok("Имя метода расширения " + header->name);

  // 7. Procedure or function.
  const bool is_function = declares_function(header->keyword);
  if (is_function != method.is_function)
    error("Исходный метод \u2014 " + kind_word(method.is_function) + ", а в расширении \u2014 " +
          kind_word(is_function));

  // 8. Before and after cannot intercept a function.
  if ((mode == Interception::before || mode == Interception::after) && method.is_function)
    error("&" + chosen + " нельзя применить к функции; используйте &Вместо или &ИзменениеИКонтроль");

  // 9. Parameters.
  std::string declaration(lines[decl]);
  size_t decl_end = decl;
  // A declaration may spread its parameters over several lines: lines are joined while a
  // parenthesis is still open. `decl_end` is left on the last of them, and step 12 starts the body
  // right after it.
  while (paren_balance(declaration) > 0 && decl_end + 1 < lines.size()) {
    declaration += '\n';
    declaration += lines[++decl_end];
  }
  const std::vector<std::string> names =
      param_names(split_params(std::string_view(declaration).substr(declaration.find('(') + 1)));
  // The count is compared first, which keeps the loop from indexing past the shorter list. Against
  // an original (А, Б), the list (а, б) is ok, (А, В) only warns, and (А) is an error.
  bool same_names = names.size() == method.param_names.size();
  for (size_t i = 0; same_names && i < names.size(); ++i)
    same_names = text::fold_case(names[i]) == text::fold_case(method.param_names[i]);
  if (names.size() != method.param_names.size())
    error("Параметров " + std::to_string(names.size()) + ", у исходного метода " +
          std::to_string(method.param_names.size()) + " (" +
          (method.param_names.empty() ? std::string("нет") : join(method.param_names, ", ")) +
          ")");
  else if (!same_names)
    warn("Имена параметров отличаются от исходных: " + join(names, ", "));
  else
    ok("Параметры совпадают с исходным методом");

  // 10. Compilation directives above the annotation.
  std::vector<std::string> wanted, present;
  for (const std::string& d : method.directives)
    if (match_directive(d)) wanted.push_back(text::fold_case(d));
  for (size_t i = 0; i < annot.line; ++i)
    if (match_directive(lines[i])) present.push_back(text::fold_case(text::strip(lines[i])));
  // An original without directives adds no item at all. Otherwise both lists must agree in content
  // and order; a mismatch is an error in a form module and a warning elsewhere.
  if (!wanted.empty()) {
    if (wanted != present)
      items.push_back({is_form_module(module_path) ? CheckLevel::error : CheckLevel::warn,
                       "Нет директивы " + join(method.directives, " ") + " перед аннотацией"});
    else
      ok("Директива компиляции как у исходного метода");
  }

  // 11. One method.
  const auto declarations = std::count_if(lines.begin(), lines.end(),
                                          [](std::string_view l) { return match_header(l); });
  // Both counts run over all the lines, so a second method after the first is noticed even though
  // the other steps look only at the first declaration.
  const auto ends = std::count_if(lines.begin(), lines.end(), match_end);
  if (declarations != 1 || ends != 1)
    error("Ожидается один метод: объявлений " + std::to_string(declarations) + ", окончаний " +
          std::to_string(ends));

  // 12. ПродолжитьВызов outside &Вместо; comments are not skipped.
  std::vector<std::string> body;
  // The body excludes the declaration and the closing line, which is the shape method.body is
  // compared in at step 14.
  for (size_t i = decl_end + 1; i < lines.size() && !match_end(lines[i]); ++i)
    body.emplace_back(lines[i]);
  const bool proceeds = std::any_of(body.begin(), body.end(), [](const std::string& l) {
    return contains(proceed_pattern(), l);
  });
  if (proceeds && mode != Interception::around)
    error("ПродолжитьВызов допустим только в &Вместо");

  // 13. Вместо: is the original still called?
  if (mode == Interception::around) {
    if (proceeds)
      ok("Исходный метод вызывается через ПродолжитьВызов");
    else
      warn("Нет ПродолжитьВызов: исходная логика выполняться не будет \u2014 убедитесь, что так "
           "задумано");
  }

  // 14. ИзменениеИКонтроль: the body without insertions is the original body.
  if (mode == Interception::change_and_validate) {
    auto [restored, marker_errors] = strip_change_markers(body);
    for (const std::string& e : marker_errors) error("Маркеры изменения: " + e);
    // Only opening markers count, so a stray closing marker does not pass for a block.
    const bool has_block = std::any_of(body.begin(), body.end(), [](const std::string& l) {
      const Marker m = marker_of(l);
      return m == Marker::insert || m == Marker::remove;
    });
    if (!has_block) warn("Нет ни одного блока #Вставка или #Удаление");
    const std::vector<std::string> got = _norm_body(restored), expected = _norm_body(method.body);
    // The restored text must equal the original line by line after normalising, so a line edited
    // outside the markers shows up here even when the markers themselves are well formed.
    if (got == expected) {
      ok("Тело без вставок совпадает с исходным: контроль платформы пройдёт");
    } else {
      // Finds the first differing line, and the four-iterator form copes with bodies of different
      // length. Expected А, Б, В against А, В reports "Б" wanted and "В" received; if one side
      // runs out first, its text is "(конец метода)". The bodies are unequal here, so both cannot
      // run out together.
      const auto [e, g] = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
      const std::string want = e == expected.end() ? "(конец метода)" : text::cut(*e, 90);
      const std::string have = g == got.end() ? "(конец метода)" : text::cut(*g, 90);
      error("Тело отличается от исходного: ожидалось «" + want + "», получено «" + have +
            "». Изменения вне #Вставка/#Удаление платформа не примет");
    }
  }
  return items;
}

// Check errors come first, then diagnostics, each in the order given; an empty result means
// nothing blocks. A diagnostic with code "ParseError" counts whatever its severity word, while
// other warnings and hints are left out.
std::vector<std::string> blocking(const std::vector<CheckItem>& checks,
                                  const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> problems;
  for (const CheckItem& c : checks)
    if (c.level == CheckLevel::error) problems.push_back(c.text);
  for (const Diagnostic& d : diagnostics)
    if (severity_of(d.severity) == Severity::error || d.code == "ParseError")
      problems.push_back("BSL LS, строка " + std::to_string(d.line) + ": " + d.message + " (" +
                         d.code + ")");
  return problems;
}

}  // namespace korvalis::extension
