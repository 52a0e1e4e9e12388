// The rules of the whole configuration's checks, each on a small export:
// three common modules (server only, client only, callable from the client)
// and, per case, the module that calls them and what else the case needs.

#include "checks/check.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "base/errors.h"
#include "base/files.h"
#include "checks/module_kinds.h"
#include "checks/report.h"
#include "indexer/code_index.h"
#include "metadata/store.h"
#include "tests/support/fixture.h"

namespace korvalis::checks {
namespace {

using testing::write;

// The default namespace takes in the unprefixed elements of the generated XML, the form's as well
// as the metadata objects', so the builders below share this one constant.
constexpr const char* NS =
    "xmlns=\"http://v8.1c.ru/8.3/MDClasses\" xmlns:v8=\"http://v8.1c.ru/8.1/data/core\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

// The three flags decide where a module can be called: (false, true, false) makes a server module,
// (true, false, false) a client one and (false, true, true) a server module callable from the
// client. The remaining flags are written as false, so a case depends on these three alone. The
// name enters the XML unescaped and must hold no markup characters.
std::string common_module_xml(const std::string& name, bool client, bool server, bool server_call) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  // The first literal is wrapped in std::string because two C strings cannot be added with +; the
  // later pieces then append to a string.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaDataObject ") + NS +
         "><CommonModule><Properties><Name>" + name + "</Name><Global>false</Global><ClientManagedApplication>" +
         flag(client) + "</ClientManagedApplication><Server>" + flag(server) +
         "</Server><ExternalConnection>false</ExternalConnection><ClientOrdinaryApplication>false"
         "</ClientOrdinaryApplication><ServerCall>" +
         flag(server_call) + "</ServerCall></Properties></CommonModule></MetaDataObject>";
}

// A catalog with an attribute and a tabular section of these names.
std::string catalog_xml(const std::string& name, const std::string& attribute, const std::string& section) {
  // Both inner names count for name lookup: one equal to a common module's name hides that module
  // inside the catalog's own object module.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaDataObject ") + NS +
         "><Catalog><Properties><Name>" + name + "</Name></Properties><ChildObjects><Attribute><Properties><Name>" +
         attribute + "</Name></Properties></Attribute><TabularSection><Properties><Name>" + section +
         "</Name></Properties><ChildObjects/></TabularSection></ChildObjects></Catalog></MetaDataObject>";
}

// Gives a form one attribute and one OnOpen handler. The attribute can hide a common module of the
// same name in the form's module, and the handler's name keeps that method from being reported as
// unused by KV008.
std::string form_xml(const std::string& attribute, const std::string& event_handler) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Form ") + NS +
         "><Events><Event name=\"OnOpen\">" + event_handler + "</Event></Events><Attributes><Attribute name=\"" +
         attribute + "\" id=\"1\"/></Attributes></Form>";
}

// The base export that a case adds its files to. It must give no findings by itself, since the
// rule test fails on any finding outside the case's module. The member order matters: root is
// computed from dir, so dir must be declared first. The databases are put beside src, not in it,
// and so stay out of the tree being indexed.
struct Export {
  files::TempDir dir{"korvalis-checks"};
  fs::path root = dir.path() / "src";

  Export() {
    write(root, "Configuration.xml",
          std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaDataObject ") + NS +
              "><Configuration><Properties><Name>Проверки</Name></Properties></Configuration></MetaDataObject>");
    write(root, "CommonModules/Сервер.xml", common_module_xml("Сервер", false, true, false));
    // Открытая takes one or two arguments, as Б has a default; the KV003 and KV004 cases rest on
    // that range. Скрытая is not exported, which KV002 needs, and Вызвать calls it so that KV008
    // stays silent about it.
    write(root, "CommonModules/Сервер/Ext/Module.bsl",
          "Процедура Открытая(А, Б = 1) Экспорт\nКонецПроцедуры\n\nПроцедура Скрытая()\nКонецПроцедуры\n\n"
          "Процедура Вызвать() Экспорт\n\tСкрытая();\nКонецПроцедуры\n");
    write(root, "CommonModules/Клиент.xml", common_module_xml("Клиент", true, false, false));
    write(root, "CommonModules/Клиент/Ext/Module.bsl", "Процедура Показать() Экспорт\nКонецПроцедуры\n");
    write(root, "CommonModules/СервераВызов.xml", common_module_xml("СервераВызов", false, true, true));
    write(root, "CommonModules/СервераВызов/Ext/Module.bsl", "Функция Получить() Экспорт\nКонецФункции\n");
    // The tabular section deliberately has the name of the common module Сервер: in the object
    // module of Товары, "Сервер.Нет()" then means the section and gives no KV001, while the same
    // call in another object's module does.
    write(root, "Catalogs/Товары.xml", catalog_xml("Товары", "Цена", "Сервер"));
  }

