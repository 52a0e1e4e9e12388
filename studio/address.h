#pragma once
// Places of code written as text, as users paste them into the search box
// or the quick panel: a module path with a line, or the platform's own
// address of a line from an error message or a call stack, in either
// language.
//
//   CommonModules/ОбщегоНазначения/Ext/Module.bsl:2042   ->  that path, line 2042 ("\" alike)
//   {ОбщийМодуль.ОбщегоНазначения.Модуль(2042)}          ->  CommonModules/ОбщегоНазначения/Ext/Module.bsl, 2042
//   {CommonModule.ОбщегоНазначения.Module(2042)}         ->  the same
//   {Справочник.Валюты.МодульОбъекта(15)}                ->  Catalogs/Валюты/Ext/ObjectModule.bsl, 15
//   {Документ.Заказ.МодульМенеджера(3)}                  ->  Documents/Заказ/Ext/ManagerModule.bsl, 3
//   {Справочник.Валюты.Форма.ФормаЭлемента.Форма(33)}    ->  Catalogs/Валюты/Forms/ФормаЭлемента/Ext/Form/Module.bsl, 33
//   {ОбщаяФорма.Вход.Форма(7)}                           ->  CommonForms/Вход/Ext/Form/Module.bsl, 7
//   {Обработка.Загрузка.Команда.Открыть.МодульКоманды(4)} ->  DataProcessors/Загрузка/Commands/Открыть/Ext/CommandModule.bsl, 4
//   {МодульСеанса(12)}                                   ->  Ext/SessionModule.bsl, 12
//
// The braces may be left out, a column may follow the line ("(2042,5)")
// and the error's text may follow the closing brace; words are compared
// without letter case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "studio/queries.h"

namespace korvalis::studio {

struct Address {
  std::string path;  // relative to the export, "/" between its parts
  int64_t line = 0;
  bool operator==(const Address&) const = default;
};

// The place an address names, or the Russian sentence saying what of it
// was not understood:
//   "{Справочник.Валюты.Модуль(3)}"  ->  "Не понят вид модуля «Модуль» в адресе «{Справочник.Валюты.Модуль(3)}»: ..."
std::variant<Address, std::string> parse_address(std::string_view text);

// The module an address names in the code index, and the line to show:
//   {"id", "path", "line", "note"}
// with line the last one of the module and a note saying so when the
// address names a line past its end (note "" otherwise). A text that is no
// address fails with UserError saying what was not understood; a module
// that is not indexed with NotFound "Модуль не найден в индексе: PATH".
json::OrderedJson open_address(const Databases& db, std::string_view text);

}  // namespace korvalis::studio
