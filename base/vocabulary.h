#pragma once
// The platform's words for the kinds of configuration objects, so that every
// part of the program names them alike. OBJECT_KINDS, one row a kind that
// code or metadata name:
//
//   folder         the export's folder of the kind          Catalogs
//   kind           one object's kind in the metadata         Справочник
//   collection     the built-in language's collection word   Справочники
//   type_base      the base word of a platform type name     Catalog   (CatalogRef.Контрагенты)
//
// An empty member means the platform has no such word for the kind, or the
// program does not use it: DocumentJournals have no collection word in code.
//
// CATEGORIES, one row an export folder: the category's Russian label, as the
// platform names the branch of its configuration tree (Справочники, Журналы
// документов), in the order of that tree.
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
  std::string_view kind;
  std::string_view collection;
  std::string_view type_base;
};

// In the order in which kind names are tried one after another.
inline constexpr ObjectKind OBJECT_KINDS[] = {
    {"Catalogs", "Справочник", "Справочники", "Catalog"},
    {"Documents", "Документ", "Документы", "Document"},
    {"DocumentJournals", "ЖурналДокументов", "", ""},
    {"InformationRegisters", "РегистрСведений", "РегистрыСведений", "InformationRegister"},
    {"AccumulationRegisters", "РегистрНакопления", "РегистрыНакопления", "AccumulationRegister"},
    {"AccountingRegisters", "РегистрБухгалтерии", "РегистрыБухгалтерии", "AccountingRegister"},
    {"CalculationRegisters", "РегистрРасчета", "РегистрыРасчета", "CalculationRegister"},
    {"Enums", "Перечисление", "Перечисления", "Enum"},
    {"ChartsOfCharacteristicTypes", "ПланВидовХарактеристик", "ПланыВидовХарактеристик",
     "ChartOfCharacteristicTypes"},
    {"ChartsOfAccounts", "ПланСчетов", "ПланыСчетов", "ChartOfAccounts"},
    {"ChartsOfCalculationTypes", "ПланВидовРасчета", "ПланыВидовРасчета",
     "ChartOfCalculationTypes"},
    {"BusinessProcesses", "БизнесПроцесс", "БизнесПроцессы", "BusinessProcess"},
    {"Tasks", "Задача", "Задачи", "Task"},
    {"ExchangePlans", "ПланОбмена", "ПланыОбмена", "ExchangePlan"},
    {"DataProcessors", "Обработка", "Обработки", "DataProcessor"},
    {"Reports", "Отчет", "Отчеты", "Report"},
    {"CommonModules", "ОбщийМодуль", "", ""},
    {"EventSubscriptions", "ПодпискаНаСобытие", "", ""},
    {"Constants", "Константа", "", "Constant"},
    {"DefinedTypes", "ОпределяемыйТип", "", "DefinedType"},
    {"ScheduledJobs", "РегламентноеЗадание", "", ""},
    {"CommonForms", "ОбщаяФорма", "", ""},
    {"CommonCommands", "ОбщаяКоманда", "", ""},
    {"FunctionalOptions", "ФункциональнаяОпция", "", ""},
};

// The row of an export folder, or nothing.
constexpr const ObjectKind* by_folder(std::string_view folder) {
  for (const auto& k : OBJECT_KINDS)
    if (k.folder == folder) return &k;
  return nullptr;
}

// The branches of the configuration tree in the platform's order, each
// with the platform's label.
struct Category {
  std::string_view folder;
  std::string_view label;
};

inline constexpr Category CATEGORIES[] = {
    {"Subsystems", "Подсистемы"},
    {"CommonModules", "Общие модули"},
    {"SessionParameters", "Параметры сеанса"},
    {"Roles", "Роли"},
    {"CommonAttributes", "Общие реквизиты"},
    {"ExchangePlans", "Планы обмена"},
    {"FilterCriteria", "Критерии отбора"},
    {"EventSubscriptions", "Подписки на события"},
    {"ScheduledJobs", "Регламентные задания"},
    {"Bots", "Боты"},
    {"FunctionalOptions", "Функциональные опции"},
    {"FunctionalOptionsParameters", "Параметры функциональных опций"},
    {"DefinedTypes", "Определяемые типы"},
    {"SettingsStorages", "Хранилища настроек"},
    {"CommonForms", "Общие формы"},
    {"CommonCommands", "Общие команды"},
    {"CommandGroups", "Группы команд"},
    {"CommonTemplates", "Общие макеты"},
    {"CommonPictures", "Общие картинки"},
    {"XDTOPackages", "XDTO-пакеты"},
    {"WebServices", "Веб-сервисы"},
    {"HTTPServices", "HTTP-сервисы"},
    {"WSReferences", "WS-ссылки"},
    {"WebSocketClients", "WebSocket-клиенты"},
    {"IntegrationServices", "Сервисы интеграции"},
    {"PaletteColors", "Цвета палитры"},
    {"StyleItems", "Элементы стиля"},
    {"Styles", "Стили"},
    {"Languages", "Языки"},
    {"Interfaces", "Интерфейсы"},
    {"Constants", "Константы"},
    {"Catalogs", "Справочники"},
    {"Documents", "Документы"},
    {"DocumentNumerators", "Нумераторы документов"},
    {"Sequences", "Последовательности"},
    {"DocumentJournals", "Журналы документов"},
    {"Enums", "Перечисления"},
    {"Reports", "Отчёты"},
    {"DataProcessors", "Обработки"},
    {"ChartsOfCharacteristicTypes", "Планы видов характеристик"},
    {"ChartsOfAccounts", "Планы счетов"},
    {"ChartsOfCalculationTypes", "Планы видов расчёта"},
    {"InformationRegisters", "Регистры сведений"},
    {"AccumulationRegisters", "Регистры накопления"},
    {"AccountingRegisters", "Регистры бухгалтерии"},
    {"CalculationRegisters", "Регистры расчёта"},
    {"BusinessProcesses", "Бизнес-процессы"},
    {"Tasks", "Задачи"},
    {"ExternalDataSources", "Внешние источники данных"},
};