  // Builds both databases from the files as they are now, then checks everything without a cache,
  // so the cache tests can use the result as the reference answer. With no rules named, all of
  // them run. Two threads are used, and callers compare the results in order, so the findings must
  // come in an order that does not depend on the threads.
  std::vector<Finding> check(const std::vector<std::string>& rules = {}) {
    std::ostringstream out, err;
    const fs::path index = dir.path() / "index.sqlite3", meta = dir.path() / "metadata.sqlite3";
    // Removing the old index makes the indexer start from nothing on a repeated call; on the first
    // call there is no file, and fs::remove then just returns false.
    fs::remove(index);
    indexer::index(root, index, out, err);
    metadata::build(root, meta, out, err);
    Options o;
    o.rules = rules;
    o.threads = 2;
    // The qualified name is needed: inside this struct a plain check would find the member
    // function, not the one under test.
    return checks::check({index, meta, root}, o);
  }
};

constexpr const char* OBJECT = "DataProcessors/Обработка/Ext/ObjectModule.bsl";
constexpr const char* FORM = "DataProcessors/Обработка/Forms/Форма/Ext/Form/Module.bsl";
constexpr const char* CATALOG = "Catalogs/Товары/Ext/ObjectModule.bsl";
constexpr const char* SECOND_FORM = "DataProcessors/Обработка/Forms/Вторая/Ext/Form/Module.bsl";  // an attribute Клиент

using Place = std::tuple<std::string, int64_t, int64_t>;  // rule, line, col

// One source text placed at path in a fresh export, with what the checks must say of it. An empty
// expected list is a requirement too: the text must give no finding.
struct Case {
  const char* name;
  const char* path;  // the module of the case
  std::string text;
  std::vector<Place> expected;  // the findings in that module
};

// Procedure П() Экспорт around the lines given.
std::string in_method(const std::string& body, const std::string& head = "Процедура П() Экспорт") {
  return head + "\n" + body + "\nКонецПроцедуры\n";
}

