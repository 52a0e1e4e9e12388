#pragma once
// What the extension workshop knows of BSL without network or files: the
// interception kinds, the four line recognisers, parameter lists, the lookup
// of a method in a module's text, the Russian name of a module's kind and
// the two chat messages of an extension job (the first request, the fix).
//
// Everything here is a pure function over text; nothing keeps state, so any
// number of threads may call it at once. No function fails on any text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvalis::extension {

// The interception kinds of an extension method, one per annotation:
//   &Перед("ПриЗаписи")  ->  before        &ИзменениеИКонтроль("Провести")  ->  change_and_validate
enum class Interception { before, after, around, change_and_validate };

// One interception kind: the kind, the Russian name (the value of "mode" in
// requests, annotations and drafts), the English annotation name, and what
// the model is told about it. An English annotation counts as its kind only
// when spelled exactly so:
//   &Around("Провести")  ->  Вместо        &around("Провести")  ->  not mapped
struct Mode {
  Interception kind;
  std::string_view name;
  std::string_view english;
  std::string_view instruction;
};

// Every kind once, in the order of Interception.
inline constexpr std::array<Mode, 4> MODES = {{
    {Interception::before, "Перед", "Before",
     "Код выполняется ДО исходного метода; исходный метод затем вызывается автоматически. "
     "ПродолжитьВызов не используй. Чтобы отменить действие, установи Отказ = Истина, "
     "если такой параметр есть."},
    {Interception::after, "После", "After", "Код выполняется ПОСЛЕ исходного метода. ПродолжитьВызов не используй."},
    {Interception::around, "Вместо", "Around",
     "Метод полностью заменяет исходный. Если исходную логику нужно сохранить, вызови "
     "ПродолжитьВызов(<те же параметры>); для функции: Результат = ПродолжитьВызов(...), затем "
     "Возврат Результат."},
    {Interception::change_and_validate, "ИзменениеИКонтроль", "ChangeAndValidate",
     "Скопируй тело исходного метода ДОСЛОВНО, строка в строку. Добавляемые строки оберни в "
     "#Вставка \u2026 #КонецВставки, удаляемые строки оберни в #Удаление \u2026 #КонецУдаления. "
     "Никаких других изменений в теле: платформа сверяет его с оригиналом."},
}};
static_assert(
    [] {
      for (size_t i = 0; i < MODES.size(); ++i)
        if (static_cast<size_t>(MODES[i].kind) != i) return false;
      return true;
    }(),
    "MODES lists the kinds in the order of Interception");

// The kind of MODES with this Russian name, spelled exactly so, or nothing:
//   "Вместо"  ->  around        "вместо", "Around", ""  ->  nothing
const Mode* find_mode(std::string_view name);
// The entry of MODES for a kind.
const Mode& mode_of(Interception kind);

// --- Line recognisers -------------------------------------------------------
// Each looks at one line from its start, allows leading white space and
// compares keywords case-insensitively by Unicode rules (Cyrillic folds too).
// A word character is a letter, a digit or "_" of any script, and every
// character of the Cyrillic block U+0400..U+04FF. Patterns are ICU regular
// expressions, applied with UREGEX_CASE_INSENSITIVE.

// The declaration: keyword and name.
//   "  Функция Сумма(А, Б) Экспорт"  ->  ("Функция", "Сумма")
//   "// Процедура Старая()"          ->  no: a comment mark before the keyword
//   "Асинх Функция Получить()"       ->  ("Функция", "Получить")
inline constexpr std::string_view HEADER_RE =
    "\\s*(?:(?:Асинх|Async)[ \\t]+)?(Процедура|Функция|Procedure|Function)\\s+([\\p{L}\\p{Nd}_\\x{0400}-\\x{04FF}]+)"
    "\\s*\\(";
// The end of a method, followed by a word boundary.
//   "КонецПроцедуры; // конец"  ->  yes      "КонецПроцедурыX"  ->  no
inline constexpr std::string_view END_RE =
    "\\s*(КонецПроцедуры|КонецФункции|EndProcedure|EndFunction)(?![\\p{L}\\p{Nd}_\\x{0400}-\\x{04FF}])";
// An extension annotation: the name as written and the target.
//   "&Вместо(\"ПередЗаписью\") // x"  ->  ("Вместо", "ПередЗаписью")
inline constexpr std::string_view ANNOT_RE =
    "\\s*&(ИзменениеИКонтроль|Перед|После|Вместо|ChangeAndValidate|Before|After|Around)"
    "\\s*\\(\\s*\"([^\"]*)\"\\s*\\)";
