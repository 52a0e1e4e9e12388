// The module's outline, the object a metadata reference names, tooltips,
// callers and callees and the method reader, over a small export.

#include "explore/hierarchy.h"

#include <gtest/gtest.h>

#include <sstream>

#include "explore/outline.h"
#include "indexer/code_index.h"
#include "tests/studio/fixture.h"
#include "tests/support/fixture.h"

namespace korvalis::testing {
namespace {

using explore::ObjectWord;
using explore::object_at;
using json::OrderedJson;

// Columns count characters from 1. In the first line Справочники takes 5 to 15, Пользователи 17 to
// 28 and НайтиПоКоду starts at 30, so columns 5 and 17 give the catalog and 30 gives nothing. The
// category comes back as the export's English folder name whichever language the code uses, while
// the object's name keeps its spelling.
TEST(ObjectAt, TableOfPlaces) {
  struct Case {
    const char* line;
    // May lie past the end of the line, as 40 does for the eleven letters of Справочники; the
    // answer is then empty.
    int64_t col;
    std::optional<ObjectWord> want;
  };
  const Case cases[] = {
      // the collection word or the name; a method after them is no object
      {"Х = Справочники.Пользователи.НайтиПоКоду(К);", 5, ObjectWord{"Catalogs", "Пользователи"}},
      {"Х = Справочники.Пользователи.НайтиПоКоду(К);", 17, ObjectWord{"Catalogs", "Пользователи"}},
      {"Х = Справочники.Пользователи.НайтиПоКоду(К);", 30, std::nullopt},
      {"Х = Справочники.Пользователи.НайтиПоКоду(К);", 1, std::nullopt},
      {"Х = справочники . Пользователи;", 19, ObjectWord{"Catalogs", "Пользователи"}},
      {"Х = Catalogs.Users.Create();", 14, ObjectWord{"Catalogs", "Users"}},
      // Метаданные before the collection
      {"М = Метаданные.Документы.Заказ;", 6, ObjectWord{"Documents", "Заказ"}},
      {"М = Метаданные.Константы.ВалютаУчета;", 26, ObjectWord{"Constants", "ВалютаУчета"}},
      // kinds and type words in strings, comments and query texts
      {"Т = Тип(\"СправочникСсылка.Пользователи\");", 12, ObjectWord{"Catalogs", "Пользователи"}},
      {"// Ссылка - ДокументСсылка.Заказ - заказ", 30, ObjectWord{"Documents", "Заказ"}},
      {"\t|ИЗ Справочник.Валюты КАК В", 9, ObjectWord{"Catalogs", "Валюты"}},
      {"Т = Тип(\"CatalogRef.Users\");", 14, ObjectWord{"Catalogs", "Users"}},
      // a kind word in code is a variable's name
      {"Документ.Дата = ТекущаяДата();", 3, std::nullopt},
      {"Х = ВсеДокументы.Заказ;", 8, std::nullopt},
      {"", 1, std::nullopt},
      {"Справочники", 40, std::nullopt},
  };
  // The line and column are printed because all cases fail at this same statement.
  for (const auto& c : cases) EXPECT_EQ(object_at(c.line, c.col), c.want) << c.line << " col " << c.col;
}

// The word counts in either language and any letter case, after leading blanks, but only as the
// first word and with a blank and a declaration after it. Standing alone, glued to the next word,
// used as a method's name or put in a comment, it does not.
TEST(Outline, AsyncDeclarationLines) {
  EXPECT_TRUE(explore::async_declaration("Асинх Функция Загрузить()"));
  EXPECT_TRUE(explore::async_declaration("  асинх\tпроцедура П()"));
  EXPECT_TRUE(explore::async_declaration("ASYNC Procedure P()"));
  EXPECT_FALSE(explore::async_declaration("Функция Асинх()"));
  EXPECT_FALSE(explore::async_declaration("Асинх"));
  EXPECT_FALSE(explore::async_declaration("АсинхФункция П()"));
  EXPECT_FALSE(explore::async_declaration("// Асинх Функция П()"));
}

// 1  #Область ПрограммныйИнтерфейс
// 3  Процедура Открыть(Параметр) Экспорт ... 5 КонецПроцедуры
// 7  # Область Внутренняя
// 8  &НаКлиенте
// 9  Асинх Функция Загрузить(  ... 10 Экспорт ... 12 КонецФункции
// 13 #КонецОбласти, 15 #КонецОбласти
// 17 Функция Служебная() ... 19 КонецФункции
// 21 Процедура Открытая()  left open
constexpr const char* MODULE =
    "#Область ПрограммныйИнтерфейс\n"
    "\n"
    "Процедура Открыть(Параметр) Экспорт\n"
    "\tЗагрузить(Параметр);\n"
    "КонецПроцедуры\n"
    "\n"
    "# Область Внутренняя // пояснение\n"
    "&НаКлиенте\n"
    "Асинх Функция Загрузить(\n"
    "\tАдрес, Знач Таймаут = \")\") Экспорт\n"
    "\tВозврат Ждать Служебная();\n"
    "КонецФункции\n"
    "#КонецОбласти\n"
    "\n"
    "#КонецОбласти\n"
    "\n"
    "Функция Служебная()\n"
    "\tВозврат Загрузить(1);\n"
    "конецфункции // Служебная\n"
    "\n"
    "Процедура Открытая()\n"
    "\tСлужебная();\n";

// Загрузить is exported although its parameters span two lines and hold a ")" in a string, which
// must not close the list. Открытая is never closed, so it ends at 23, the empty line after the
// text's final newline.
TEST(Outline, RegionsAndMethodsOfAText) {
  const explore::ModuleOutline o = explore::outline_of(MODULE);
  const std::vector<explore::OutlineMethod> methods = {
      {"Открыть", "Процедура", 3, 5, true, false},
      {"Загрузить", "Функция", 9, 12, true, true},
      {"Служебная", "Функция", 17, 19, false, false},
      {"Открытая", "Процедура", 21, 23, false, false},
  };
  EXPECT_EQ(o.methods, methods);
  ASSERT_EQ(o.regions.size(), 1u);
  EXPECT_EQ(o.regions[0].name, "ПрограммныйИнтерфейс");
  EXPECT_EQ(o.regions[0].line, 1);
  EXPECT_EQ(o.regions[0].end, 15);
  // Regions hold indexes into o.methods, not copies, and only of the methods directly inside them.
  // Method 1 is therefore listed in the inner region alone, and the methods outside any region are
  // in top.
  EXPECT_EQ(o.regions[0].methods, std::vector<size_t>{0});
  ASSERT_EQ(o.regions[0].regions.size(), 1u);
  const auto& inner = o.regions[0].regions[0];
  EXPECT_EQ(inner.name, "Внутренняя");
  EXPECT_EQ(inner.line, 7);
  EXPECT_EQ(inner.end, 13);
  EXPECT_EQ(inner.methods, std::vector<size_t>{1});
  EXPECT_EQ(o.top, (std::vector<size_t>{2, 3}));
  // The async method's first line takes its directive.
  EXPECT_EQ(explore::first_line_of(MODULE, o.methods[1]), 8);
  EXPECT_EQ(explore::method_holding(o, 11)->name, "Загрузить");
  EXPECT_EQ(explore::method_holding(o, 6), nullptr);
  EXPECT_TRUE(explore::outline_of("").methods.empty());
}

// The tests share one index and must only read it. Unlike a copied export, the sources are the
// fixture's own with a few files added, so a new test should not assume these are the only
// modules.
class Hierarchy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fx_ = new StudioFixture();
    // The same text the outline test parses, so the line map above MODULE also gives the line
    // numbers used in the tests below.
    write(fx_->src, "CommonModules/Общий/Ext/Module.bsl", MODULE);
    write(fx_->src, "CommonModules/Общий.xml", "<MetaDataObject/>");
    // The descriptor holds no properties, so a tooltip can show only the kind and the name.
    write(fx_->src, "Catalogs/Валюты.xml", "<MetaDataObject/>");
    write(fx_->src, "Documents/Заказ/Ext/ObjectModule.bsl",
          "// Проводит заказ.\n"
          "Процедура Провести() Экспорт\n"
          "\tОбщий.Открыть(1);\n"
          "\tВ = Справочники.Валюты.НайтиПоКоду(\"643\");\n"
          "\tОбщий.Открыть(2);\n"
          "КонецПроцедуры\n"
          "\n"
          "Процедура Второй()\n"
          "\tПровести();\n"
          "КонецПроцедуры\n"
          "Общий.Открыть(3);\n");
    std::ostringstream out, err;
    // Must come after all the writes, because the tests query the index built here.
    indexer::index(fx_->src, fx_->db.index, out, err);
  }
  static void TearDownTestSuite() { delete fx_; }
  static int64_t id(const char* slashed) {
    return std::stoll(rows(fx_->db.index, "SELECT id FROM modules WHERE path = '" + module_path(slashed) + "'").at(0).at(0));
  }
  static StudioFixture* fx_;
};
StudioFixture* Hierarchy::fx_ = nullptr;