// KV001 to KV006 point at the called method's name, KV007 at the collection and KV008 at the
// declared name: in "\tС = Справочники.Нет.ПустаяСсылка();" the collection starts at column 6.
// Many cases expect silence where the target is uncertain: a variable that may hold either of two
// modules, a method declared twice under #Если, or a name that is also a variable. An assignment
// hides the module in the whole method, even for a call standing before it.
const Case CASES[] = {
    // KV001 / KV002: the method looked for in the common module.
    {"missing method", OBJECT, in_method("\tСервер.Нет();"), {{"KV001", 2, 9}}},
    {"missing method, any case", OBJECT, in_method("\tсервер.нет();"), {{"KV001", 2, 9}}},
    {"module named by a string", OBJECT, in_method("\tОбщийМодуль(\"Сервер\").Нет();"), {{"KV001", 2, 24}}},
    {"module held in a variable", OBJECT, in_method("\tМ = ОбщийМодуль(\"Сервер\");\n\tМ.Нет();"), {{"KV001", 3, 4}}},
    {"variable given two modules", OBJECT,
     in_method("\tЕсли Истина Тогда\n\t\tМ = ОбщийМодуль(\"Сервер\");\n\tИначе\n\t\tМ = ОбщийМодуль(\"Клиент\");\n"
               "\tКонецЕсли;\n\tМ.Нет();"),
     {}},
    {"written in English", OBJECT, "Procedure P() Export\n\tСервер.Нет();\nEndProcedure\n", {{"KV001", 2, 9}}},
    {"Var in English", OBJECT, "Var Сервер;\nProcedure P() Export\n\tСервер.Нет();\nEndProcedure\n", {}},
    {"For Each in English", OBJECT,
     "Procedure P() Export\n\tFor Each Сервер In Список Do\n\t\tСервер.Нет();\n\tEndDo;\nEndProcedure\n", {}},
    {"not exported", OBJECT, in_method("\tСервер.Скрытая();"), {{"KV002", 2, 9}}},
    {"exported", OBJECT, in_method("\tСервер.Открытая(1);"), {}},
    // Names that hide the common module.
    {"a parameter", OBJECT, in_method("\tСервер.Нет();", "Процедура П(Сервер) Экспорт"), {}},
    {"a variable of the method", OBJECT, in_method("\tПерем Сервер;\n\tСервер.Нет();"), {}},
    {"a variable of the module", OBJECT, "Перем Сервер;\n\n" + in_method("\tСервер.Нет();"), {}},
    {"an assignment after the call", OBJECT, in_method("\tСервер.Нет();\n\tСервер = Новый Структура;"), {}},
    {"a loop variable", OBJECT, in_method("\tДля Каждого Сервер Из Список Цикл\n\t\tСервер.Нет();\n\tКонецЦикла;"), {}},
    {"a counter", OBJECT, in_method("\tДля Сервер = 1 По 2 Цикл\n\tКонецЦикла;\n\tСервер.Нет();"), {}},
    {"the object's tabular section", CATALOG, in_method("\tСервер.Нет();"), {}},
    {"the form's attribute", SECOND_FORM, "&НаСервере\n" + in_method("\tКлиент.Нет();", "Процедура ПриОткрытии(Отказ)"), {}},
    // KV003 / KV004: the arguments against the parameters.
    {"one argument too many", OBJECT, in_method("\tСервер.Открытая(1, 2, 3);"), {{"KV003", 2, 9}}},
    {"a required argument missing", OBJECT, in_method("\tСервер.Открытая();"), {{"KV004", 2, 9}}},
    {"a skipped argument counts", OBJECT, in_method("\tСервер.Открытая(, 2);"), {}},
    {"a local method", OBJECT, in_method("\tЛокальная(1);") + "\nПроцедура Локальная()\nКонецПроцедуры\n",
     {{"KV003", 2, 2}}},
    {"a method declared twice", OBJECT,
     "#Если Сервер Тогда\nПроцедура Д(А) Экспорт\nКонецПроцедуры\n#Иначе\nПроцедура Д() Экспорт\nКонецПроцедуры\n"
     "#КонецЕсли\n\n" + in_method("\tД(1, 2);"),
     {}},
    {"a callback's string", OBJECT,
     in_method("\tО = Новый ОписаниеОповещения(\"Локальная\", ЭтотОбъект, 1, 2);") +
         "\nПроцедура Локальная(Р, П) Экспорт\nКонецПроцедуры\n",
     {}},
    // KV005: client code calling a module not on the client.
    {"client method of a form", FORM, "&НаКлиенте\n" + in_method("\tСервер.Открытая(1);", "Процедура ПриОткрытии(Отказ)"),
     {{"KV005", 3, 9}}},
    {"a module callable from the client", FORM,
     "&НаКлиенте\n" + in_method("\tСервераВызов.Получить();", "Процедура ПриОткрытии(Отказ)"), {}},
    {"client and server", FORM, "&НаКлиентеНаСервере\n" + in_method("\tСервер.Открытая(1);", "Процедура ПриОткрытии(Отказ)"), {}},
    {"inside #Если", FORM,
     "&НаКлиенте\n" + in_method("#Если ТолстыйКлиентОбычноеПриложение Тогда\n\tСервер.Открытая(1);\n#КонецЕсли",
                                "Процедура ПриОткрытии(Отказ)"),
     {}},
    // KV006: server code calling a module of the client only.
    {"object module", OBJECT, in_method("\tКлиент.Показать();"), {{"KV006", 2, 9}}},
    {"server method of a form", FORM, "&НаСервере\n" + in_method("\tКлиент.Показать();", "Процедура ПриОткрытии(Отказ)"),
     {{"KV006", 3, 9}}},
    {"#If in English", OBJECT, in_method("#If Client Then\n\tКлиент.Показать();\n#EndIf"), {}},
    // KV007: a collection's member that the export lacks.
    {"missing catalog", OBJECT, in_method("\tС = Справочники.Нет.ПустаяСсылка();"), {{"KV007", 2, 6}}},
    {"missing catalog in English", OBJECT, in_method("\tС = Catalogs.Нет.EmptyRef();"), {{"KV007", 2, 6}}},
    {"catalog that exists", OBJECT, in_method("\tС = Справочники.Товары.ПустаяСсылка();"), {}},
    {"a manager's method", OBJECT, in_method("\tС = Справочники.ТипВсеСсылки();"), {}},
    {"metadata collection after a dot", OBJECT, in_method("\tС = Объект.Документы.Строки.Количество();"), {}},
    // KV008: a method no one calls.
    {"unused method", OBJECT, in_method("") + "\nПроцедура Забытая()\nКонецПроцедуры\n", {{"KV008", 5, 11}}},
    {"an event handler", OBJECT, "Процедура ОбработкаПроверкиЗаполнения(Отказ, Реквизиты)\nКонецПроцедуры\n", {}},
    {"named in a string", OBJECT,
     in_method("\tПодключитьОбработчикОжидания(\"Позже\", 1, Истина);") + "\nПроцедура Позже()\nКонецПроцедуры\n", {}},
    {"a form's handler in Form.xml", FORM, "&НаКлиенте\nПроцедура ПриОткрытии(Отказ)\nКонецПроцедуры\n", {}},
    {"a form's method named in another module's string", FORM,
     "&НаКлиенте\nПроцедура Подключаемый_Команда(Команда)\nКонецПроцедуры\n", {}},
};

