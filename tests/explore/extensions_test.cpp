// The installed extensions over the demo export: the list, the cards'
// adopters, the usages, F12, the outline and the tooltip of an intercepted
// method, the wrapper beside its base and the findings.

#include "explore/extensions.h"

#include <gtest/gtest.h>

#include <sstream>

#include "explore/hierarchy.h"
#include "explore/navigation.h"
#include "explore/outline.h"
#include "explore/tools.h"
#include "indexer/code_index.h"
#include "studio/queries.h"
#include "tests/studio/fixture.h"
#include "tests/support/fixture.h"

namespace korvalis::testing {
namespace {

using json::OrderedJson;

// One index is built for the whole suite, because copying and indexing the demo export for each
// test would repeat the same work. The tests share it, so they must only read it: a write in one
// would change the ids, counts and lines the others expect.
class ExtensionsView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fx_ = new StudioFixture();
    // The fixture's own sources go first, so that the index holds just the demo export and its
    // extensions. Leftover modules could add hits to the totals and path lists compared below.
    fs::remove_all(fx_->src);
    fs::copy(demo_export(), fx_->src, fs::copy_options::recursive);
    std::ostringstream out, err;
    indexer::index(fx_->src, fx_->db.index, out, err, true, nullptr, demo_extensions());
  }
  static void TearDownTestSuite() { delete fx_; }
  // Ids are assigned while indexing, so tests look them up by path. The path must match the stored
  // one exactly; with no row, at(0) throws and the test fails there instead of going on with a
  // wrong id.
  static int64_t id(const char* slashed) {
    return std::stoll(rows(fx_->db.index, "SELECT id FROM modules WHERE path = '" + module_path(slashed) + "'").at(0).at(0));
  }
  // It is a static pointer since SetUpTestSuite is static and runs before any test object exists;
  // TearDownTestSuite frees it after the last test.
  static StudioFixture* fx_;
};
StudioFixture* ExtensionsView::fx_ = nullptr;

// The base module and the extension's module for the same catalog differ only in the
// Extensions/Исправления prefix. Both are written with forward slashes and must go through id() or
// module_path() before being compared with an answer.
constexpr const char* OBJECT_MODULE = "Catalogs/Контрагенты/Ext/ObjectModule.bsl";
constexpr const char* PATCH_MODULE = "Extensions/Исправления/Catalogs/Контрагенты/Ext/ObjectModule.bsl";

TEST_F(ExtensionsView, UsagesListTheInterceptionsFirst) {
  // ПередЗаписью of the catalog's object module: line 18.
  const auto u = explore::usages(fx_->db, id(OBJECT_MODULE), 18, 0, 100);
  ASSERT_TRUE(u);
  EXPECT_EQ((*u)["total"], 1);
  EXPECT_EQ((*u)["modules"], 1);
  EXPECT_EQ((*u)["items"].dump(),
            OrderedJson::array({{{"module_id", id(PATCH_MODULE)},
                                 {"path", module_path(PATCH_MODULE)},
                                 {"line", 4},
                                 {"col", 1},
                                 {"text", "Расширение Исправления: Перед"},
                                 {"kind", "interception"}}})
                .dump());
  // СообщитьПользователю: the interception, then the calls, the add-on's among them.
  const int64_t common = id("CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl");
  const auto all = explore::usages(fx_->db, common, 11, 0, 100);
  ASSERT_TRUE(all);
  const auto& items = (*all)["items"];
  // Stops before items[0] is read from a short list, and makes sure at least two calls follow the
  // interception, so the loop below has something to check.
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0]["kind"], "interception");
  EXPECT_EQ(items[0]["text"], "Расширение Адаптация: После");
  for (size_t i = 1; i < items.size(); ++i) EXPECT_EQ(items[i]["kind"], "call") << i;
  bool add_on = false;
  for (const auto& item : items)
    add_on = add_on || item["path"] == module_path("Extensions/Дополнения/Catalogs/Доп_Заметки/Ext/ObjectModule.bsl");
  EXPECT_TRUE(add_on) << items.dump();
  // Interceptions count in the total together with the calls, and the 100 asked for was enough to
  // return them all.
  EXPECT_EQ((*all)["total"], static_cast<int64_t>(items.size()));
  // The MCP tool says the same.
  const OrderedJson tool = explore::run_tool(fx_->db, "find_usages",
                                             json::Json{{"path", module_path(OBJECT_MODULE)}, {"name", "ПередЗаписью"}},
                                             explore::mcp_tools());
  EXPECT_EQ(tool["items"][0]["text"], "Расширение Исправления: Перед");
}