TEST_F(Hierarchy, OutlineJson) {
  const auto o = explore::outline(fx_->db, id("CommonModules/Общий/Ext/Module.bsl"));
  ASSERT_TRUE(o);
  // In the JSON the methods are nested objects instead of indexes, and line is that of the
  // declaration, 9, not of the directive above it.
  EXPECT_EQ((*o)["regions"][0]["regions"][0]["methods"][0].dump(),
            R"({"name":"Загрузить","kind":"Функция","line":9,"end":12,"export":true,"async":true})");
  EXPECT_EQ((*o)["methods"].size(), 2u);
  EXPECT_EQ((*o)["methods"][0].dump(),
            R"({"name":"Служебная","kind":"Функция","line":17,"end":19,"export":false,"async":false})");
  // An id with no module gives an empty optional, not an empty outline.
  EXPECT_FALSE(explore::outline(fx_->db, 99999));
}

TEST_F(Hierarchy, HoverOfACallAndOfAnObject) {
  const int64_t order = id("Documents/Заказ/Ext/ObjectModule.bsl"), common = id("CommonModules/Общий/Ext/Module.bsl");
  EXPECT_EQ(explore::hover(fx_->db, order, 9, 3).dump(),
            OrderedJson({{"kind", "method"}, {"module_id", order}, {"path", module_path("Documents/Заказ/Ext/ObjectModule.bsl")},
                         {"name", "Провести"}, {"line", 2}, {"text", "// Проводит заказ.\nПроцедура Провести() Экспорт"}})
                .dump());
  // A method of the same module without a comment above it.
  EXPECT_EQ(explore::hover(fx_->db, common, 11, 17)["text"], "Функция Служебная()");
  // No metadata: the kind and the name as the export spells them.
  EXPECT_EQ(explore::hover(fx_->db, order, 4, 20).dump(),
            R"({"kind":"object","category":"Catalogs","name":"Валюты","text":"Справочник.Валюты"})");
  // Column 2 is the variable В. A tooltip with nothing to show is an empty object, while a
  // definition not found is an empty array, as column 28 on НайтиПоКоду shows below.
  EXPECT_EQ(explore::hover(fx_->db, order, 4, 2).dump(), "{}");
  EXPECT_EQ(explore::definition_or_object(fx_->db, order, 4, 8).dump(),
            R"({"object":{"category":"Catalogs","name":"Валюты"}})");
  EXPECT_EQ(explore::definition_or_object(fx_->db, order, 4, 28).dump(), "[]");
}