TEST(Checks, RulesOnSmallExports) {
  for (const Case& c : CASES) {
    // A new export for each case keeps the files of one case from affecting the next.
    Export e;
    write(e.root, c.path, c.text);
    // Форма names ПриОткрытии as its handler, so the cases with that method need no Экспорт to
    // avoid KV008. Its attribute Список matches no common module, unlike the attribute Клиент of
    // Вторая.
    write(e.root, "DataProcessors/Обработка/Forms/Форма/Ext/Form.xml", form_xml("Список", "ПриОткрытии"));
    write(e.root, "DataProcessors/Обработка/Forms/Вторая/Ext/Form.xml", form_xml("Клиент", "ПриОткрытии"));
    // Replaces the base module with one holding the method's name in a string. The last case needs
    // it: Подключаемый_Команда has no caller and no entry in the form's XML, and only this string
    // in another module keeps KV008 away.
    write(e.root, "CommonModules/СервераВызов/Ext/Module.bsl",
          "Функция Получить() Экспорт\n\tД = \"Подключаемый_Команда\";\nКонецФункции\n");
    std::vector<Place> got;
    for (const Finding& f : e.check()) {
      // Paths must use forward slashes on every platform, otherwise the comparison with c.path
      // below would fail on Windows.
      EXPECT_EQ(f.path.find('\\'), std::string::npos);
      // A finding in another file fails the case at once, with its message, instead of being
      // dropped: it would mean that the base export or one of the added files is no longer free of
      // findings.
      if (f.path == c.path) got.emplace_back(f.rule, f.line, f.col);
      else ADD_FAILURE() << c.name << ": a finding elsewhere: " << f.path << ":" << f.line << " " << f.message;
    }
    // Whole vectors are compared, so a missing finding, an extra one or a changed order fails the
    // case.
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Checks, MessagesAndTheRuleFilter) {
  Export e;
  write(e.root, OBJECT,
        in_method("\tСервер.Нет();\n\tСервер.Скрытая();\n\tСервер.Открытая(1, 2, 3);\n\tСервер.Открытая();\n"
                  "\tКлиент.Показать();\n\tА = Документы.Заказ.Пустая();") +
            "\nПроцедура Забытая()\nКонецПроцедуры\n");
  std::vector<std::string> messages;
  for (const Finding& f : e.check()) messages.push_back(f.rule + " " + std::string(severity_name(f.severity)) + " " + f.message);
  // The limits in the KV003 and KV004 texts come from Открытая(А, Б = 1): at most 2 arguments and
  // at least 1. The texts also carry the line of the declaration, so moving a method changes the
  // findings of its callers.
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "KV001 error Метод «Нет» не найден в общем модуле «Сервер»",
                "KV002 error Метод «Скрытая» общего модуля «Сервер» не экспортный: вызвать его из другого модуля нельзя",
                "KV003 error Вызов «Открытая» передаёт параметров: 3, а метод «Открытая» модуля "
                "«CommonModules/Сервер/Ext/Module.bsl» (строка 1) принимает не больше 2",
                "KV004 error Вызов «Открытая» передаёт параметров: 0, а метод «Открытая» модуля "
                "«CommonModules/Сервер/Ext/Module.bsl» (строка 1) требует не меньше 1",
                "KV006 error Общий модуль «Клиент» доступен только на клиенте, а метод «П» выполняется на сервере",
                "KV007 error Объект «Документы.Заказ» не найден в конфигурации (в папке Documents выгрузки)",
                "KV008 warning Метод «Забытая» не экспортный, не вызывается в своём модуле, не назначен обработчиком "
                "в XML и не является обработчиком события этого вида модуля",
            }));
  std::vector<std::string> only;
  // The same export gives seven findings without a filter; naming two rules must leave just those
  // two.
  for (const Finding& f : e.check({"KV002", "KV008"})) only.push_back(f.rule);
  EXPECT_EQ(only, (std::vector<std::string>{"KV002", "KV008"}));
}

// The checks that read again only what changed since the databases their
// cache was made from. Each case builds the databases of an export, checks
// them with a cache, edits the export, builds the databases again and checks
// with the cache and the edited files: the answer must be that of checking
// everything, and the edit must change the findings of a module it did not
// touch, so that a change the cache took no notice of shows.
struct Edit {
  const char* name;
  std::vector<std::pair<std::string, std::string>> before;  // files written first
  // The paths listed here are also what the checks are told has changed, whether the file was
  // rewritten, created or removed.
  std::vector<std::pair<std::string, std::string>> after;   // then written (an empty text: removed)
  // Set when the set of metadata objects changes. Removing only a manager module leaves it false,
  // because the catalog's own XML is still there.
  bool objects = false;                                       // an object added or removed
};

