#pragma once
// What a module says, read from its tokens (lexer.h): the methods it
// declares, the calls it makes, the assignments that start statements and
// its regions. One pass over the tokens; nothing here knows other modules.
//
//   &НаСервере
//   Асинх Функция Сумма(Знач А, Б = 0) Экспорт    a method: async, exported,
//     Модуль = ОбщийМодуль("Числа");              directives {НаСервере}, two
//     Возврат Модуль.Сложить(А, Б);               parameters; one assignment,
//   КонецФункции                                  two calls (ОбщийМодуль, Сложить)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bsl/lexer.h"

namespace korvalis::bsl {

struct Parameter {
  std::string name;
  bool by_value = false;     // Знач / Val
  bool has_default = false;  // "= значение"
  bool operator==(const Parameter&) const = default;
};

// An annotation before a declaration: &НаКлиенте, &Перед("Имя").
struct Annotation {
  std::string name;      // as written, without "&"
  std::string argument;  // the value of its one string argument, or ""
  int64_t line = 0;
  bool operator==(const Annotation&) const = default;
};

// A method's declaration. It starts a line: optional blanks, optionally
// Асинх / Async, the keyword (Процедура, Функция, Procedure, Function; any
// case), its name and "(" (line breaks allowed between them).
struct Method {
  std::string keyword;  // as written
  std::string name;
  int64_t line = 0;     // the keyword's line
  bool async = false;
  bool exported = false;  // Экспорт / Export right after the parameter list, on the line of its ")"
  std::vector<Annotation> annotations;
  std::vector<Parameter> params;
  size_t name_token = 0;
  size_t body_begin = 0;  // the first token after the header
  size_t body_end = 0;    // the token of КонецПроцедуры / КонецФункции, or where the next method starts
  int64_t end_line = 0;   // the line of that end word, or of the last token before the next method
  bool closed = false;    // the end word is there
};

// A call: a name and "(" on its line, the name not a declaration's, not a
// reserved word, not right after Новый / New (comments between allowed),
// and not after "&" or "#".
struct Call {
  std::string_view name;  // as written, a view of the text
  size_t name_token = 0;
  size_t open_token = 0;
  size_t close_token = 0;  // the ")" closing the arguments, or the token count
  int64_t line = 0;
  int64_t col = 0;            // code points, 1-based, where the name starts
  // The words before the name joined by "." (spaces around a dot allowed,
  // all on the name's line); a chain that starts at something other than a
  // word, or whose dot stands on an earlier line, begins with ".".
  std::string qualifier;
  size_t chain_begin = 0;     // the token where the qualifier starts (the name when none)
  bool after_close = false;   // the chain starts right after ")" or "]":  Ф(А).Имя(, М[0].Имя(
  int32_t arguments = 0;      // top-level commas + 1; 0 for "()"
  int32_t method = -1;        // the method whose body holds it
};

// A statement-level assignment to a name: at the start of a line, or after
// ";", Тогда, Иначе, Цикл, Попытка, Исключение (or Then, Else, Do, Try,
// Except), a name and "=".
struct Assignment {
  size_t target_token = 0;
  size_t value_begin = 0;  // the token after "="
  int32_t method = -1;
};

struct Region {
  std::string name;
  int64_t line = 0;
  int64_t end_line = 0;  // 0 while never closed
};

struct Module {
  explicit Module(std::string_view text) : tokens(text) {}
  Tokens tokens;
  std::vector<Method> methods;
  std::vector<Call> calls;
  std::vector<Assignment> assignments;
  std::vector<Region> regions;

  // The assignments by their target's folded name, in text order.
  std::unordered_map<std::string, std::vector<uint32_t>> assignments_by_name;

  // The index of the method whose body holds token `i`, or -1.
  int32_t method_of(size_t i) const;
  // The nearest assignment to `folded_name` (fold_name) before token `before`
  // in the same method (or outside every method), or nullptr.
  const Assignment* assignment_before(std::string_view folded_name, size_t before, int32_t method) const;
  // Where an assignment's value is [Q.]ОбщийМодуль("Имя") / CommonModule("Name")
  // and nothing more: the name in the string.
  std::optional<std::string> common_module_named(const Assignment& a) const;
  // The module name of a call made on ОбщийМодуль("Имя"): for the call
  // `ОбщийМодуль("Имя").Метод(` the string's value.
  std::optional<std::string> common_module_before(const Call& c) const;
  // The string of token `i` when it is a one-line string literal whose value
  // is a name (name characters only), else nothing.
  std::optional<std::string> name_string(size_t i) const;
};

// Reads a module. The text must outlive the result.
Module read(std::string_view text);

// The declarations only (read() does the same work and more).
std::vector<Method> read_methods(const Tokens& tokens);

// The regions (#Область / #Region … #КонецОбласти / #EndRegion) only.
std::vector<Region> read_regions(const Tokens& tokens);


}  // namespace korvalis::bsl