TEST_F(Hierarchy, CalleesAndCallers) {
  const int64_t order = id("Documents/Заказ/Ext/ObjectModule.bsl"), common = id("CommonModules/Общий/Ext/Module.bsl");
  const std::string common_path = module_path("CommonModules/Общий/Ext/Module.bsl");
  const std::string order_path = module_path("Documents/Заказ/Ext/ObjectModule.bsl");
  const auto out = explore::callees(fx_->db, order, 4);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["method"].dump(), OrderedJson({{"module_id", order}, {"path", order_path}, {"name", "Провести"},
                                                  {"line", 2}, {"end", 6}}).dump());
  ASSERT_EQ((*out)["items"].size(), 2u);
  EXPECT_EQ((*out)["items"][1].dump(),
            OrderedJson({{"line", 5}, {"col", 8}, {"name", "Открыть"},
                         {"target", {{"module_id", common}, {"path", common_path}, {"name", "Открыть"}, {"line", 3},
                                     {"export", true}}}}).dump());
  EXPECT_FALSE(explore::callees(fx_->db, order, 7));

  const auto in = explore::callers(fx_->db, common, 3);
  ASSERT_TRUE(in);
  // The total counts calls, not callers: two from Провести and one from the module's statements.
  // Второй reaches Открыть only through Провести and is not listed, since callers are direct ones.
  EXPECT_EQ((*in)["total"], 3);
  const auto& callers = (*in)["callers"];
  ASSERT_EQ(callers.size(), 2u) << callers;
  EXPECT_EQ(callers[0]["name"], "Провести");
  EXPECT_EQ(callers[0]["line"], 2);
  EXPECT_EQ(callers[0]["calls"].size(), 2u);
  // Column 8 is where Открыть starts after the tab, Общий and the dot; the text is shown without
  // its leading tab.
  EXPECT_EQ(callers[0]["calls"][1].dump(), R"({"line":5,"col":8,"text":"Общий.Открыть(2);"})");
  EXPECT_EQ(callers[1]["name"], "");  // the module's own statements
  EXPECT_TRUE(callers[1]["line"].is_null());
}