// An edit may alter a finding's text alone. In "the called method moved down" two lines are put
// before Открытая, so the KV003 message in the untouched object module must change from "строка 1"
// to "строка 3"; a cache that kept the old message would fail. Other edits make a finding appear
// or vanish: once Клиент.xml allows the server, KV006 goes away, and with Б removed the call
// Открытая(1, 2) has one argument too many.
const Edit EDITS[] = {
    {"an export removed in a common module",
     {{OBJECT, in_method("\tСервер.Вызвать();")}},
     {{"CommonModules/Сервер/Ext/Module.bsl",
       "Процедура Открытая(А, Б = 1) Экспорт\nКонецПроцедуры\n\nПроцедура Скрытая()\nКонецПроцедуры\n\n"
       "Процедура Вызвать()\n\tСкрытая();\nКонецПроцедуры\n"}}},
    {"a parameter removed",
     {{OBJECT, in_method("\tСервер.Открытая(1, 2);")}},
     {{"CommonModules/Сервер/Ext/Module.bsl",
       "Процедура Открытая(А) Экспорт\nКонецПроцедуры\n\nПроцедура Скрытая()\nКонецПроцедуры\n\n"
       "Процедура Вызвать() Экспорт\n\tСкрытая();\nКонецПроцедуры\n"}}},
    {"the called method moved down",
     {{OBJECT, in_method("\tСервер.Открытая(1, 2, 3);")}},
     {{"CommonModules/Сервер/Ext/Module.bsl",
       "// с новой строки\n\nПроцедура Открытая(А, Б = 1) Экспорт\nКонецПроцедуры\n\nПроцедура Скрытая()\n"
       "КонецПроцедуры\n\nПроцедура Вызвать() Экспорт\n\tСкрытая();\nКонецПроцедуры\n"}}},
    {"a parameter added to a manager's method",
     {{OBJECT, in_method("\tСправочники.Товары.Найти(1);")},
      {"Catalogs/Товары/Ext/ManagerModule.bsl", "Функция Найти(Код) Экспорт\nКонецФункции\n"}},
     {{"Catalogs/Товары/Ext/ManagerModule.bsl", "Функция Найти(Код, Владелец) Экспорт\nКонецФункции\n"}}},
    {"an attribute added to the object",
     {{CATALOG, in_method("\tКлиент.Нет();")}},
     {{"Catalogs/Товары.xml", catalog_xml("Товары", "Клиент", "Сервер")}}},
    {"an attribute added to the form",
     {{FORM, "&НаСервере\n" + in_method("\tКлиент.Нет();", "Процедура ПриОткрытии(Отказ)")},
      {"DataProcessors/Обработка/Forms/Форма/Ext/Form.xml", form_xml("Список", "ПриОткрытии")}},
     {{"DataProcessors/Обработка/Forms/Форма/Ext/Form.xml", form_xml("Клиент", "ПриОткрытии")}}},
    {"a handler named in the form's XML",
     {{FORM, "&НаКлиенте\nПроцедура ПриОткрытии(Отказ)\nКонецПроцедуры\n"},
      {"DataProcessors/Обработка/Forms/Форма/Ext/Form.xml", form_xml("Список", "Другой")}},
     {{"DataProcessors/Обработка/Forms/Форма/Ext/Form.xml", form_xml("Список", "ПриОткрытии")}}},
    {"a form's method named in a string of another module",
     {{FORM, "&НаКлиенте\nПроцедура Подключаемый_Команда(Команда)\nКонецПроцедуры\n"}},
     {{OBJECT, in_method("\tД = \"Подключаемый_Команда\";")}}},
    {"a form's method named in a string of a module not edited",
     {{FORM, "&НаКлиенте\nПроцедура Подключаемый_Команда(Команда)\nКонецПроцедуры\n"},
      {"CommonModules/СервераВызов/Ext/Module.bsl",
       "Функция Получить() Экспорт\n\tД = \"Подключаемый_Команда\";\nКонецФункции\n"}},
     {{OBJECT, in_method("\tСервер.Нет();")}}},
    {"that string removed",
     {{FORM, "&НаКлиенте\nПроцедура Подключаемый_Команда(Команда)\nКонецПроцедуры\n"},
      {OBJECT, in_method("\tД = \"Подключаемый_Команда\";")}},
     {{OBJECT, in_method("\tД = 1;")}}},
    {"a form's method of a new name that a string names",
     {{FORM, "&НаКлиенте\nПроцедура ПриОткрытии(Отказ)\nКонецПроцедуры\n"},
      {OBJECT, in_method("\tД = \"Подключаемый_Новый\";")}},
     {{FORM, "&НаКлиенте\nПроцедура ПриОткрытии(Отказ)\nКонецПроцедуры\n\n&НаКлиенте\n"
             "Процедура Подключаемый_Новый(Команда)\nКонецПроцедуры\n\nПроцедура Забытая()\nКонецПроцедуры\n"}}},
    {"a common module's flags",
     {{OBJECT, in_method("\tКлиент.Показать();")}},
     {{"CommonModules/Клиент.xml", common_module_xml("Клиент", true, true, false)}}},
    {"a common module added",
     {{OBJECT, in_method("\tНовый.Ф();")}},
     {{"CommonModules/Новый.xml", common_module_xml("Новый", false, true, false)},
      {"CommonModules/Новый/Ext/Module.bsl", "Процедура Г() Экспорт\nКонецПроцедуры\n"}},
     true},
    {"a module removed",
     {{OBJECT, in_method("\tСправочники.Товары.Найти(1, 2);")},
      {"Catalogs/Товары/Ext/ManagerModule.bsl", "Функция Найти(Код) Экспорт\nКонецФункции\n"}},
     {{"Catalogs/Товары/Ext/ManagerModule.bsl", ""}}},
};

