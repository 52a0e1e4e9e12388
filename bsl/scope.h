#pragma once
// The names a module declares beyond its methods' parameters, and the parts
// of its text that the preprocessor may leave out: what the checks need to
// tell a local name from a common module's and to keep away from code
// compiled only somewhere.
//
//   Перем Кэш Экспорт;                 a variable of the module   {кэш, -1}
//   Процедура П()
//     Перем Пользователи;              a variable of method 0     {пользователи, 0}
//     Для Каждого Строка Из Т Цикл     a loop variable of 0       {строка, 0}
//     #Если Сервер Тогда               the tokens up to #КонецЕсли lie in
//       Х = ОбщийМодуль.Ф();           a conditional block
//     #КонецЕсли

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bsl/reader.h"

namespace korvalis::bsl {

// A name declared in a module: folded (fold_name), and the method whose body
// declares it (-1 outside every method).
struct Variable {
  std::string folded;
  int32_t method = -1;
  bool operator==(const Variable&) const = default;
};

// The names of Перем / Var statements, in text order:
//   Перем А, Б Экспорт;   ->  {а, m}, {б, m}
std::vector<Variable> declared_variables(const Module& module);

// The variables of loops, in text order:
//   Для Каждого Элемент Из Список Цикл  ->  {элемент, m}
//   Для Индекс = 1 По 10 Цикл            ->  {индекс, m}
//   For Each Item In List Do, For I = 1 To N Do  the same
std::vector<Variable> loop_variables(const Module& module);

// The token ranges [begin, end) inside #Если / #If ... #КонецЕсли / #EndIf
// blocks, outermost blocks only, in text order. A block never closed reaches
// the end of the text; a #КонецЕсли without its #Если closes nothing.
std::vector<std::pair<size_t, size_t>> conditional_blocks(const Tokens& tokens);

// Whether token `i` lies in one of `blocks` (as conditional_blocks gives them).
bool in_blocks(const std::vector<std::pair<size_t, size_t>>& blocks, size_t i);

}  // namespace korvalis::bsl