TEST_F(Hierarchy, ReadMethodAndModulesNamed) {
  const int64_t common = id("CommonModules/Общий/Ext/Module.bsl");
  const auto m = explore::read_method(fx_->db, common, "загрузить");
  ASSERT_TRUE(m);
  // The method reader starts at the directive, so this is 8 where the outline gives 9. The name
  // was matched regardless of letter case.
  EXPECT_EQ((*m)["line"], 8);
  EXPECT_EQ((*m)["end"], 12);
  EXPECT_EQ((*m)["async"], true);
  EXPECT_EQ((*m)["text"],
            "&НаКлиенте\nАсинх Функция Загрузить(\n\tАдрес, Знач Таймаут = \")\") Экспорт\n\tВозврат Ждать Служебная();\nКонецФункции");
  EXPECT_EQ((*m)["truncated"], false);
  EXPECT_FALSE(explore::read_method(fx_->db, common, "Нет"));

  const std::vector<int64_t> just_common = {common};
  // A module can be named by its path with either slash, by kind and object name, or by the bare
  // object name; the last two ignore letter case.
  EXPECT_EQ(explore::modules_named(fx_->db, "CommonModules/Общий/Ext/Module.bsl"), just_common);
  EXPECT_EQ(explore::modules_named(fx_->db, "CommonModules\\Общий\\Ext\\Module.bsl"), just_common);
  EXPECT_EQ(explore::modules_named(fx_->db, "ОбщийМодуль.общий"), just_common);
  EXPECT_EQ(explore::modules_named(fx_->db, "общий"), just_common);
  EXPECT_EQ(explore::modules_named(fx_->db, "Документ.Заказ"), std::vector<int64_t>{id("Documents/Заказ/Ext/ObjectModule.bsl")});
  EXPECT_TRUE(explore::modules_named(fx_->db, "Справочник.Нет").empty());
  // An unknown kind gives nothing, even though the bare name Общий would have matched.
  EXPECT_TRUE(explore::modules_named(fx_->db, "Нечто.Общий").empty());
}

}  // namespace
}  // namespace korvalis::testing