// Runs the checks with the cache file kept beside the databases. An empty changes says nothing
// about what was edited since the cache was made; a given one names the files to take as changed.
// With rebuild false the databases stay exactly as the caller left them, which a test needs when
// it has already compared the cache with them.
std::vector<Finding> check_with(Export& e, const std::optional<Changes>& changes, bool rebuild = true) {
  const fs::path index = e.dir.path() / "index.sqlite3", meta = e.dir.path() / "metadata.sqlite3";
  if (rebuild) {
    std::ostringstream out, err;
    fs::remove(index);
    indexer::index(e.root, index, out, err);
    metadata::build(e.root, meta, out, err);
  }
  Options o;
  o.threads = 2;
  // The text is part of the cache's identity: cache_current must be given the same one, and a
  // different one makes the cache stale.
  const Cache cache{e.dir.path() / CACHE_FILE, "проверка", changes};
  return check({index, meta, e.root}, o, &cache);
}

TEST(ChecksCache, OnlyWhatChangedIsCheckedAgainWithTheSameAnswer) {
  for (const Edit& edit : EDITS) {
    Export e;
    write(e.root, "CommonModules/СервераВызов/Ext/Module.bsl", "Функция Получить() Экспорт\nКонецФункции\n");
    for (const auto& [path, text] : edit.before) write(e.root, path, text);
    // The first run has no cache file to read, so it checks everything and writes the cache that
    // the edited run starts from.
    const std::vector<Finding> before = check_with(e, std::nullopt);
    const Sources sources{e.dir.path() / "index.sqlite3", e.dir.path() / "metadata.sqlite3", e.root};
    // An assertion, not an expectation: without a current cache the comparisons below would prove
    // nothing, so the test stops here.
    ASSERT_TRUE(cache_current(e.dir.path() / CACHE_FILE, sources, "проверка")) << edit.name;
    Changes changes;
    changes.objects = edit.objects;
    for (const auto& [path, text] : edit.after) {
      // The path goes through utf8_path because on Windows fs::path reads a narrow string in the
      // system's code page, not as UTF-8, and the names are Cyrillic.
      if (text.empty()) fs::remove(e.root / files::utf8_path(path));
      else write(e.root, path, text);
      changes.files.push_back(path);
    }
    // The databases are rebuilt from the edited files while the cache file still holds the results
    // from before the edit. This is the state that changes describes.
    const std::vector<Finding> again = check_with(e, changes);
    // The cache now holds the edited export's results: a second edit builds on it.
    EXPECT_TRUE(cache_current(e.dir.path() / CACHE_FILE, sources, "проверка")) << edit.name;
    // This must come after the cache_current test above: check() builds the databases anew, and a
    // cache does not count as current for rebuilt databases, even when the sources are the same.
    const std::vector<Finding> whole = e.check();
    EXPECT_EQ(again, whole) << edit.name;
    // Guards the test data: an edit with no effect on the findings would let a cache that ignores
    // it pass the comparison above.
    EXPECT_NE(before, whole) << edit.name << ": the edit changes no finding";
    write(e.root, OBJECT, in_method("\tСервер.Нет();"));
    // Only OBJECT is named, although the first edit changed other files too: its results must
    // already be in the cache written by the previous run. The two arguments may be evaluated in
    // either order, as each call rebuilds both databases before it checks.
    EXPECT_EQ(check_with(e, Changes{{OBJECT}, false}), e.check()) << edit.name;
  }
}

