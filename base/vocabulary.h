#pragma once
// The platform's words for the kinds of configuration objects, one row a
// kind, so that every part of the program names them alike:
//
//   folder         the export's folder of the kind          Catalogs
//   label          the category's Russian label              Справочники
//   kind           one object's kind in the metadata         Справочник
//   collection     the built-in language's collection word   Справочники
//   type_base      the base word of a platform type name     Catalog   (CatalogRef.Контрагенты)
//
// An empty member means the platform has no such word for the kind, or the
// program does not use it: DocumentJournals have no collection word in code
// and no label of their own (the folder name is shown).
//
// Spellings matter. The labels write "ё" (Отчёты, Регистры расчёта); the kind
// and collection words are spelled as the platform spells them, with "е"
// (Отчет, Отчеты, РегистрыРасчета): "Отчёты.Продажи" is no reference.

#include <array>
#include <cstddef>
#include <string_view>

namespace korvalis::vocabulary {

struct ObjectKind {
  std::string_view folder;
  std::string_view label;
  std::string_view kind;
  std::string_view collection;
  std::string_view type_base;
};

// In the order in which kind names are tried one after another.
inline constexpr ObjectKind OBJECT_KINDS[] = {
    {"Catalogs", "Справочники", "Справочник", "Справочники", "Catalog"},
    {"Documents", "Документы", "Документ", "Документы", "Document"},
    {"DocumentJournals", "", "ЖурналДокументов", "", ""},
    {"InformationRegisters", "Регистры сведений", "РегистрСведений", "РегистрыСведений", "InformationRegister"},
    {"AccumulationRegisters", "Регистры накопления", "РегистрНакопления", "РегистрыНакопления", "AccumulationRegister"},
    {"AccountingRegisters", "Регистры бухгалтерии", "РегистрБухгалтерии", "РегистрыБухгалтерии", "AccountingRegister"},
    {"CalculationRegisters", "Регистры расчёта", "РегистрРасчета", "РегистрыРасчета", "CalculationRegister"},
    {"Enums", "Перечисления", "Перечисление", "Перечисления", "Enum"},
    {"ChartsOfCharacteristicTypes", "Планы видов характеристик", "ПланВидовХарактеристик", "ПланыВидовХарактеристик",
     "ChartOfCharacteristicTypes"},
    {"ChartsOfAccounts", "Планы счетов", "ПланСчетов", "ПланыСчетов", "ChartOfAccounts"},
    {"ChartsOfCalculationTypes", "Планы видов расчёта", "ПланВидовРасчета", "ПланыВидовРасчета",
     "ChartOfCalculationTypes"},
    {"BusinessProcesses", "Бизнес-процессы", "БизнесПроцесс", "БизнесПроцессы", "BusinessProcess"},
    {"Tasks", "Задачи", "Задача", "Задачи", "Task"},
    {"ExchangePlans", "Планы обмена", "ПланОбмена", "ПланыОбмена", "ExchangePlan"},
    {"DataProcessors", "Обработки", "Обработка", "Обработки", "DataProcessor"},
    {"Reports", "Отчёты", "Отчет", "Отчеты", "Report"},
    {"CommonModules", "Общие модули", "ОбщийМодуль", "", ""},
    {"EventSubscriptions", "Подписки на события", "ПодпискаНаСобытие", "", ""},
    {"Constants", "Константы", "Константа", "", "Constant"},
    {"DefinedTypes", "", "ОпределяемыйТип", "", "DefinedType"},
    {"ScheduledJobs", "Регламентные задания", "РегламентноеЗадание", "", ""},
    {"CommonForms", "Общие формы", "ОбщаяФорма", "", ""},
    {"CommonCommands", "Общие команды", "ОбщаяКоманда", "", ""},
    {"FunctionalOptions", "", "ФункциональнаяОпция", "", ""},
    {"Roles", "Роли", "", "", ""},
    {"Subsystems", "Подсистемы", "", "", ""},
};

// The row of an export folder, or nothing.
constexpr const ObjectKind* by_folder(std::string_view folder) {
  for (const auto& k : OBJECT_KINDS)
    if (k.folder == folder) return &k;
  return nullptr;
}

// "Catalogs" -> "Справочники"; a folder without a label as it is.
constexpr std::string_view category_label(std::string_view folder) {
  const ObjectKind* k = by_folder(folder);
  return k && !k->label.empty() ? k->label : folder;
}

// How many rows have a given word:
//   count_with<&ObjectKind::collection>()  ->  15
template <std::string_view ObjectKind::*Word>
constexpr size_t count_with() {
  size_t n = 0;
  for (const auto& k : OBJECT_KINDS) n += (k.*Word).empty() ? 0 : 1;
  return n;
}

}  // namespace korvalis::vocabulary
