#pragma once
// The tables and fields that the query texts of a module name: string
// literals read as the platform's query language (either language, any
// letter case).
//
//   Запрос.Текст = "ВЫБРАТЬ
//   |  Пользователи.Наименование            a field: (Справочник Пользователи,
//   |ИЗ                                        Наименование), its place the
//   |  Справочник.Пользователи КАК Пользователи";   field's first letter
//                                           a table: (Справочник Пользователи)
//
// A string literal is a query text when its first word (blanks and "//"
// comments before it skipped) starts a query, ВЫБРАТЬ / SELECT,
// УНИЧТОЖИТЬ / DROP, or continues one: a fragment glued to a query by "+"
// that starts with ИЗ / FROM, ГДЕ / WHERE, СОЕДИНЕНИЕ / JOIN, ОБЪЕДИНИТЬ /
// UNION or another clause word (QUERY_STARTS, FRAGMENT_STARTS).
//
// What counts as a table reference: a type word (the singular kind,
// Справочник, РегистрСведений, or its English form, Catalog,
// InformationRegister), ".", a name, anywhere in the text where the type
// word is not itself after a "." and is not an alias of the query:
//   ИЗ РегистрСведений.Курсы.СрезПоследних(&Период) КАК К
//      ^ a source: part "СрезПоследних", alias К
//   ЛЕВОЕ СОЕДИНЕНИЕ Документ.Заказ.Товары КАК Т      ^ part "Товары", alias Т
//   ЗНАЧЕНИЕ(Справочник.Валюты.ПустаяСсылка)            ^ the object only
//   ТИП(Справочник.Валюты), ВЫРАЗИТЬ(П КАК Справочник.Валюты), П ССЫЛКА Справочник.Валюты
//
// A field reference is Алиас.Поле where the alias is the one of a source
// table of the same query (КАК optional), looked up from the innermost
// query outwards: nested queries, the parts of ОБЪЕДИНИТЬ and the queries of
// a batch (split by ";") each have their aliases; an alias of a nested
// query or a temporary table hides a table's alias of the same name and
// names no object. Алиас.Поле.Подполе gives Поле. An alias the text does not
// define (a fragment of a query built from pieces) gives no field.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bsl/lexer.h"

namespace korvalis::bsl {

// A table or a field named by a query text.
struct QueryRef {
  std::string_view kind;  // the collection word of the object's kind: Справочники
  std::string object;     // as written
  std::string part;       // a source's tabular section or virtual table: Товары, СрезПоследних; else ""
  std::string field;      // "" for a table
  bool source = false;    // a table of ИЗ / СОЕДИНЕНИЕ (only those have a part and an alias)
  bool virtual_table = false;  // a source whose part takes parameters "(…)" or is a virtual table's name
  int64_t line = 0;       // the type word's (a table) or the field's place; 1-based,
  int64_t col = 0;        // the column in code points
  bool operator==(const QueryRef&) const = default;
};

// Whether a string's value (string_value) is a query text or a fragment of one.
bool is_query_text(std::string_view value);

// The references of one query text, tables and fields in text order. Lines
// and columns count in the value itself (its first line 1, column 1).
std::vector<QueryRef> read_query(std::string_view value);

// Whether a module's text may hold a query text: a '"' followed (blanks,
// line breaks and "|" aside) by a word that starts one, or by "//". A text
// without one holds none, so its tokens need not be read.
bool may_hold_query(std::string_view text);

// The references of every query text of a module's text (LF line ends), in
// text order, placed in the module's own lines and columns. The string
// literals are the lexer's (string_end); no other token is read.
std::vector<QueryRef> module_queries(std::string_view text);

// The singular type word of a collection word for a query text:
//   "Справочники" -> "Справочник"; a collection the language of queries
// has no table for (Обработки, Отчеты) -> "".
std::string_view query_type_word(std::string_view collection);

}  // namespace korvalis::bsl