TEST(ChecksCache, AMissingOrForeignCacheGivesTheWholeAnswer) {
  Export e;
  write(e.root, OBJECT, in_method("\tСервер.Нет();\n\tСервер.Открытая(1, 2, 3);"));
  const Sources sources{e.dir.path() / "index.sqlite3", e.dir.path() / "metadata.sqlite3", e.root};
  const fs::path file = e.dir.path() / CACHE_FILE;
  check_with(e, std::nullopt);
  EXPECT_TRUE(cache_current(file, sources, "проверка"));
  // The file and the databases are the same as in the line above; the differing text alone makes
  // the cache unusable.
  EXPECT_FALSE(cache_current(file, sources, "другой формат"));
  write(e.root, CATALOG, in_method("\tСервераВызов.Нет();"));
  const std::vector<Finding> whole = e.check();
  // Two findings come from OBJECT, KV001 and KV003, and one from the new catalog module. An answer
  // that left out the unedited module would have fewer, so the comparisons below can tell a full
  // answer from a partial one.
  ASSERT_EQ(whole.size(), 3u);
  // The databases built again are not those of the cache.
  check_with(e, std::nullopt);
  EXPECT_TRUE(cache_current(file, sources, "проверка"));
  {
    // Only the index is built again, from unchanged sources. The cache is tied to the very
    // databases it was made from, not to the content of the export.
    std::ostringstream out, err;
    indexer::index(e.root, sources.index_db, out, err);
  }
  EXPECT_FALSE(cache_current(file, sources, "проверка"));
  // The two rounds cover a cache file that is gone and one whose content is not a database. The
  // first round ends with a valid cache, which the second overwrites.
  for (const char* broken : {"", "не база данных"}) {
    if (*broken) files::write_file(file, broken);
    else fs::remove(file);
    EXPECT_FALSE(cache_current(file, sources, "проверка"));
    // Told that the cache holds the databases before the edit, the checks
    // still answer in full when it cannot be read, and write it anew.
    EXPECT_EQ(check_with(e, Changes{{CATALOG}, false}, false), whole) << broken;
    EXPECT_TRUE(cache_current(file, sources, "проверка"));
  }
}

TEST(Checks, MissingDatabasesAreRefused) {
  files::TempDir dir;
  // The folder is empty, so neither database exists. The checks must refuse with a UserError
  // instead of answering that there are no findings.
  EXPECT_THROW(check({dir.path() / "index.sqlite3", dir.path() / "metadata.sqlite3", dir.path()}), korvalis::UserError);
}

TEST(Checks, ModulePlaces) {
  // The folder and object are given just for modules that belong to a named metadata object.
  // Common forms, common commands, HTTP services and the modules directly under Ext leave both
  // empty, though their kind may still be known. One path uses backslashes, which must be read
  // like slashes.
  const struct {
    const char* path;
    ModuleKind kind;
    const char* folder;
    const char* object;
  } cases[] = {
      {"Catalogs/Валюты/Ext/ObjectModule.bsl", ModuleKind::object, "Catalogs", "Валюты"},
      {"Catalogs/Валюты/Ext/ManagerModule.bsl", ModuleKind::manager, "Catalogs", "Валюты"},
      {"Catalogs/Валюты/Forms/ФормаЭлемента/Ext/Form/Module.bsl", ModuleKind::form, "Catalogs", "Валюты"},
      {"Catalogs\\Валюты\\Commands\\Открыть\\Ext\\CommandModule.bsl", ModuleKind::command, "Catalogs", "Валюты"},
      {"CommonForms/Вопрос/Ext/Form/Module.bsl", ModuleKind::form, "", ""},
      {"CommonCommands/Открыть/Ext/CommandModule.bsl", ModuleKind::command, "", ""},
      {"CommonModules/ОбщегоНазначения/Ext/Module.bsl", ModuleKind::common, "CommonModules", "ОбщегоНазначения"},
      {"InformationRegisters/Курсы/Ext/RecordSetModule.bsl", ModuleKind::record_set, "InformationRegisters", "Курсы"},
      {"Constants/Валюта/Ext/ValueManagerModule.bsl", ModuleKind::value_manager, "Constants", "Валюта"},
      {"Ext/SessionModule.bsl", ModuleKind::session, "", ""},
      {"Ext/ManagedApplicationModule.bsl", ModuleKind::managed_application, "", ""},
      {"HTTPServices/Сервис/Ext/Module.bsl", ModuleKind::other, "", ""},
  };
  for (const auto& c : cases) {
    const ModulePlace p = module_place(c.path);
    EXPECT_EQ(p.kind, c.kind) << c.path;
    EXPECT_EQ(p.folder, c.folder) << c.path;
    EXPECT_EQ(p.object, c.object) << c.path;
  }
  // Whether a name is a platform handler depends on the place of the module as well:
  // обработказагрузки counts in the manager module of a settings storage but not in that of a
  // catalog. The names are passed in lower case.
  EXPECT_TRUE(is_platform_handler(module_place("Ext/SessionModule.bsl"), "установкапараметровсеанса"));
  EXPECT_FALSE(is_platform_handler(module_place("CommonModules/М/Ext/Module.bsl"), "установкапараметровсеанса"));
  EXPECT_TRUE(is_platform_handler(module_place("SettingsStorages/Х/Ext/ManagerModule.bsl"), "обработказагрузки"));
  EXPECT_FALSE(is_platform_handler(module_place("Catalogs/Х/Ext/ManagerModule.bsl"), "обработказагрузки"));
}