// Columns count characters from 1, not UTF-8 bytes. In &Перед("ПередЗаписью") the opening quote is
// column 8, the twelve letters take 9 to 20 and the closing quote is 21, so both quotes belong to
// the link while the parentheses at 7 and 22 do not.
TEST_F(ExtensionsView, F12OnTheAnnotationsStringGoesToTheBaseMethod) {
  const int64_t patch = id(PATCH_MODULE);
  // &Перед("ПередЗаписью") on line 3: the string spans columns 8..21.
  for (int64_t col : {8, 14, 21}) {
    const OrderedJson d = explore::definition(fx_->db, patch, 3, col);
    ASSERT_EQ(d.size(), 1u) << col;
    EXPECT_EQ(d[0]["path"], module_path(OBJECT_MODULE));
    EXPECT_EQ(d[0]["name"], "ПередЗаписью");
    EXPECT_EQ(d[0]["line"], 18);
  }
  for (int64_t col : {1, 7, 22}) EXPECT_EQ(explore::definition(fx_->db, patch, 3, col).dump(), "[]") << col;
  // The interception of a method the base lacks leads nowhere.
  EXPECT_EQ(explore::definition(fx_->db, patch, 51, 12).dump(), "[]");
}

TEST_F(ExtensionsView, OutlineAndTooltipNoteTheInterception) {
  const auto o = explore::outline(fx_->db, id(OBJECT_MODULE));
  ASSERT_TRUE(o);
  std::vector<std::string> noted;
  // Methods inside a region are listed only in that region's node, so the walk must recurse. It is
  // a std::function because a lambda held in auto cannot call itself by name. Each node's own
  // methods come before its regions, and the expected order below depends on that.
  std::function<void(const OrderedJson&)> walk = [&](const OrderedJson& node) {
    for (const auto& m : node["methods"])
      if (m.contains("intercepted")) noted.push_back(m["name"].get<std::string>() + " " + m["intercepted"].get<std::string>());
    for (const auto& r : node["regions"]) walk(r);
  };
  walk(*o);
  EXPECT_EQ(noted, (std::vector<std::string>{"ПередЗаписью перехвачен в расширении Исправления: Перед",
                                             "ПроверитьИНН перехвачен в расширении Исправления: ИзменениеИКонтроль"}));
  // The tooltip of the declaration, and of the annotation's string.
  for (const auto& [module, line, col] : {std::tuple(id(OBJECT_MODULE), 18, 12), std::tuple(id(PATCH_MODULE), 3, 10)}) {
    const OrderedJson h = explore::hover(fx_->db, module, line, col);
    EXPECT_EQ(h["name"], "ПередЗаписью");
    EXPECT_EQ(h["intercepted"], "перехвачен в расширении Исправления: Перед");
    // The note is given twice: as a field of its own and as the last line of the tooltip text.
    EXPECT_TRUE(h["text"].get<std::string>().ends_with("\nперехвачен в расширении Исправления: Перед")) << h.dump();
  }
  // A method nobody intercepts keeps its tooltip as it was: none on its declaration.
  EXPECT_EQ(explore::hover(fx_->db, id(OBJECT_MODULE), 39, 12).dump(), "{}");
}

TEST_F(ExtensionsView, WrapperBesideItsBase) {
  const auto v = explore::wrapper_view(fx_->db, id(PATCH_MODULE), 13);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["base"]["name"], "ПроверитьИНН");
  EXPECT_EQ((*v)["base"]["line"], 62);
  EXPECT_TRUE((*v)["base"]["text"].get<std::string>().starts_with("Функция ПроверитьИНН(ПроверяемыйИНН)\n"));
  EXPECT_TRUE((*v)["wrapper"]["text"].get<std::string>().starts_with("Функция Испр_ПроверитьИНН(ПроверяемыйИНН)\n"));
  EXPECT_EQ((*v)["wrapper"]["blocks"].dump(),
            R"([{"kind":"insert","from":3,"to":5},{"kind":"delete","from":7,"to":11},{"kind":"insert","from":12,"to":16}])");
  // This is no plain comparison of the two texts: they already differ in the method's name, and
  // the wrapper has inserted lines, yet the answer is true.
  EXPECT_EQ((*v)["same"], true);
  const auto changed =
      explore::wrapper_view(fx_->db, id("Extensions/Адаптация/CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl"), 9);
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["same"], false);
  // Not a wrapper: &Перед.
  EXPECT_FALSE(explore::wrapper_view(fx_->db, id(PATCH_MODULE), 4));
  // The findings cover all the installed extensions at once, so a new interception in the demo
  // extensions can change this count.
  const OrderedJson findings = explore::extension_findings(fx_->db);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0]["rule"], "KV201");
  EXPECT_EQ(findings[1]["rule"], "KV202");
}