// A compilation directive alone on its line.
//   "&НаСервере  "  ->  yes      "&НаСервере // комментарий"  ->  no
inline constexpr std::string_view DIRECTIVE_RE =
    "\\s*&(НаКлиентеНаСервереБезКонтекста|НаКлиентеНаСервере|НаСервереБезКонтекста|НаКлиенте|"
    "НаСервере|AtClientAtServerNoContext|AtClientAtServer|AtServerNoContext|AtClient|AtServer)"
    "\\s*$";

struct HeaderMatch {
  std::string keyword;  // as written
  std::string name;
};
struct AnnotationMatch {
  std::string name;    // as written: "Around", "вместо", ...
  std::string target;  // may be empty
};

std::optional<HeaderMatch> match_header(std::string_view line);
bool match_end(std::string_view line);
std::optional<AnnotationMatch> match_annotation(std::string_view line);
bool match_directive(std::string_view line);

// Declaration keywords, lower-cased, that declare a function.
inline constexpr std::array<std::string_view, 2> FUNC_WORDS = {"функция", "function"};
bool declares_function(std::string_view keyword);

// --- Parameters ---------------------------------------------------------------

// The parameter texts of a list, from the text after its "(" up to the ")"
// that closes it, read with the BSL lexer; commas and parentheses inside
// strings and comments and nested parentheses do not split:
//   "Знач А, Б = \"x,(\"), В) Экспорт"  ->  ["Знач А", "Б = \"x,(\")", "В"]
//   "А,, Б)"  ->  ["А", "", "Б"]          ")"  ->  []
std::vector<std::string> split_params(std::string_view header_tail);

// Bare names: "Знач"/"Val" (any case, followed by white space) and default
// values dropped:  "знач Отказ = Ложь" -> "Отказ",  "Значение" -> "Значение".
std::vector<std::string> param_names(const std::vector<std::string>& params);

// --- Methods ---------------------------------------------------------------------

// One method of a module. Line numbers are 1-based and count the text's
// lines split at line feeds, as the code index does.
struct Method {
  std::string name;                      // as the declaration writes it
  std::string kind;                      // the declaration keyword as written
  bool is_function = false;
  std::vector<std::string> params;       // with "Знач" and default values
  std::vector<std::string> param_names;
  std::vector<std::string> directives;   // "&..." lines just above, trimmed, top to bottom
  int64_t start = 0;                     // the declaration's first line
  int64_t header_end = 0;                // where its parameter list closes
  int64_t end = 0;                       // the end line
  int64_t first = 0;                     // the topmost directive line, or start
  std::string header;                    // the declaration's lines
  std::vector<std::string> body;         // lines strictly inside, untrimmed
  std::string text;                      // lines first..end
  bool operator==(const Method&) const = default;
};

void to_json(nlohmann::ordered_json& j, const Method& m);

// The first declaration of `name` (Unicode case folding) with its end line,
// or nothing when there is none or the first such declaration has no end.
std::optional<Method> find_method(std::string_view source, std::string_view name);

// --- Modules -------------------------------------------------------------------

// The kind of module by its path, as the prompt names it:
//   Documents\Заказ\Ext\ObjectModule.bsl                       ->  "модуль объекта"
//   Documents/Заказ/Forms/ФормаДокумента/Ext/Form/Module.bsl   ->  "модуль формы ФормаДокумента"
//   Ext/ManagedApplicationModule.bsl                           ->  "ManagedApplicationModule"
// The labels are vocabulary::MODULE_KINDS; a configuration module is named
// by its stem.
std::string module_kind(std::string_view path);
// Whether "Forms" is one of the path's parts (a common form is not).
bool is_form_module(std::string_view path);

// --- Chat messages ---------------------------------------------------------------

struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};

void to_json(nlohmann::ordered_json& j, const ChatMessage& m);

extern const std::string_view EXTENSION_SYSTEM_PROMPT;

// The first request of an extension job: the system prompt, then the user
// message with the task, the kind, the names and the intercepted method.
std::vector<ChatMessage> build_messages(std::string_view task, Interception mode,
                                        std::string_view prefix, const Method& method,
                                        std::string_view module_path,
                                        std::string_view metadata_text = {},
                                        std::string_view extra_context = {});

// The request to fix: the instruction and one "- problem" line per problem.
ChatMessage fix_message(const std::vector<std::string>& problems);

// --- Small text helpers shared by the workshop ------------------------------

std::string join(const std::vector<std::string>& items, std::string_view separator);
// Count of "(" minus count of ")".
int64_t paren_balance(std::string_view s);

}  // namespace korvalis::extension