// One finding of each severity, so the totals line and the levels can be told apart. The second
// path has a space and Cyrillic letters, which the SARIF test needs for its URI encoding.
const std::vector<Finding> TWO = {
    {"KV001", Severity::error, "CommonModules/М/Ext/Module.bsl", 12, 5, "Метод «Нет» не найден в общем модуле «Б»"},
    {"KV008", Severity::warning, "Общие модули/М.bsl", 3, 11, "Метод «Х» не экспортный"},
};

TEST(Report, TextAndJson) {
  EXPECT_EQ(format_text(TWO),
            "CommonModules/М/Ext/Module.bsl:12:5: error KV001 Метод «Нет» не найден в общем модуле «Б»\n"
            "Общие модули/М.bsl:3:11: warning KV008 Метод «Х» не экспортный\n"
            "Ошибок: 1, предупреждений: 1\n");
  const std::string json_text = json::dump(findings_json(TWO));
  // The cut at 150 bytes falls inside the first message, so this pins the order of the keys and
  // the compact form. Both sides are cut alike, so a Cyrillic letter split by the cut does no
  // harm.
  EXPECT_EQ(json_text.substr(0, 150),
            std::string(R"([{"rule":"KV001","severity":"error","path":"CommonModules/М/Ext/Module.bsl","line":12,)"
                        R"("col":5,"message":"Метод «Нет» не найден в общем модуле «Б»"},{)")
                .substr(0, 150));
  EXPECT_EQ(parse_findings(json_text), TWO);
  // Items that are not whole findings are skipped one by one: the first lacks fields, the second
  // is no object and the third has an unknown severity. Only a document that is not an array is
  // refused outright.
  EXPECT_EQ(parse_findings(R"([{"rule": "KV001"}, 5, {"rule": "KV002", "severity": "fatal", "path": "a",)"
                           R"( "line": 1, "col": 1, "message": ""}])"),
            std::vector<Finding>{});
  EXPECT_THROW(parse_findings("{}"), korvalis::UserError);
}

TEST(Report, Sarif) {
  const json::OrderedJson s = sarif(TWO, "/srv/выгрузка");
  EXPECT_EQ(s["version"], "2.1.0");
  ASSERT_EQ(s["runs"].size(), 1u);
  const auto& run = s["runs"][0];
  EXPECT_EQ(run["tool"]["driver"]["name"], "Korvalis");
  // The driver lists all the rules, not just those with findings. The index 7 expected for KV008
  // further down is its zero-based place in this list.
  EXPECT_EQ(run["tool"]["driver"]["rules"].size(), rules().size());
  EXPECT_EQ(run["tool"]["driver"]["rules"][0]["id"], "KV001");
  EXPECT_EQ(run["tool"]["driver"]["rules"][0]["shortDescription"]["text"], "Вызов метода, которого нет в общем модуле");
  EXPECT_EQ(run["tool"]["driver"]["rules"][7]["defaultConfiguration"]["level"], "warning");
  // Each UTF-8 byte of a Cyrillic letter is percent-encoded, so "в" becomes %D0%B2. The closing
  // slash matters: without it, relative paths would resolve against /srv/ and lose the last
  // folder.
  EXPECT_EQ(run["originalUriBaseIds"]["SRCROOT"]["uri"], "file:///srv/%D0%B2%D1%8B%D0%B3%D1%80%D1%83%D0%B7%D0%BA%D0%B0/");
  ASSERT_EQ(run["results"].size(), 2u);
  const auto& r = run["results"][1];
  EXPECT_EQ(r["ruleId"], "KV008");
  EXPECT_EQ(r["ruleIndex"], 7);
  EXPECT_EQ(r["level"], "warning");
  EXPECT_EQ(r["message"]["text"], "Метод «Х» не экспортный");
  const auto& loc = r["locations"][0]["physicalLocation"];
  // The path stays relative to SRCROOT. The space becomes %20, while the slash between folders is
  // kept as a separator.
  EXPECT_EQ(loc["artifactLocation"]["uri"], "%D0%9E%D0%B1%D1%89%D0%B8%D0%B5%20%D0%BC%D0%BE%D0%B4%D1%83%D0%BB%D0%B8/%D0%9C.bsl");
  EXPECT_EQ(loc["artifactLocation"]["uriBaseId"], "SRCROOT");
  EXPECT_EQ(loc["region"], json::OrderedJson({{"startLine", 3}, {"startColumn", 11}}));
}

}  // namespace
}  // namespace korvalis::checks