TEST_F(ExtensionsView, ListAndAdopters) {
  const OrderedJson list = explore::extensions_list(fx_->db);
  ASSERT_EQ(list.size(), 3u);
  // The name Исправления and the purpose label Исправление differ only in the last letter; mixing
  // them up gives a failure that is hard to spot.
  EXPECT_EQ(list[2]["name"], "Исправления");
  EXPECT_EQ(list[2]["purpose_label"], "Исправление");
  EXPECT_EQ(list[2]["name_prefix"], "Испр_");
  EXPECT_EQ(list[2]["objects"].dump(),
            OrderedJson::array({{{"category", "Catalogs"},
                                 {"kind", "Справочник"},
                                 {"name", "Контрагенты"},
                                 {"adopted", true},
                                 {"modules", {{{"id", id(PATCH_MODULE)}, {"path", module_path(PATCH_MODULE)}}}}},
                                {{"category", "Languages"},
                                 {"kind", "Languages"},  // no kind of its own in the cards' table
                                 {"name", "Русский"},
                                 {"adopted", true},
                                 {"modules", OrderedJson::array()}}})
                .dump());
  EXPECT_EQ(list[0]["purpose_label"], "Адаптация");
  EXPECT_EQ(list[1]["purpose_label"], "Дополнение");
  // Ids 1 and 3 are the first and third entries of the list; the second extension does not adopt
  // this catalog and is left out.
  EXPECT_EQ(explore::adopting_extensions(fx_->db, "Catalogs", "Контрагенты").dump(),
            R"([{"id":1,"name":"Адаптация","purpose_label":"Адаптация"},{"id":3,"name":"Исправления","purpose_label":"Исправление"}])");
  EXPECT_EQ(explore::adopting_extensions(fx_->db, "Catalogs", "Номенклатура").dump(), "[]");
  EXPECT_EQ(explore::run_tool(fx_->db, "list_extensions", json::Json::object(), explore::mcp_tools()).dump(),
            list.dump());
}

// The search's scope: both by default, or one side.
TEST_F(ExtensionsView, SearchScopes) {
  // Sorting makes the comparisons independent of the order in which the search ranks its hits.
  auto paths = [](const std::string& answer) {
    std::vector<std::string> out;
    for (const auto& h : OrderedJson::parse(answer)) out.push_back(h["path"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  // These must stay in sorted order, since paths() sorts what they are compared with.
  const std::vector<std::string> extensions = {
      module_path("Extensions/Дополнения/Catalogs/Доп_Заметки/Ext/ObjectModule.bsl"),
      module_path("Extensions/Исправления/Catalogs/Контрагенты/Ext/ObjectModule.bsl")};
  for (const char* word : {"", "1"}) {
    SCOPED_TRACE(word);
    const std::vector<std::string> both = paths(studio::search_page(fx_->db, "ПередЗаписью", "0", word, "", 60, ""));
    std::vector<std::string> base;
    for (const auto& p : both)
      if (!p.starts_with("Extensions")) base.push_back(p);
    // Exactly the two extension modules were dropped. Filtering keeps the sorted order, so base
    // can be compared directly with the configuration scope's answer.
    ASSERT_EQ(base.size() + 2, both.size());
    ASSERT_GE(base.size(), 3u);
    EXPECT_EQ(paths(studio::search_page(fx_->db, "ПередЗаписью", "0", word, "", 60, "both")), both);
    EXPECT_EQ(paths(studio::search_page(fx_->db, "ПередЗаписью", "0", word, "", 60, "configuration")), base);
    EXPECT_EQ(paths(studio::search_page(fx_->db, "ПередЗаписью", "0", word, "", 60, "extensions")), extensions);
  }
  // A text only the extensions hold.
  EXPECT_EQ(paths(studio::search_page(fx_->db, "ПродолжитьВызов", "0", "", "", 60, "configuration")),
            std::vector<std::string>{});
  // ПродолжитьВызов is 1C's call from an &Вместо method to the one it replaces, so it belongs to
  // extension code.
  EXPECT_EQ(paths(studio::search_page(fx_->db, "ПродолжитьВызов", "0", "", "", 60, "extensions")).size(), 2u);
}

}  // namespace
}  // namespace korvalis::testing