// The place of a folder in CATEGORIES; a folder not there after all.
constexpr size_t category_rank(std::string_view folder) {
  for (size_t i = 0; i < std::size(CATEGORIES); ++i)
    if (CATEGORIES[i].folder == folder) return i;
  return std::size(CATEGORIES);
}

// "Catalogs" -> "Справочники"; a folder without a label as it is.
constexpr std::string_view category_label(std::string_view folder) {
  const size_t i = category_rank(folder);
  return i < std::size(CATEGORIES) ? CATEGORIES[i].label : folder;
}

// The categories that the studio's category list, module titles and
// question context name by their label; they show every other folder by its
// name, "DocumentJournals" and "HTTPServices" among them (the whole
// configuration's tree labels every branch of CATEGORIES).
inline constexpr std::string_view CATEGORY_NAMES[] = {
    "Documents",
    "Catalogs",
    "CommonModules",
    "Reports",
    "DataProcessors",
    "InformationRegisters",
    "AccumulationRegisters",
    "AccountingRegisters",
    "CalculationRegisters",
    "CommonForms",
    "Enums",
    "ExchangePlans",
    "BusinessProcesses",
    "Tasks",
    "Constants",
    "CommonCommands",
    "ScheduledJobs",
    "Roles",
    "Subsystems",
    "ChartsOfAccounts",
    "ChartsOfCharacteristicTypes",
    "ChartsOfCalculationTypes",
    "EventSubscriptions",
};

// "Catalogs" -> "Справочники", "DocumentJournals" -> "DocumentJournals".
constexpr std::string_view category_name(std::string_view folder) {
  for (std::string_view listed : CATEGORY_NAMES)
    if (listed == folder) return category_label(folder);
  return folder;
}

// How many rows have a given word:
//   count_with<&ObjectKind::collection>()  ->  15
template <std::string_view ObjectKind::*Word>
constexpr size_t count_with() {
  size_t n = 0;
  for (const auto& k : OBJECT_KINDS) n += (k.*Word).empty() ? 0 : 1;
  return n;
}

// --- Modules -------------------------------------------------------------------
//
// The kinds of module by the stem of the file name, each with its name in
// running text, as the extension workshop's prompt and the page's titles
// write it (the page capitalises it where it stands alone):
//   Catalogs/Контрагенты/Ext/ObjectModule.bsl  ->  "модуль объекта"
// The page is built with these tables and KEYWORDS below: web/tables.cmake
// reads the quoted strings of each array from " NAME[] = {" to its "};" line.
struct ModuleKind {
  std::string_view stem;
  std::string_view label;
};

// The modules of an object, or a common module's "Module".
inline constexpr ModuleKind MODULE_KINDS[] = {
    {"ObjectModule", "модуль объекта"},
    {"ManagerModule", "модуль менеджера"},
    {"RecordSetModule", "модуль набора записей"},
    {"ValueManagerModule", "модуль менеджера значения"},
    {"CommandModule", "модуль команды"},
    {"Module", "модуль"},
};

// The configuration's own modules, under Ext/ of the export.
inline constexpr ModuleKind CONFIGURATION_MODULE_KINDS[] = {
    {"ManagedApplicationModule", "модуль управляемого приложения"},
    {"OrdinaryApplicationModule", "модуль обычного приложения"},
    {"SessionModule", "модуль сеанса"},
    {"ExternalConnectionModule", "модуль внешнего соединения"},
};

// --- Reserved words of the built-in language -----------------------------------
//
// Words that a "(" may follow without making a call, in both spellings.
// The code view colours KEYWORDS; the words of OTHER_RESERVED it leaves as
// names.
inline constexpr std::string_view KEYWORDS[] = {
    "Процедура", "КонецПроцедуры", "Функция", "КонецФункции", "ИначеЕсли", "Если", "Тогда", "Иначе", "КонецЕсли",
    "Для", "Каждого", "Из", "По", "Пока", "Цикл", "КонецЦикла", "Прервать", "Продолжить", "Возврат", "Попытка",
    "Исключение", "ВызватьИсключение", "КонецПопытки", "Перем", "Знач", "Экспорт", "Новый", "Выполнить", "Асинх",
    "Ждать", "Истина", "Ложь", "Неопределено", "NULL", "И", "ИЛИ", "НЕ", "Procedure", "EndProcedure", "Function",
    "EndFunction", "If", "Then", "ElsIf", "Else", "EndIf", "For", "Each", "In", "To", "While", "Do", "EndDo",
    "Break", "Continue", "Return", "Try", "Except", "Raise", "EndTry", "Var", "Val", "Export", "New", "Execute",
    "Async", "Await", "True", "False", "Undefined", "And", "Or", "Not",
};
inline constexpr std::string_view OTHER_RESERVED[] = {
    "Перейти", "ДобавитьОбработчик", "УдалитьОбработчик", "Goto", "AddHandler", "RemoveHandler",
};

}  // namespace korvalis::vocabulary
