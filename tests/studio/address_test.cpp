// Places written as text: module paths with a line and the platform's
// addresses, parsed and opened in a small index.

#include "studio/address.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/studio/fixture.h"

namespace korvalis::testing {
namespace {

using studio::Address;
using studio::parse_address;

// The expected value is either an address or the error text, so one table holds both outcomes.
// Comparing variants also checks which of the two came back: a message where an address was due
// fails even before the contents are looked at.
TEST(Address, TableOfForms) {
  struct Case {
    const char* text;
    std::variant<Address, std::string> want;
  };
  // A path with a line keeps its spelling, backslashes and ".BSL" included, with just the spaces
  // around it dropped. The platform's form is translated into a path with forward slashes:
  // {Справочник.Валюты.МодульОбъекта(15)} becomes Catalogs/Валюты/Ext/ObjectModule.bsl and 15. In
  // "(20,5)" the column is dropped. Line numbers start at 1, so 0 is refused, and the error quotes
  // the whole address as typed.
  const Case cases[] = {
      {"CommonModules/ОбщегоНазначения/Ext/Module.bsl:2059", Address{"CommonModules/ОбщегоНазначения/Ext/Module.bsl", 2059}},
      {"  CommonModules\\Общий\\Ext\\Module.BSL : 7 ", Address{"CommonModules\\Общий\\Ext\\Module.BSL", 7}},
      {"{ОбщийМодуль.ОбщегоНазначения.Модуль(2042)}", Address{"CommonModules/ОбщегоНазначения/Ext/Module.bsl", 2042}},
      {"{CommonModule.ОбщегоНазначения.Module(2042)}", Address{"CommonModules/ОбщегоНазначения/Ext/Module.bsl", 2042}},
      {"{Справочник.Валюты.МодульОбъекта(15)}", Address{"Catalogs/Валюты/Ext/ObjectModule.bsl", 15}},
      {"{Catalog.Валюты.ObjectModule(15)}", Address{"Catalogs/Валюты/Ext/ObjectModule.bsl", 15}},
      {"{Документ.Заказ.МодульМенеджера(3)}", Address{"Documents/Заказ/Ext/ManagerModule.bsl", 3}},
      {"{РегистрСведений.Цены.МодульНабораЗаписей(4)}", Address{"InformationRegisters/Цены/Ext/RecordSetModule.bsl", 4}},
      {"{Справочник.Валюты.Форма.ФормаЭлемента.Форма(33)}", Address{"Catalogs/Валюты/Forms/ФормаЭлемента/Ext/Form/Module.bsl", 33}},
      {"{ОбщаяФорма.Вход.Форма(7)}", Address{"CommonForms/Вход/Ext/Form/Module.bsl", 7}},
      {"{Обработка.Загрузка.Команда.Открыть.МодульКоманды(4)}",
       Address{"DataProcessors/Загрузка/Commands/Открыть/Ext/CommandModule.bsl", 4}},
      {"{ОбщаяКоманда.Печать.МодульКоманды(2)}", Address{"CommonCommands/Печать/Ext/CommandModule.bsl", 2}},
      {"{МодульСеанса(12)}", Address{"Ext/SessionModule.bsl", 12}},
      {"{Конфигурация.МодульУправляемогоПриложения(1)}", Address{"Ext/ManagedApplicationModule.bsl", 1}},
      // a column, the error's text after the brace, no braces, any case
      {"{ОбщийМодуль.Общий.Модуль(20,5)}: Деление на 0", Address{"CommonModules/Общий/Ext/Module.bsl", 20}},
      {"общиймодуль.Общий.модуль(20)", Address{"CommonModules/Общий/Ext/Module.bsl", 20}},
      // what was not understood
      {"{Справочник.Валюты.Модуль2(3)}", "Не понят вид модуля «Модуль2» в адресе «{Справочник.Валюты.Модуль2(3)}»"},
      {"{Фигня.А.Модуль(3)}", "Не понят вид объекта «Фигня» в адресе «{Фигня.А.Модуль(3)}»"},
      {"{ОбщийМодуль.Общий.Модуль}", "Не понят адрес «{ОбщийМодуль.Общий.Модуль}»: нет номера строки в скобках"},
      {"{ОбщийМодуль.Общий.Модуль(0)}", "Не понят номер строки «0» в адресе «{ОбщийМодуль.Общий.Модуль(0)}»"},
      {"{ОбщийМодуль.Общий.Модуль(3)", "Не понят адрес «{ОбщийМодуль.Общий.Модуль(3)»: нет закрывающей «}»"},
      {"Module.bsl:x", "Не понят номер строки «x» в адресе «Module.bsl:x»"},
      {"{Справочник.Валюты(3)}",
       "Не понят адрес «{Справочник.Валюты(3)}»: ожидается путь/Module.bsl:строка или адрес вида "
       "{ОбщийМодуль.Имя.Модуль(строка)}"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_address(c.text), c.want) << c.text;
}

// Parsing alone does not tell whether a module exists. Opening does, and here the failures arrive
// as exceptions.
TEST(Address, OpenedInTheIndex) {
  StudioFixture fx;
  const auto a = studio::open_address(fx.db, "{ОбщийМодуль.Склад.Модуль(3)}");
  // The id is given by the index, so it is taken from the answer itself; the comparison checks the
  // other values and the order of the keys.
  EXPECT_EQ(a.dump(), json::OrderedJson({{"id", a["id"]}, {"path", module_path("CommonModules/Склад/Ext/Module.bsl")},
                                         {"line", 3}, {"note", ""}}).dump());
  // A line past the end: the last one, said so.
  const auto past = studio::open_address(fx.db, "CommonModules/Склад/Ext/Module.bsl:2042");
  // The fixture's module has four lines, so 2042 is brought down to 4, and the note tells the
  // reader why the line differs from the one asked for.
  EXPECT_EQ(past["line"], 4);
  EXPECT_EQ(past["note"], "В модуле 4 строки, строки 2042 нет: показана последняя");
  try {
    // This address is well formed and gives a path, but the index has no such module. That is
    // NotFound with the path in its message, unlike the next case.
    studio::open_address(fx.db, "{Справочник.Нет.МодульОбъекта(1)}");
    FAIL();
  } catch (const NotFound& e) {
    EXPECT_STREQ(e.what(), "Модуль не найден в индексе: Catalogs/Нет/Ext/ObjectModule.bsl");
  }
  // Here the text itself cannot be read as an address, so the parser's message comes as a
  // UserError.
  EXPECT_THROW(studio::open_address(fx.db, "{Нечто(1)}"), UserError);
}

}  // namespace
}  // namespace korvalis::testing
