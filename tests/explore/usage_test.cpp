// Where objects and attributes are used, the query checks and what a query
// names at a place, over the demo export with a module of planted faults,
// indexed into all three databases.

#include "explore/usage.h"

#include <gtest/gtest.h>

#include <sstream>

#include "dependencies/reference_map.h"
#include "checks/check.h"
#include "checks/query_rules.h"
#include "explore/tools.h"
#include "indexer/code_index.h"
#include "indexer/read.h"
#include "metadata/store.h"
#include "tests/studio/fixture.h"
#include "tests/support/fixture.h"

namespace korvalis::testing {
namespace {

using json::Json;
using json::OrderedJson;

// A module of planted faults: a table renamed (Контрагентыы), a field of the
// object renamed (ИННН), one of a tabular section (Количествоо); beside
// them fields the checks must take: a standard field, a tabular section, a
// section's line number, a field of a virtual table, a field of the
// unknown table.
constexpr const char* PLANTED =
    "Функция Запросы() Экспорт\n"
    "\tВозврат \"ВЫБРАТЬ К.ИНН, К.ИННН, К.Код, К.КонтактныеЛица, Т.Количествоо, Т.НомерСтроки, Ц.ЧтоУгодно\n"
    "\t|ИЗ Справочник.Контрагенты КАК К, Документ.ЗаказПокупателя.Товары КАК Т,\n"
    "\t|РегистрСведений.ЦеныНоменклатуры.СрезПоследних КАК Ц, Справочник.Контрагентыы КАК Х\n"
    "\t|ГДЕ Х.Что = 1\";\n"
    "КонецФункции\n";

// An object module and a form module: the attribute through ЭтотОбъект and
// Объект, bare, and where it is no attribute (a parameter, a Перем, after a
// dot, a call, a string, a comment).
constexpr const char* CONTRACT_OBJECT =
    "Процедура ПередЗаписью(Отказ)\n"
    "\tЭтотОбъект.НомерДоговора = СокрЛП(НомерДоговора); // НомерДоговора\n"
    "КонецПроцедуры\n"
    "Процедура Заполнить(НомерДоговора)\n"
    "\tСообщить(НомерДоговора);\n"
    "КонецПроцедуры\n"
    "Процедура Другая()\n"
    "\tПерем А, НомерДоговора;\n"
    "\tНомерДоговора = 1;\n"
    "КонецПроцедуры\n"
    "Процедура Третья()\n"
    "\tХ = Справочники.ДоговорыКонтрагентов.НомерДоговора + \"НомерДоговора\";\n"
    "\tНомерДоговора();\n"
    "КонецПроцедуры\n";
constexpr const char* CONTRACT_FORM =
    "&НаКлиенте\n"
    "Процедура П()\n"
    "\tОбъект.НомерДоговора = ЭтаФорма.Объект.НомерДоговора + НомерДоговора;\n"
    "КонецПроцедуры\n";

// GoogleTest runs SetUpTestSuite once before the first test and TearDownTestSuite once after the
// last, so all tests share one export and one set of databases. A test that changed either would
// change what later tests see.
class Usage : public ::testing::Test {
 protected:
  // The order matters: copy the demo export, lay the planted modules over it, then run the three
  // builders. fs::copy without an overwrite option fails on a file that already exists, so
  // planting first could break the copy; planting after the builders would leave the faults out of
  // the databases.
  static void SetUpTestSuite() {
    dir_ = new files::TempDir();
    const fs::path src = dir_->path() / "src";
    fs::copy(demo_export(), src, fs::copy_options::recursive);
    write(src, "CommonModules/Проверки/Ext/Module.bsl", PLANTED);
    write(src, "Catalogs/ДоговорыКонтрагентов/Ext/ObjectModule.bsl", CONTRACT_OBJECT);
    write(src, "Catalogs/ДоговорыКонтрагентов/Forms/ФормаЭлемента/Ext/Form/Module.bsl", CONTRACT_FORM);
    db_ = new explore::Databases(explore::databases_in(dir_->path() / "data"));
    fs::create_directories(dir_->path() / "data");
    std::ostringstream out, err;
    // All three builders read the same src, so a module, its queries and the attributes they name
    // can be matched across the databases. The usage answers below depend on that.
    indexer::index(src, db_->index, out, err);
    dependencies::build(src, db_->dependencies, out);
    metadata::build(src, db_->metadata, out, err);
  }
  // The fixture's statics are raw pointers, so nothing else frees them.
  static void TearDownTestSuite() {
    delete db_;
    delete dir_;
  }
  // Takes a path with slashes and turns it into the index's own form through module_path. A module
  // that is not in the index gives -1 instead of an exception.
  static int64_t module_id_of(std::string_view slashed) {
    auto index = sqlite::open_read_only(db_->index);
    auto found = indexer::module_by_path(index, module_path(slashed));
    return found ? found->id : -1;
  }
  // The items as "source how module:line[:col]".
  static std::vector<std::string> places(const OrderedJson& answer) {
    std::vector<std::string> out;
    for (const auto& i : answer["items"]) {
      // A missing "how" becomes an empty string, while source, module and line must be there: get
      // throws on a null or on a value of another type.
      std::string s = i["source"].get<std::string>() + " " + i.value("how", "") + " " +
                      i["module"].get<std::string>() + ":" + std::to_string(i["line"].get<int64_t>());
      if (i.contains("col")) s += ":" + std::to_string(i["col"].get<int64_t>());
      // The expected lists below have no " x" suffix, so comparing with them also holds that
      // attribute usages come one place per item, without a "uses" count. The object usages are
      // the grouped ones.
      if (i.contains("uses")) s += " x" + std::to_string(i["uses"].get<int64_t>());
      out.push_back(s);
    }
    return out;
  }

