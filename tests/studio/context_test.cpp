#include "studio/context.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/sqlite.h"
#include "base/text.h"
#include "indexer/code_index.h"
#include "metadata/store.h"
#include "studio/queries.h"
#include "tests/support/fixture.h"

namespace korvalis::studio {
namespace {

using testing::write;
namespace fs = std::filesystem;

TEST(Terms, LongestFirstWithoutStopWordsAndRepeats) {
  struct Case {
    const char* question;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {"Где проверяется ИНН контрагента?", {"проверяется", "контрагента"}},
      {"Документ ЗаказПокупателя: проверка остатков", {"ЗаказПокупателя", "остатков"}},  // stop words in any case
      {"Товары ТОВАРЫ товары склад", {"Товары", "склад"}},                             // first of equal folds kept
      {"что где как и на", {}},
      {"ОбработкаПроведения_2 Order Ёлки ёжик", {"ОбработкаПроведения_2", "Order", "Ёлки", "ёжик"}},
      {"аааа1 бббб2 вввв3 гггг4 дддд5 ееее6 жжжж7 зззз8 ииии9", {"аааа1", "бббб2", "вввв3", "гггг4", "дддд5",
                                                              "ееее6", "жжжж7", "зззз8"}},
      {"ИНН.КПП-ОГРН Контрагенты", {"Контрагенты", "ОГРН"}},
  };
  for (const auto& c : cases) EXPECT_EQ(terms(c.question), c.terms) << c.question;
}

// An installation whose index holds a few modules with known lines.
struct Fixture {
  files::TempDir dir;
  StudioSettings settings;
  std::map<std::string, int64_t> id;  // object name -> module id

