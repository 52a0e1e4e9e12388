/*
 * Checks how configuration extensions are parsed and indexed, from short strings up to a whole
 * demo export. The first tests hand texts straight to the parsers: interception annotations, the
 * comparison of a wrapper with its base method, XML properties. The later ones construct a
 * DemoIndex, which builds one index with the extensions and one without, and then query its tables
 * by SQL. Expected rows follow the demo export's contents, so a change there can shift the ids,
 * line numbers and counts here.
 */
#include "indexer/extensions.h"

#include <gtest/gtest.h>

#include <sstream>

#include "indexer/code_index.h"
#include "indexer/navigation.h"
#include "tests/support/fixture.h"

namespace korvalis::indexer {
namespace {

using testing::native_path;
using testing::rows;
using testing::Rows;

// The annotations that intercept, in both languages and any case, with the
// column of the string that F12 goes from.
TEST(Extensions, InterceptionAnnotations) {
  // The first and last methods carry &НаСервере and &НаКлиенте, which intercept nothing: the first
  // is listed for its &Перед alone, and Своя has to be absent from the result. &Вместо shares its
  // line with &НаКлиенте, so an annotation need not stand alone on its line.
  const std::string text =
      "&НаСервере\n"
      "&Перед(\"ПередЗаписью\")\n"
      "Процедура Р_ПередЗаписью(Отказ)\nКонецПроцедуры\n"
      "&AFTER( \"Записать\" )\n"
      "Procedure Р_Записать()\nEndProcedure\n"
      "&Вместо(\"Ф\") &НаКлиенте\n"
      "Функция Р_Ф()\nКонецФункции\n"
      "&ChangeAndValidate(\"Г\")\n"
      "Функция Р_Г()\nКонецФункции\n"
      "&НаКлиенте\nПроцедура Своя()\nКонецПроцедуры\n";
  const bsl::Module module = bsl::read(text);
  // Each site gives the method's line, then the annotation's line and column. Columns start at 1,
  // point at the opening quote and count characters, not UTF-8 bytes: in &Перед(" the ampersand is
  // 1, the word 2 to 6, the bracket 7 and the quote 8. The blank after the bracket of &AFTER moves
  // its quote to 9.
  const std::vector<InterceptionSite> expected = {
      {"Р_ПередЗаписью", 3, "before", "Перед", "ПередЗаписью", 2, 8},
      {"Р_Записать", 6, "after", "AFTER", "Записать", 5, 9},
      {"Р_Ф", 9, "around", "Вместо", "Ф", 8, 9},
      {"Р_Г", 12, "change_and_validate", "ChangeAndValidate", "Г", 11, 20},
  };
  EXPECT_EQ(interceptions_in(module), expected);
  // The label comes from the stored kind, so it is the Russian name even where the module spells
  // the annotation in English.
  EXPECT_EQ(interception_label("change_and_validate"), "ИзменениеИКонтроль");
}

// What &ИзменениеИКонтроль compares: the inserted lines out, the deleted
// ones in, blanks and the method's own name ignored.
TEST(Extensions, WrapperComparedWithItsBase) {
  const std::string base = "Функция Ф(А)\n\tБ = А;\n\tВозврат Б;\nКонецФункции\n";
  struct Case {
    const char* wrapper;
    bool same;
  };
  // In the first three cases, undoing the marked blocks gives the base back. In the second,
  // Возврат Б is restored from the deletion and Возврат 0 dropped with the insertion. The fourth
  // changes a line outside any block and the fifth adds a parameter, so both must differ.
  const Case cases[] = {
      {"Функция Р_Ф(А)\n#Вставка\n\tА = А + 1;\n#КонецВставки\n  Б  =  А;\n\tВозврат Б;\nКонецФункции\n", true},
      {"Функция Р_Ф(А)\n\tБ = А;\n\t#Удаление\n\tВозврат Б;\n\t#КонецУдаления\n\t#Вставка\n\tВозврат 0;\n"
       "\t#КонецВставки\nКонецФункции\n",
       true},
      {"Function Р_Ф(А)\n#Insert\nА = 1;\n#EndInsert\n#Delete\nБ = А;\n#EndDelete\nВозврат Б;\nКонецФункции\n", true},
      {"Функция Р_Ф(А)\n\tБ = А * 2;\n\tВозврат Б;\nКонецФункции\n", false},
      {"Функция Р_Ф(А, В)\n\tБ = А;\n\tВозврат Б;\nКонецФункции\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(comparable_text(base, false) == comparable_text(c.wrapper, true), c.same) << c.wrapper;
  // The comparable text starts at the parameter list, which is why Function against Функция and
  // Р_Ф against Ф make no difference. The closing keyword stays in, as does everything between
  // except blanks and line breaks.
  EXPECT_EQ(comparable_text(base, false), "(А)Б=А;ВозвратБ;КонецФункции");
  EXPECT_EQ(change_blocks(cases[1].wrapper),
            (std::vector<ChangeBlock>{{"delete", 3, 5}, {"insert", 6, 8}}));
  EXPECT_EQ(change_blocks("Процедура П()\n#Вставка\nА();\nКонецПроцедуры\n"),
            (std::vector<ChangeBlock>{{"insert", 2, 4}}));
}

// The two readers treat unsuitable input differently: read_extension_properties throws when there
// is no configuration to read, while is_adopted answers false, even for text that is not XML.
TEST(Extensions, PropertiesAndBelonging) {
  const std::string configuration =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MetaDataObject xmlns=\"http://v8.1c.ru/8.3/MDClasses\" "
      "xmlns:v8=\"http://v8.1c.ru/8.1/data/core\"><Configuration><Properties><ObjectBelonging>Adopted</ObjectBelonging>"
      "<Name>Р</Name><Synonym><v8:item><v8:lang>ru</v8:lang><v8:content>Расширение</v8:content></v8:item></Synonym>"
      "<ConfigurationExtensionPurpose>Patch</ConfigurationExtensionPurpose><NamePrefix>Р_</NamePrefix>"
      "<Version>1.2</Version></Properties></Configuration></MetaDataObject>";
  EXPECT_EQ(read_extension_properties(configuration), (ExtensionProperties{"Р", "Расширение", "Patch", "Р_", "1.2"}));
  EXPECT_THROW(read_extension_properties("<MetaDataObject/>"), std::exception);
  EXPECT_TRUE(is_adopted(configuration));
  // Belonging is read from an object of another kind as well, and without the namespaces that the
  // configuration above declares.
  EXPECT_TRUE(is_adopted("<MetaDataObject><Catalog><Properties><ObjectBelonging>Adopted</ObjectBelonging>"
                         "</Properties></Catalog></MetaDataObject>"));
  // An object without ObjectBelonging counts as the extension's own.
  EXPECT_FALSE(is_adopted("<MetaDataObject><Catalog><Properties><Name>А</Name></Properties></Catalog></MetaDataObject>"));
  EXPECT_FALSE(is_adopted("не XML"));
}

// Every table of the index but the extensions' own, as text, for the
// modules of the configuration.
Rows configuration_rows(const fs::path& db) {
  Rows all;
  // Modules of extensions get ids above the configuration's 16, so the bound leaves them out. The
  // queries on metadata, common_modules and platform_calls have no such bound: a row that an
  // extension added there would make the comparison fail.
  for (const char* sql :
       {"SELECT id, path, category, object_name, size_bytes, lines, source FROM modules WHERE id <= 16 ORDER BY id",
        "SELECT * FROM symbols WHERE module_id <= 16 ORDER BY module_id, line",
        "SELECT * FROM metadata ORDER BY path", "SELECT * FROM calls WHERE module_id <= 16",
        "SELECT * FROM methods WHERE module_id <= 16", "SELECT * FROM common_modules ORDER BY module_id",
        "SELECT * FROM call_kinds WHERE module_id <= 16", "SELECT * FROM platform_calls ORDER BY path, line"}) {
    Rows r = rows(db, sql);
    // The query itself goes in as a row ahead of its results, so a mismatch shows which table it
    // belongs to and rows cannot pass for those of the neighbouring query.
    all.push_back({sql});
    all.insert(all.end(), r.begin(), r.end());
  }
  return all;
}

// Both indexes are built in the constructor, from the same export. The directory has to stay the
// first member: db and bare are initialised from its path, and members are initialised in order of
// declaration. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
// constructor.
struct DemoIndex {
  files::TempDir dir;
  fs::path db = dir.path() / "index.sqlite3";
  fs::path bare = dir.path() / "bare.sqlite3";
  DemoIndex() {
    std::ostringstream out, err;
    index(testing::demo_export(), db, out, err, true, nullptr, testing::demo_extensions());
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(out.str().find("Расширений: 3 | их модулей: 5 | перехватов: 6\n"), std::string::npos) << out.str();
    index(testing::demo_export(), bare, out, err, true, nullptr);
  }
};

TEST(Extensions, DemoExtensionsIndexed) {
  DemoIndex demo;
  // Guards the bound of 16 written into configuration_rows. If the demo export gains or loses a
  // module, both places have to change together.
  ASSERT_EQ(rows(demo.bare, "SELECT MAX(id) FROM modules"), (Rows{{"16"}}));
  // The configuration's rows are those of a build without extensions.
  EXPECT_EQ(configuration_rows(demo.db), configuration_rows(demo.bare));
  EXPECT_EQ(rows(demo.db, "SELECT * FROM extensions ORDER BY id"),
            (Rows{{"1", "Адаптация", "Адаптация", "Адаптация под заказчика", "Customization", "Ад_", "2.1"},
                  {"2", "Дополнения", "Дополнения", "Заметки", "AddOn", "Доп_", "0.9"},
                  {"3", "Исправления", "Исправления", "Исправления ошибок", "Patch", "Испр_", "1.0.0.1"}}));
  // The last column is 1 for an adopted object and 0 for the extension's own. Objects are listed
  // whether or not they bring a module: the language of extension 3 has none among the modules
  // below.
  EXPECT_EQ(rows(demo.db, "SELECT * FROM extension_objects ORDER BY extension_id, category, object_name"),
            (Rows{{"1", "Catalogs", "Контрагенты", "1"},
                  {"1", "CommonModules", "ОбщегоНазначенияСервер", "1"},
                  {"2", "Catalogs", "Доп_Заметки", "0"},
                  {"2", "CommonModules", "Доп_Заметки", "0"},
                  {"3", "Catalogs", "Контрагенты", "1"},
                  {"3", "Languages", "Русский", "1"}}));
  // The left join keeps modules that have no base, and COALESCE turns their missing path into an
  // empty string. An adopted object's module pairs with the one at the same path without the
  // Extensions and extension name folders.
  const std::string base_of =
      "SELECT m.path, x.extension_id, x.category, x.object_name, x.adopted, COALESCE(b.path, '') FROM extension_modules x "
      "JOIN modules m ON m.id = x.module_id LEFT JOIN modules b ON b.id = x.base_module ORDER BY m.id";
  EXPECT_EQ(rows(demo.db, base_of),
            (Rows{{native_path({"Extensions", "Адаптация", "Catalogs", "Контрагенты", "Forms", "ФормаЭлемента", "Ext",
                                "Form", "Module.bsl"}),
                   "1", "Catalogs", "Контрагенты", "1",
                   native_path({"Catalogs", "Контрагенты", "Forms", "ФормаЭлемента", "Ext", "Form", "Module.bsl"})},
                  {native_path({"Extensions", "Адаптация", "CommonModules", "ОбщегоНазначенияСервер", "Ext", "Module.bsl"}),
                   "1", "CommonModules", "ОбщегоНазначенияСервер", "1",
                   native_path({"CommonModules", "ОбщегоНазначенияСервер", "Ext", "Module.bsl"})},
                  {native_path({"Extensions", "Дополнения", "Catalogs", "Доп_Заметки", "Ext", "ObjectModule.bsl"}), "2",
                   "Catalogs", "Доп_Заметки", "0", ""},
                  {native_path({"Extensions", "Дополнения", "CommonModules", "Доп_Заметки", "Ext", "Module.bsl"}), "2",
                   "CommonModules", "Доп_Заметки", "0", ""},
                  {native_path({"Extensions", "Исправления", "Catalogs", "Контрагенты", "Ext", "ObjectModule.bsl"}), "3",
                   "Catalogs", "Контрагенты", "1", native_path({"Catalogs", "Контрагенты", "Ext", "ObjectModule.bsl"})}}));
  // Every interception linked to its base method by name; the one of a
  // method the base has not, to nothing.
  EXPECT_EQ(rows(demo.db,
                 "SELECT i.name, i.kind, i.annotation, i.target, i.annotation_line, i.annotation_col, "
                 "COALESCE(d.name, '') FROM interceptions i LEFT JOIN methods d ON d.module_id = i.base_module AND "
                 "d.line = i.base_line ORDER BY i.module_id, i.line"),
            (Rows{{"Ад_ИННПриИзменении", "around", "Around", "ИННПриИзменении", "2", "9", "ИННПриИзменении"},
                  {"Ад_СообщитьПользователю", "after", "After", "СообщитьПользователю", "1", "8", "СообщитьПользователю"},
                  {"Ад_ЗначениеРеквизитаОбъекта", "change_and_validate", "ChangeAndValidate", "ЗначениеРеквизитаОбъекта",
                   "8", "20", "ЗначениеРеквизитаОбъекта"},
                  {"Испр_ПередЗаписью", "before", "Перед", "ПередЗаписью", "3", "8", "ПередЗаписью"},
                  {"Испр_ПроверитьИНН", "change_and_validate", "ИзменениеИКонтроль", "ПроверитьИНН", "12", "21",
                   "ПроверитьИНН"},
                  {"Испр_ЗаписатьИсторию", "around", "Вместо", "ЗаписатьИсторию", "51", "9", ""}}));
  // An extension's call reaches the base's method.
  EXPECT_EQ(rows(demo.db,
                 "SELECT d.name FROM calls c JOIN extension_modules x ON x.module_id = c.module_id "
                 "JOIN methods d ON d.module_id = c.target_module AND d.line = c.target_line WHERE x.extension_id = 2"),
            (Rows{{"СообщитьПользователю"}}));
}

TEST(Extensions, DemoFindings) {
  DemoIndex demo;
  sqlite::Db db = sqlite::open_read_only(demo.db);
  const std::vector<Finding> expected = {
      {"KV201", "warning",
       native_path({"Extensions", "Адаптация", "CommonModules", "ОбщегоНазначенияСервер", "Ext", "Module.bsl"}), 9, 1,
       "Метод «ЗначениеРеквизитаОбъекта» основной конфигурации изменился: текст метода «Ад_ЗначениеРеквизитаОбъекта» "
       "расширения «Адаптация» (&ИзменениеИКонтроль) без вставок и удалений с ним больше не совпадает"},
      {"KV202", "error", native_path({"Extensions", "Исправления", "Catalogs", "Контрагенты", "Ext", "ObjectModule.bsl"}),
       51, 9,
       "Расширение «Исправления» перехватывает (&Вместо) метод «ЗаписатьИсторию», которого нет в модуле основной "
       "конфигурации"},
  };
  // Equality of the whole list also demands silence on the other four interceptions, among them
  // Испр_ПроверитьИНН, which is a change_and_validate too.
  EXPECT_EQ(interception_findings(db), expected);
}

}  // namespace
}  // namespace korvalis::indexer