  static files::TempDir* dir_;
  static explore::Databases* db_;
};
files::TempDir* Usage::dir_ = nullptr;
explore::Databases* Usage::db_ = nullptr;

// Two spellings of one module. The usage answers name it in the form module_path gives, the
// findings of the checks in the slashed form, so an expectation must use the one that fits its
// source.
const std::string PLANTED_PATH = module_path("CommonModules/Проверки/Ext/Module.bsl");
const std::string PLANTED_SLASHED = "CommonModules/Проверки/Ext/Module.bsl";

// Through the findings' channel, as `korvalis check` and the rebuild run it.
TEST_F(Usage, ChecksFindThePlantedFaultsOnly) {
  checks::Options options;
  // Limits the run to the two query rules. The list is compared whole, so the test also fails if
  // either rule reports anything in the rest of the demo export.
  options.rules = {"KV101", "KV102"};
  std::vector<std::string> found;
  for (const auto& f : checks::check({db_->index, db_->metadata, dir_->path() / "src"}, options))
    found.push_back(f.rule + " " + std::string(checks::severity_name(f.severity)) + " " + f.path + ":" +
                    std::to_string(f.line) + ":" + std::to_string(f.col) + " " + f.message);
  EXPECT_EQ(found,
            (std::vector<std::string>{
                "KV102 error " + PLANTED_SLASHED +
                    ":2:28 У таблицы Справочник.Контрагенты нет поля «ИННН»: это не реквизит, не табличная часть, "
                    "не измерение, не ресурс и не стандартное поле",
                "KV102 error " + PLANTED_SLASHED +
                    ":2:61 У таблицы Документ.ЗаказПокупателя.Товары нет поля «Количествоо»: это не реквизит "
                    "табличной части и не стандартное поле",
                "KV101 error " + PLANTED_SLASHED +
                    ":4:57 Запрос обращается к таблице Справочник.Контрагентыы, но в конфигурации нет такого объекта",
            }));
  EXPECT_EQ(checks::find_rule("KV101")->severity, checks::Severity::error);
  EXPECT_EQ(checks::find_rule("KV102")->severity, checks::Severity::error);
}

TEST_F(Usage, StandardFieldsPerKind) {
  struct Case {
    const char* folder;
    const char* field;
    bool tabular;
    bool standard;
  };
  // The rows pair up to show what the answer depends on: Проведен is standard for a document but
  // not for a catalog, and Дата is a document's field but not a field of its tabular section.
  // Names match in Russian or English and in any letter case, as the lower-case наименование
  // shows.
  const Case cases[] = {
      {"Catalogs", "наименование", false, true}, {"Catalogs", "Description", false, true},
      {"Catalogs", "Проведен", false, false},    {"Documents", "Проведен", false, true},
      {"Documents", "НомерСтроки", true, true},  {"Documents", "Дата", true, false},
      {"InformationRegisters", "Период", false, true}, {"InformationRegisters", "Ссылка", false, false},
      {"AccumulationRegisters", "ВидДвижения", false, true}, {"AccountingRegisters", "СубконтоДт2", false, true},
      {"Enums", "Порядок", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(checks::is_standard_field(c.folder, c.field, c.tabular), c.standard) << c.folder << " " << c.field;
}

TEST_F(Usage, ObjectUsagesJoinCodeAndQueries) {
  // The name is given in lower case on purpose: the calls below spell it Контрагенты and are held
  // against this answer, so the lookup must ignore case.
  const auto all = explore::object_usages(*db_, "Catalogs", "контрагенты", "", 0);
  EXPECT_EQ(all["kind"], "Справочники");
  const auto& totals = all["totals"];
  EXPECT_GT(totals["code"]["uses"].get<int64_t>(), 0);
  EXPECT_GT(totals["query"]["uses"].get<int64_t>(), 0);
  // Every group once, each with its module's id; the filter keeps one source.
  int64_t uses = 0;
  for (const auto& i : all["items"]) {
    uses += i["uses"].get<int64_t>();
    EXPECT_TRUE(i["id"].is_number()) << i;
  }
  EXPECT_EQ(uses, totals["code"]["uses"].get<int64_t>() + totals["query"]["uses"].get<int64_t>());
  const auto queries = explore::object_usages(*db_, "Catalogs", "Контрагенты", "query", 0);
  // In the totals "rows" counts groups and "uses" counts places, so the number of filtered items
  // is held against rows, while the sum above is held against uses.
  EXPECT_EQ(static_cast<int64_t>(queries["items"].size()), totals["query"]["rows"].get<int64_t>());
  for (const auto& i : queries["items"]) EXPECT_EQ(i["source"], "query");
  EXPECT_TRUE(queries["next"].is_null());
  // The planted module's query names the catalog once as a table.
  bool planted = false;
  for (const auto& i : queries["items"]) planted |= i["module"] == PLANTED_PATH && i["uses"] == 1;
  EXPECT_TRUE(planted) << queries;
  // Paging: one group from the second on.
  const auto page = explore::object_usages(*db_, "Catalogs", "Контрагенты", "", 1, 1);
  // An ASSERT, because the next line reads item 0 and must not run on an empty page. The last two
  // arguments are offset and limit, so the page holds the item at index 1 and "next" is 1 + 1 = 2.
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0], all["items"][1]);
  EXPECT_EQ(page["next"], 2);
  // A category without a collection word has none.
  const auto none = explore::object_usages(*db_, "CommonModules", "Проверки", "", 0);
  EXPECT_TRUE(none["kind"].is_null());
  EXPECT_EQ(none["items"], OrderedJson::array());
}

TEST_F(Usage, AttributeUsagesInQueriesAndWhereTheOwnerIsCertain) {
  const auto inn = explore::attribute_usages(*db_, "Catalogs", "Контрагенты", "ИНН", 0);
  const std::string manager = module_path("Catalogs/Контрагенты/Ext/ManagerModule.bsl");
  const std::string object = module_path("Catalogs/Контрагенты/Ext/ObjectModule.bsl");
  const std::string form = module_path("Catalogs/Контрагенты/Forms/ФормаЭлемента/Ext/Form/Module.bsl");
  // Queries come before code. The planted hit is at column 21, the field itself, not at its alias
  // in column 19, and К.ИННН at 28 is no match. The other positions are those of the demo export's
  // modules, so editing those modules means updating this list.
  EXPECT_EQ(places(inn), (std::vector<std::string>{
                             "query query " + manager + ":24:16",
                             "query query " + PLANTED_PATH + ":2:21",
                             "code own_module " + object + ":7:42",
                             "code own_module " + object + ":11:29",
                             "code own_module " + object + ":29:40",
                             "code own_module " + object + ":30:59",
                             "code own_module " + object + ":33:68",
                             "code own_module " + object + ":42:2",
                             "code form_object " + form + ":19:27",
                             "code form_object " + form + ":40:9",
                             "code form_object " + form + ":40:29",
                             "code form_object " + form + ":41:57",
                         }));
  EXPECT_EQ(inn["totals"], (OrderedJson{{"query", 2}, {"code", 10}}));
  const auto number = explore::attribute_usages(*db_, "Catalogs", "ДоговорыКонтрагентов", "НомерДоговора", 0);
  const std::string contract = module_path("Catalogs/ДоговорыКонтрагентов/Ext/ObjectModule.bsl");
  const std::string contract_form = module_path("Catalogs/ДоговорыКонтрагентов/Forms/ФормаЭлемента/Ext/Form/Module.bsl");
  // In the object module ЭтотОбъект takes columns 2 to 11 and the dot 12, so the attribute stands
  // at 13; the bare one inside СокрЛП( stands at 36. The comment on that line and all mentions in
  // the three other procedures must stay out.
  EXPECT_EQ(places(number), (std::vector<std::string>{"code this_object " + contract + ":2:13",
                                                       "code own_module " + contract + ":2:36",
                                                       "code form_object " + contract_form + ":3:9"}));
  // A tabular section: its tables and its use as a field; one of its attributes.
  const auto goods = explore::attribute_usages(*db_, "Documents", "ЗаказПокупателя", "Товары", 0);
  for (const auto& i : goods["items"])
    if (i["source"] == "query") EXPECT_EQ(i["part"], "Товары") << i;
  EXPECT_GT(goods["totals"]["query"].get<int64_t>(), 0);
  // A dotted name asks for an attribute of a tabular section. Количествоо does not exist in the
  // configuration, yet its use is found: the search goes by the name written in the query, not by
  // the metadata.
  const auto count = explore::attribute_usages(*db_, "Documents", "ЗаказПокупателя", "Товары.Количествоо", 0);
  EXPECT_EQ(places(count), (std::vector<std::string>{"query query " + PLANTED_PATH + ":2:61"}));
  // Paging.
  const auto second = explore::attribute_usages(*db_, "Catalogs", "Контрагенты", "ИНН", 2, 2);
  EXPECT_EQ(places(second), (std::vector<std::string>{"code own_module " + object + ":7:42",
                                                      "code own_module " + object + ":11:29"}));
  EXPECT_EQ(second["next"], 4);
}

TEST_F(Usage, QueryAtNamesTheTableOrTheFieldWithItsType) {
  const int64_t id = module_id_of("CommonModules/Проверки/Ext/Module.bsl");
  // On the alias, the dot and the field of К.ИНН (columns 19..23).
  for (int64_t col : {19, 20, 21, 23}) {
    const auto at = explore::query_at(*db_, id, 2, col);
    ASSERT_TRUE(at.is_object()) << col;
    EXPECT_EQ(at["what"], "field");
    EXPECT_EQ(at["category"], "Catalogs");
    EXPECT_EQ(at["name"], "Контрагенты");
    EXPECT_EQ(at["field"], "ИНН");
    EXPECT_EQ(at["col"], 19);
    EXPECT_EQ(at["end_col"], 24);
    EXPECT_EQ(at["role"], "Реквизит");
    EXPECT_EQ(at["types"], "Строка(12)");
  }
  EXPECT_TRUE(explore::query_at(*db_, id, 2, 24).is_null());
  // A table: from its type word to its part.
  const auto table = explore::query_at(*db_, id, 3, 40);
  EXPECT_EQ(table["what"], "table");
  EXPECT_EQ(table["category"], "Documents");
  EXPECT_EQ(table["part"], "Товары");
  EXPECT_EQ(table["table"], "Документ.ЗаказПокупателя.Товары");
  EXPECT_EQ(table["col"], 36);
  EXPECT_EQ(table["end_col"], 67);
  // A standard field.
  EXPECT_EQ(explore::query_at(*db_, id, 2, 36)["role"], "СтандартныйРеквизит");
  EXPECT_TRUE(explore::query_at(*db_, id, 1, 3).is_null());
}

TEST_F(Usage, McpToolsGiveTheSameAnswers) {
  const auto& tools = explore::mcp_tools();
  // The tools take the object as one string and split it into category and name. The query word
  // Справочник and the folder name Catalogs, used in the next call, lead to the same category.
  const auto object = explore::run_tool(*db_, "find_object_usages", Json::parse(R"({"object": "Справочник.Контрагенты"})"), tools);
  EXPECT_EQ(object, explore::object_usages(*db_, "Catalogs", "Контрагенты", "", 0));
  const auto attribute = explore::run_tool(
      *db_, "find_attribute_usages", Json::parse(R"({"object": "Catalogs.Контрагенты", "attribute": "ИНН", "offset": 1})"),
      tools);
  EXPECT_EQ(attribute, explore::attribute_usages(*db_, "Catalogs", "Контрагенты", "ИНН", 1));
  // A name without its kind is ambiguous to the tool. It answers with an "error" field that tells
  // the caller the expected form, and does not throw.
  EXPECT_EQ(explore::run_tool(*db_, "find_object_usages", Json::parse(R"({"object": "Контрагенты"})"), tools)["error"],
            "Укажите объект в виде Справочник.Имя (или Справочники.Имя, Catalog.Name)");
}

}  // namespace
}  // namespace korvalis::testing