  Fixture() {
    const fs::path src = dir.path() / "src";
    settings.data_dir = dir.path() / "data";
    write(src, "Configuration.xml", "<x/>");
    // A long module: the term on line 100 only.
    std::string long_text;
    for (int i = 1; i <= 200; ++i) long_text += (i == 100 ? "\tостатки = склад.остатки();" : "// строка " + std::to_string(i)) + "\n";
    write(src, "CommonModules/Длинный/Ext/Module.bsl", long_text);
    write(src, "CommonModules/Склад/Ext/Module.bsl", "Функция Остатки() Экспорт\nКонецФункции\n");
    write(src, "Catalogs/ОстаткиТоваров/Ext/ObjectModule.bsl", "Процедура Расчет()\nКонецПроцедуры\n");
    write(src, "Documents/Заказ/Ext/ObjectModule.bsl", "// ничего о нём\n");
    std::ostringstream out, err;
    indexer::index(src, settings.index_db(), out, err);
    auto db = sqlite::open_read_only(settings.index_db());
    auto q = db.prepare("SELECT object_name, id FROM modules");
    while (q.step()) id[q.text(0)] = q.integer(1);
  }
};

std::vector<std::string> reasons(const Context& c) {
  std::vector<std::string> out;
  for (const auto& s : c.sources) out.push_back(s["reason"].get<std::string>());
  return out;
}

TEST(BuildContext, ScoresChooseAndOrderTheModules) {
  Fixture f;
  const Context c = build_context(f.settings, "склад остатки", json::Json::array());
  // "остатки" (longer, position 0, bonus 8) and "склад" (position 1, bonus 7):
  //   Склад           procedure Остатки 40+8, object name 70+7            = 125
  //   ОстаткиТоваров  object name 70+8                                     = 78
  //   Длинный         text "остатки" 8, text "склад" 8 (as typed only)     = 16
  // The text pass ignores case for Latin letters only: "Остатки" in Склад's
  // text is not a text match.
  ASSERT_EQ(c.sources.size(), 3u);
  EXPECT_EQ(c.sources[0]["id"], f.id["Склад"]);
  EXPECT_EQ(c.sources[1]["id"], f.id["ОстаткиТоваров"]);
  EXPECT_EQ(c.sources[2]["id"], f.id["Длинный"]);
  EXPECT_EQ(reasons(c), (std::vector<std::string>{"Совпадение процедуры: остатки", "Совпадение имени: остатки",
                                                  "Упоминание в коде: остатки"}));
  // The window around line 100: lines 88..121, numbered right-aligned in 5.
  const std::string& block = c.blocks[2];
  EXPECT_TRUE(block.starts_with("ПУТЬ: " + c.sources[2]["path"].get<std::string>() +
                                "\nОТРЫВКИ С НОМЕРАМИ СТРОК (могут быть неполными):\n   88 | // строка 88\n"))
      << block;
  EXPECT_NE(block.find("\n  100 | \tостатки = склад.остатки();\n"), std::string::npos);
  EXPECT_TRUE(block.ends_with("\n  121 | // строка 121")) << block;
}

TEST(BuildContext, MarkedModulesWithoutSearch) {
  Fixture f;
  // Text ids and whole numbers count; others are dropped; only the first 8 elements are looked at.
  json::Json ids = {std::to_string(f.id["Заказ"]), f.id["Длинный"], "x", -3, 1.5, true, "", "0",
                    f.id["Склад"]};
  const Context c = build_context(f.settings, "кто", ids, false);
  ASSERT_EQ(c.sources.size(), 2u);
  EXPECT_EQ(reasons(c), (std::vector<std::string>{"Выбран пользователем", "Выбран пользователем"}));
  // Equal scores: ascending ids.
  EXPECT_LT(c.sources[0]["id"].get<int64_t>(), c.sources[1]["id"].get<int64_t>());
  // A marked module without a term: its first 55 lines (the first line noted, 22 lines, and the 55).
  for (const auto& block : c.blocks) {
    if (block.find("Длинный") == std::string::npos) continue;
    EXPECT_NE(block.find("\n   55 | // строка 55"), std::string::npos);
    EXPECT_EQ(block.find("\n   56 | "), std::string::npos);
  }
  EXPECT_TRUE(build_context(f.settings, "склад", json::Json::array(), false).blocks.empty());
  EXPECT_TRUE(build_context(f.settings, "склад", "not a list", false).blocks.empty());
}

TEST(BuildContext, BudgetStopsBelowNineHundredCharacters) {
  files::TempDir dir;
  StudioSettings settings;
  settings.data_dir = dir.path() / "data";
  const fs::path src = dir.path() / "src";
  write(src, "Configuration.xml", "<x/>");
  std::string big;
  for (int i = 1; i <= 34; ++i) big += "// Склад " + std::string(400, 'x') + "\n";  // every line noted
  for (int k = 0; k < 6; ++k) write(src, "CommonModules/Склад" + std::to_string(k) + "/Ext/Module.bsl", big);
  std::ostringstream out, err;
  indexer::index(src, settings.index_db(), out, err);
  const Context c = build_context(settings, "склад", json::Json::array());
  // 4 blocks of 8500 characters use the budget of 34000; the rest are left out.
  ASSERT_EQ(c.blocks.size(), 4u);
  EXPECT_EQ(c.sources.size(), 4u);
  for (const auto& b : c.blocks) {
    const std::string head = b.substr(0, b.find(":\n") + 2);
    EXPECT_EQ(text::code_points(b) - text::code_points(head), 8500u);
  }
}

TEST(MetadataContext, CardsOfTheSourcesAndOfNamedObjects) {
  files::TempDir dir;
  StudioSettings settings;
  settings.data_dir = dir.path() / "data";
  EXPECT_EQ(metadata_context(settings, "Контрагенты", {}), "");  // no metadata
  std::ostringstream out, err;
  indexer::index(testing::demo_export(), settings.index_db(), out, err);
  ASSERT_EQ(metadata::main({"--source", testing::demo_export().string(), "--out", settings.meta_db().string()}), 0);

  const std::string named = metadata_context(settings, "Где ИНН Контрагенты", {});
  EXPECT_TRUE(named.starts_with("Справочник.Контрагенты")) << named;
  // A common module's own object gives no card; the object of a catalog's module does.
  auto db = sqlite::open_read_only(settings.index_db());
  auto q = db.prepare("SELECT id, category FROM modules WHERE category IN ('CommonModules', 'Documents') ORDER BY category");
  std::vector<int64_t> ids;
  while (q.step()) ids.push_back(q.integer(0));
  const std::string by_sources = metadata_context(settings, "", ids);
  EXPECT_NE(by_sources.find("Документ.ЗаказПокупателя"), std::string::npos) << by_sources;
  EXPECT_FALSE(by_sources.starts_with("ОбщийМодуль.")) << by_sources;
  EXPECT_EQ(by_sources.find("\nОбщийМодуль."), std::string::npos) << by_sources;
  EXPECT_LE(text::code_points(by_sources), 6000u + 5);
}

}  // namespace
}  // namespace korvalis::studio
