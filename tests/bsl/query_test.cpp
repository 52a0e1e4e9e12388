#include "bsl/query.h"

#include <gtest/gtest.h>

namespace korvalis::bsl {
namespace {

// A reference as one line: "kind.object[.part][~ virtual][ :field] line:col",
// a table outside the sources marked "=".
std::string shown(const QueryRef& r) {
  std::string s = std::string(r.kind) + "." + r.object;
  if (!r.part.empty()) s += "." + r.part;
  if (r.virtual_table) s += "~";
  if (!r.source) s += "=";
  if (!r.field.empty()) s += " :" + r.field;
  return s + " " + std::to_string(r.line) + ":" + std::to_string(r.col);
}

std::vector<std::string> shown(const std::vector<QueryRef>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(shown(r));
  return out;
}

TEST(ReadQuery, TablesAndFieldsOfEachConstruct) {
  struct Case {
    std::string text;
    std::vector<std::string> refs;
  };
  const Case cases[] = {
      // A table with an alias and a field through it; a tab is one column.
      {"ВЫБРАТЬ\n\tП.Наименование\nИЗ\n\tСправочник.Пользователи КАК П",
       {"Справочники.Пользователи :Наименование 2:4", "Справочники.Пользователи 4:2"}},
      // English words in any letter case.
      {"select u.Description from catalog.Users as u",
       {"Справочники.Users :Description 1:10", "Справочники.Users 1:27"}},
      // An alias without КАК.
      {"ВЫБРАТЬ Т.Код ИЗ Справочник.А Т ГДЕ Т.Код = 1",
       {"Справочники.А :Код 1:11", "Справочники.А 1:18", "Справочники.А :Код 1:39"}},
      // Sources listed with commas.
      {"ВЫБРАТЬ А.Код, Б.Код ИЗ Справочник.А КАК А, Справочник.Б КАК Б",
       {"Справочники.А :Код 1:11", "Справочники.Б :Код 1:18", "Справочники.А 1:25", "Справочники.Б 1:45"}},
      // A batch: the temporary table's alias names no object.
      {"ВЫБРАТЬ Т.Ссылка ПОМЕСТИТЬ ВТ ИЗ Документ.Заказ КАК Т;\nВЫБРАТЬ Т.Ссылка ИЗ ВТ КАК Т",
       {"Документы.Заказ :Ссылка 1:11", "Документы.Заказ 1:34"}},
      // A virtual table with parameters; ЗНАЧЕНИЕ inside them.
      {"ВЫБРАТЬ К.Курс ИЗ РегистрСведений.Курсы.СрезПоследних(&Период, Валюта = "
       "ЗНАЧЕНИЕ(Справочник.Валюты.ПустаяСсылка)) КАК К",
       {"РегистрыСведений.Курсы.СрезПоследних~ :Курс 1:11", "РегистрыСведений.Курсы.СрезПоследних~ 1:19",
        "Справочники.Валюты= 1:82"}},
      // A virtual table without parameters; English.
      {"ВЫБРАТЬ О.Количество ИЗ РегистрНакопления.Товары.Остатки КАК О",
       {"РегистрыНакопления.Товары.Остатки~ :Количество 1:11", "РегистрыНакопления.Товары.Остатки~ 1:25"}},
      {"SELECT R.Rate FROM InformationRegister.Rates.SliceLast(&P) AS R",
       {"РегистрыСведений.Rates.SliceLast~ :Rate 1:10", "РегистрыСведений.Rates.SliceLast~ 1:20"}},
      // A tabular section; a chain gives its first field.
      {"ВЫБРАТЬ Т.Номенклатура.Наименование ИЗ Документ.Заказ.Товары КАК Т",
       {"Документы.Заказ.Товары :Номенклатура 1:11", "Документы.Заказ.Товары 1:40"}},
      // ВЫРАЗИТЬ, ССЫЛКА, ТИП and ЗНАЧЕНИЕ each name their object.
      {"ВЫБРАТЬ ВЫРАЗИТЬ(Д.Владелец КАК Справочник.Контрагенты) КАК К ИЗ Справочник.Договоры КАК Д "
       "ГДЕ Д.Владелец ССЫЛКА Справочник.Контрагенты И ТИПЗНАЧЕНИЯ(Д.Владелец) = ТИП(Справочник.Контрагенты) "
       "И Д.Статус = ЗНАЧЕНИЕ(Перечисление.Статусы.Открыт)",
       {"Справочники.Договоры :Владелец 1:20", "Справочники.Контрагенты= 1:33", "Справочники.Договоры 1:66",
        "Справочники.Договоры :Владелец 1:98", "Справочники.Контрагенты= 1:114", "Справочники.Договоры :Владелец 1:153",
        "Справочники.Контрагенты= 1:169", "Справочники.Договоры :Статус 1:197", "Перечисления.Статусы= 1:215"}},
      // A nested query keeps its aliases; its own alias names no object.
      {"ВЫБРАТЬ В.Ссылка ИЗ (ВЫБРАТЬ Т.Ссылка КАК Ссылка ИЗ Справочник.А КАК Т) КАК В",
       {"Справочники.А :Ссылка 1:32", "Справочники.А 1:53"}},
      // A nested query sees the aliases around it.
      {"ВЫБРАТЬ Т.Код ИЗ Справочник.А КАК Т ГДЕ Т.Ссылка В (ВЫБРАТЬ Р.Владелец ИЗ Справочник.Б КАК Р "
       "ГДЕ Р.Ссылка = Т.Ссылка)",
       {"Справочники.А :Код 1:11", "Справочники.А 1:18", "Справочники.А :Ссылка 1:43", "Справочники.Б :Владелец 1:63",
        "Справочники.Б 1:75", "Справочники.Б :Ссылка 1:100", "Справочники.А :Ссылка 1:111"}},
      // The parts of ОБЪЕДИНИТЬ have their own aliases.
      {"ВЫБРАТЬ Т.Код ИЗ Справочник.А КАК Т ОБЪЕДИНИТЬ ВСЕ ВЫБРАТЬ Т.Номер ИЗ Документ.Б КАК Т",
       {"Справочники.А :Код 1:11", "Справочники.А 1:18", "Документы.Б :Номер 1:62", "Документы.Б 1:71"}},
      // A fragment: its own alias gives fields, one of another piece does not.
      {"ЛЕВОЕ СОЕДИНЕНИЕ Справочник.Б КАК Б ПО Б.Ссылка = Т.Поле",
       {"Справочники.Б 1:18", "Справочники.Б :Ссылка 1:42"}},
      {"\n  ИЗ Документ.Заказ КАК З ГДЕ НЕ Т.Х", {"Документы.Заказ 2:6"}},
      // Comments and strings inside the query hide what they hold.
      {"ВЫБРАТЬ // Справочник.Скрытый\n Т.Ссылка, \"Справочник.ВСтроке\" КАК Текст ИЗ Справочник.А КАК Т",
       {"Справочники.А :Ссылка 2:4", "Справочники.А 2:46"}},
      // An alias spelled like a type word is an alias.
      {"ВЫБРАТЬ Справочник.Код ИЗ Справочник.А КАК Справочник",
       {"Справочники.А :Код 1:20", "Справочники.А 1:27"}},
      // No tables: a query that names none, and texts that are no queries.
      {"УНИЧТОЖИТЬ ВТ", {}},
      {"Справочник.А", {}},
      {"Выберите Справочник.А", {}},
      {"Обработка.А ИЗ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(read_query(c.text)), c.refs) << c.text;
}

TEST(ReadQuery, RecognisesQueryTexts) {
  struct Case {
    std::string value;
    bool query;
  };
  const Case cases[] = {
      {"ВЫБРАТЬ 1", true},        {"  выбрать 1", true},       {"// шапка\nВЫБРАТЬ", true},
      {"SELECT 1", true},         {"УНИЧТОЖИТЬ ВТ", true},     {"ОБЪЕДИНИТЬ ВСЕ", true},
      {"ГДЕ Т.А = 1", true},      {"ВНУТРЕННЕЕ СОЕДИНЕНИЕ", true},
      {"Выбрано: %1", false},     {"ВЫБРАТЬФАЙЛ", false},      {"", false},
      {"ВыбратьСправочник", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_query_text(c.value), c.query) << c.value;
}

TEST(ModuleQueries, TellsTextsThatMayHoldQueries) {
  struct Case {
    std::string text;
    bool may;
  };
  const Case cases[] = {
      {"Т = \"ВЫБРАТЬ 1\";", true},
      {"Т = \"\n\t|  выбрать 1\";", true},
      {"Т = \"\xC2\xA0ИЗ Справочник.А\";", true},
      {"Т = \"\n// шапка\n|ВЫБРАТЬ 1\";", true},
      {"Т = \"Выбрано\" + \"ВЫБРАТЬФАЙЛ\"; // ВЫБРАТЬ", false},
      {"ВЫБРАТЬ = 1;", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_hold_query(c.text), c.may) << c.text;
}

TEST(ModuleQueries, PlacesReferencesInTheModule) {
  const std::string text =
      "Процедура П()\n"
      "\n"
      "\tЗапрос.Текст = \"ВЫБРАТЬ\n"
      "\t|\tП.Наименование КАК Имя, \"\"Справочник.Б\"\" КАК Т\n"
      "\t// комментарий между строками\n"
      "\t|ИЗ\n"
      "\t|\tСправочник.Пользователи КАК П\";\n"
      "\tТекст = Текст + \" ИЗ Документ.Заказ КАК З\"; Сообщить(\"Справочник.Х\");\n"
      "\tД = '20200101'; // \"ВЫБРАТЬ * ИЗ Документ.ВКомментарии\"\n"
      "#Если Сервер Тогда // \"ВЫБРАТЬ * ИЗ Документ.ВИнструкции\"\n"
      "\tТекст = \"\n"
      "\t|" + std::string(220, '/') + "\n"
      "\t|ВЫБРАТЬ * ИЗ Документ.Счет\";\n"
      "КонецПроцедуры\n";
  EXPECT_EQ(shown(module_queries(text)),
            (std::vector<std::string>{"Справочники.Пользователи :Наименование 4:6", "Справочники.Пользователи 7:4",
                                      "Документы.Заказ 8:23", "Документы.Счет 13:16"}));
}

}  // namespace
}  // namespace korvalis::bsl
