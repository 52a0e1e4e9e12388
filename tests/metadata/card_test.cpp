// Object cards, their text form and the queries over a small built export.

#include "metadata/card.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "base/errors.h"
#include "metadata/store.h"
#include "metadata/structure.h"
#include "tests/metadata/xml_fixture.h"
#include "tests/support/fixture.h"

namespace korvalis::testing {
namespace {

using namespace korvalis::metadata;

// Numbering starts at 1 and includes n, so prefix "Р" with 74 gives Р1 to Р74. The limit checks
// further down rely on this to tell which name is the last one shown.
std::string many(std::string_view element, std::string_view prefix, int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += child_xml(element, std::string(prefix) + std::to_string(i), STRING_10);
  return s;
}

// The source goes in as raw XML, so a caller can pass one type, several types or a type set. The
// handler's procedure is named after the subscription itself, which is why the expected texts end
// in ОбщийМодуль.События.ВсеДокументы and the like.
std::string subscription(std::string_view name, std::string_view source, std::string_view event) {
  return object_xml("EventSubscription", named(name) + "<Source>" + std::string(source) + "</Source><Event>" +
                                             std::string(event) + "</Event><Handler>CommonModule.События." +
                                             std::string(name) + "</Handler>");
}

// One database is built for the whole suite and the tests query it without changing it, so they
// can run in any order. A file added to the setup shifts the counts in UsagesAndStats and may
// change the ranking lists.
class Cards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new files::TempDir();
    const fs::path src = dir_->path() / "src";
    // There is no script variant in this configuration, so the standard attributes of the cards
    // below come out with Russian names.
    write(src, "Configuration.xml", "<MetaDataObject/>");
    // The sizes are chosen to pass both display limits of the card text: ИНН plus 74 makes 75
    // attributes against 60 shown, and the section has 40 against 30 shown. With a code length but
    // no description length, the standard attributes include Код and leave out Наименование.
    write(src, "Catalogs/Контрагенты.xml",
          object_xml("Catalog", named("Контрагенты", "Контрагенты") + "<CodeLength>9</CodeLength>",
                     child_xml("Attribute", "ИНН", STRING_10) + many("Attribute", "Р", 74) +
                         "<TabularSection><Properties>" + named("Контакты") + "</Properties><ChildObjects>" +
                         many("Attribute", "К", 40) + "</ChildObjects></TabularSection>"));
    write(src, "Catalogs/ДоговорыКонтрагентов.xml", object_xml("Catalog", named("ДоговорыКонтрагентов", "Договоры")));
    // The word Контрагенты is in the synonym alone, which puts this catalog last in the ranking.
    // The name is spelled with "е" and the synonym with "ё", so a search for "партнЁры" can reach
    // it through the synonym only.
    write(src, "Catalogs/Партнеры.xml", object_xml("Catalog", named("Партнеры", "Контрагенты-партнёры")));
    write(src, "Documents/Контрагент.xml", object_xml("Document", named("Контрагент")));
    // Сумма has no type, to show an attribute printed as a bare name. ИНН repeats an attribute
    // name of the catalog, so the usage query has two owners to find.
    write(src, "Documents/Заказ.xml",
          object_xml("Document",
                     named("Заказ", "Заказ покупателя") +
                         "<RegisterRecords><xr:Item>AccumulationRegister.Остатки</xr:Item></RegisterRecords>",
                     child_xml("Attribute", "ИНН", STRING_10) + child_xml("Attribute", "Сумма") +
                         "<TabularSection><Properties>" + named("Товары") + "</Properties><ChildObjects>" +
                         child_xml("Attribute", "Цена", "<v8:Type>xs:decimal</v8:Type>") +
                         "</ChildObjects></TabularSection>"));
    write(src, "Enums/Статусы.xml",
          object_xml("Enum", named("Статусы"), child_xml("EnumValue", "Новый") + child_xml("EnumValue", "Закрыт")));
    // A type set without an object name covers the whole class, so this subscription has to turn
    // up on the cards of both documents.
    write(src, "EventSubscriptions/ВсеДокументы.xml",
          subscription("ВсеДокументы", "<v8:TypeSet>cfg:DocumentObject</v8:TypeSet>", "Posting"));
    // The two sources are of different classes: Заказ gets a second subscription from here, while
    // the document Контрагент does not.
    write(src, "EventSubscriptions/ПроверкаЗаказа.xml",
          subscription("ПроверкаЗаказа",
                       "<v8:Type>cfg:DocumentObject.Заказ</v8:Type><v8:Type>cfg:CatalogObject.Партнеры</v8:Type>",
                       "BeforeWrite"));
    // The path lives on the heap beside the directory because gtest calls the suite setup as a
    // static function, before any test object exists.
    db_ = new fs::path(dir_->path() / "metadata.sqlite3");
    std::ostringstream out, err;
    build(src, *db_, out, err);
  }
  static void TearDownTestSuite() {
    delete db_;
    delete dir_;
  }
  static files::TempDir* dir_;
  static fs::path* db_;
};
files::TempDir* Cards::dir_ = nullptr;
fs::path* Cards::db_ = nullptr;

// The order of the entries is kept, so a comparison with a list checks the ranking as well as the
// content.
std::vector<std::string> names(const json::OrderedJson& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["name"].get<std::string>());
  return out;
}

// A long term is matched by its stem: "Контрагентов" still finds Контрагент and Контрагенты.
// "Заказы" is short enough to be used whole and so misses Заказ. The characters % and _ are looked
// for literally, and a blank term gives an empty list, not the whole table.
TEST_F(Cards, FindObjectsRanking) {
  const struct Case {
    std::string term;
    int64_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      // Exact name first, then names with the stem (shorter first), then synonyms only.
      {" контрагенты ", 10, {"Контрагенты", "Контрагент", "ДоговорыКонтрагентов", "Партнеры"}},
      {"Контрагентов", 10, {"Контрагент", "Контрагенты", "ДоговорыКонтрагентов", "Партнеры"}},
      {"Контрагенты", 2, {"Контрагенты", "Контрагент"}},
      {"ПАРТН", 10, {"Партнеры"}},
      {"Договоры", 10, {"ДоговорыКонтрагентов"}},
      {"партнЁры", 10, {"Партнеры"}},
      {"Заказы", 10, {}},  // six characters are used whole
      {"100%", 10, {}},
      {"_", 10, {}},
      {"  ", 10, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(find_objects(*db_, c.term, c.limit)), c.expected) << c.term;
  const auto first = find_objects(*db_, "Статусы", 1);
  ASSERT_EQ(first.size(), 1u);
  // Comparing the dumped text pins the order of the keys, and shows that a missing synonym is an
  // empty string and not null.
  EXPECT_EQ(json::dump(first[0]), R"({"category":"Enums","kind":"Перечисление","name":"Статусы","synonym":""})");
}

TEST_F(Cards, CardJson) {
  const auto card = object_card(*db_, "Catalogs", "Контрагенты");
  ASSERT_TRUE(card);
  std::vector<std::string> keys;
  for (const auto& [k, v] : card->items()) keys.push_back(k);
  // The keys are compared as a list, not as a set, because the card keeps insertion order and this
  // order is part of its form.
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "kind", "name", "synonym", "comment", "props", "attributes",
                                            "tabular", "subscriptions", "subscription"}));
  EXPECT_EQ((*card)["attributes"].size(), 75u);
  ASSERT_EQ((*card)["tabular"].size(), 1u);
  EXPECT_EQ((*card)["tabular"][0]["attributes"].size(), 40u);
  // An attribute inside a section carries the section's name as its owner.
  EXPECT_EQ((*card)["tabular"][0]["attributes"][0]["owner"], "Контакты");
  // The two similar keys differ: "subscription" describes the object when it is itself a
  // subscription and is null otherwise, while "subscriptions" lists those that reach the object
  // and is an empty array when there are none. ПроверкаЗаказа names the catalog Партнеры, not this
  // one.
  EXPECT_TRUE((*card)["subscription"].is_null());
  EXPECT_TRUE((*card)["subscriptions"].empty());

  // A card is looked up by exact category and name. Letter case is folded in the search, not here.
  EXPECT_FALSE(object_card(*db_, "Catalogs", "контрагенты"));
  EXPECT_FALSE(object_card(*db_, "catalogs", "Контрагенты"));

  // "*" of Documents reaches every document; subscriptions by name.
  const std::pair<std::string, std::vector<std::string>> documents[] = {
      {"Заказ", {"ВсеДокументы", "ПроверкаЗаказа"}},
      {"Контрагент", {"ВсеДокументы"}},
  };
  for (const auto& [doc, expected] : documents) {
    const auto d = object_card(*db_, "Documents", doc);
    ASSERT_TRUE(d);
    EXPECT_EQ(names((*d)["subscriptions"]), expected) << doc;
  }
  const auto own = object_card(*db_, "EventSubscriptions", "ПроверкаЗаказа");
  ASSERT_TRUE(own);
  // The event, the handler's module and the source types are translated from the export's English
  // names, and the sources stay in the order of the file.
  EXPECT_EQ(json::dump((*own)["subscription"]),
            R"({"event":"ПередЗаписью","handler":"ОбщийМодуль.События.ПроверкаЗаказа",)"
            R"("sources":["ДокументОбъект.Заказ","СправочникОбъект.Партнеры"]})");
}

TEST_F(Cards, CardText) {
  // A missing card becomes a marker text, so a wrong name shows up as a failed comparison instead
  // of a dereferenced empty optional.
  auto text_of = [&](const char* category, const char* name, size_t limit = 60) {
    const auto card = object_card(*db_, category, name);
    return card ? card_text(*card, limit) : std::string("нет карточки");
  };
  EXPECT_EQ(text_of("Documents", "Заказ"),
            "Документ.Заказ («Заказ покупателя»)\n"
            "  Стандартные реквизиты: Номер, Дата, ПометкаУдаления, Проведен\n"
            "  Реквизиты: ИНН: Строка(10); Сумма\n"
            "  ТЧ Товары: Цена: Число\n"
            "  Движения: РегистрНакопления.Остатки\n"
            "  Подписка ВсеДокументы: событие ОбработкаПроведения → ОбщийМодуль.События.ВсеДокументы\n"
            "  Подписка ПроверкаЗаказа: событие ПередЗаписью → ОбщийМодуль.События.ПроверкаЗаказа");
  EXPECT_EQ(text_of("Enums", "Статусы"), "Перечисление.Статусы\n  Значения: Новый; Закрыт");
  EXPECT_EQ(text_of("EventSubscriptions", "ВсеДокументы"),
            "ПодпискаНаСобытие.ВсеДокументы\n"
            "  Событие ОбработкаПроведения → ОбщийМодуль.События.ВсеДокументы; источники: ДокументОбъект");

  // 75 attributes: 60 shown and the rest counted; 30 of the section's 40.
  const std::string catalog = text_of("Catalogs", "Контрагенты");
  EXPECT_TRUE(catalog.starts_with("Справочник.Контрагенты\n  Стандартные реквизиты: Код, ПометкаУдаления")) << catalog;
  // ИНН takes the first of the 60 places, so the last attribute shown is Р59, and Р60 to Р74 are
  // the 15 counted as left out.
  EXPECT_NE(catalog.find("; Р59: Строка(10) … ещё 15\n"), std::string::npos) << catalog;
  EXPECT_NE(catalog.find("; К30: Строка(10)"), std::string::npos);
  EXPECT_EQ(catalog.find("К31"), std::string::npos);
  // The section is cut at К30 with no count after it, unlike the object's own attributes.
  EXPECT_TRUE(catalog.ends_with(": Строка(10)")) << catalog;
  // A limit of 120 is above 75, so Р74 is shown and the line ends right after it, without a count.
  EXPECT_NE(text_of("Catalogs", "Контрагенты", 120).find("Р74: Строка(10)\n"), std::string::npos);
}

TEST_F(Cards, UsagesAndStats) {
  // The name is matched in any letter case. The owners are collected into a set because their
  // order is not checked here.
  const auto usages = attribute_usages(*db_, "инн");
  ASSERT_EQ(usages.size(), 2u);
  std::set<std::string> objects;
  for (const auto& u : usages) objects.insert(u["object"].get<std::string>());
  EXPECT_EQ(objects, (std::set<std::string>{"Контрагенты", "Заказ"}));
  EXPECT_EQ(json::dump(attribute_usages(*db_, "Цена")),
            R"([{"category":"Documents","kind":"Документ","object":"Заказ","owner":"Товары",)"
            R"("role":"Реквизит","name":"Цена","types":"Число"}])");
  // Р1 to Р74 all begin with this letter, yet nothing is found: the query takes a whole attribute
  // name, not a part of one.
  EXPECT_EQ(attribute_usages(*db_, "Р", 30).size(), 0u);
  EXPECT_EQ(attribute_usages(*db_, "ИНН", 1).size(), 1u);

  const auto s = stats(*db_);
  // Three catalogs, two documents, one enumeration and two subscriptions make eight; the
  // configuration itself is not counted.
  EXPECT_EQ(s["objects"], 8);
  // Sections and enumeration values are rows too: 75 attributes, the section Контакты and its 40
  // attributes, then ИНН, Сумма, Товары and Цена of the order, then two values, 122 in all.
  EXPECT_EQ(s["attrs"], 75 + 1 + 40 + 4 + 2);
  EXPECT_EQ(s["subs"], 2);
  EXPECT_EQ(s["built"].get<std::string>().size(), 19u);  // 2024-05-17T14:03:07
}

TEST(CardsWithoutDatabase, EveryQueryNamesTheMissingFile) {
  files::TempDir dir;
  const fs::path missing = dir.path() / "metadata.sqlite3";
  const std::string message = "Нет базы метаданных: " + missing.string();
  // The failure recorded after the call is not an exception, so the catch does not swallow it. An
  // exception of another type leaves the lambda and fails the test.
  auto expect_not_found = [&](auto call) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const NotFound& e) {
      EXPECT_EQ(e.what(), message);
    }
  };
  expect_not_found([&] { object_card(missing, "Catalogs", "Х"); });
  expect_not_found([&] { find_objects(missing, "Х"); });
  expect_not_found([&] { attribute_usages(missing, "Х"); });
  expect_not_found([&] { stats(missing); });
  // SQLite creates a missing file when opened for writing with its usual flags, so this checks
  // that none of the four queries left an empty database behind.
  EXPECT_FALSE(fs::exists(missing));
}

TEST(Subsystems, ContentNamesTheExportFolders) {
  // The folder is not simply the class name with an "s": the plural may fall inside the name
  // (ChartsOfAccounts), add "es" or be irregular (FilterCriteria).
  const std::pair<const char*, const char*> cases[] = {
      {"Catalog", "Catalogs"},           {"CommonModule", "CommonModules"},
      {"ChartOfAccounts", "ChartsOfAccounts"}, {"ChartOfCharacteristicTypes", "ChartsOfCharacteristicTypes"},
      {"BusinessProcess", "BusinessProcesses"}, {"FilterCriterion", "FilterCriteria"},
      {"HTTPService", "HTTPServices"},   {"Subsystem", "Subsystems"},
  };
  for (const auto& [md_class, folder] : cases) EXPECT_EQ(class_folder(md_class), folder) << md_class;
}

// The subsystem tree as names, children in brackets: "А[Б[]]В[]".
std::string tree_of(const std::vector<SubsystemRecord>& level) {
  std::string out;
  // An empty level gives an empty string, which ends the recursion and leaves "[]" after a leaf.
  for (const SubsystemRecord& s : level) out += s.name + "[" + tree_of(s.children) + "]";
  return out;
}

TEST(Subsystems, LinkedFoldersHoldNoneAndTheTreeHasABudget) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src", outside = dir.path() / "outside";
  const auto subsystem = [](std::string_view name) { return object_xml("Subsystem", named(name)); };
  write(src, "Subsystems/Продажи.xml", subsystem("Продажи"));
  write(src, "Subsystems/Продажи/Subsystems/Скидки.xml", subsystem("Скидки"));
  write(src, "Subsystems/Склад.xml", subsystem("Склад"));
  write(src, "Subsystems/Цикл.xml", subsystem("Цикл"));
  write(outside, "Subsystems/Чужая.xml", subsystem("Чужая"));
  // Folders linked back up the tree (Цикл's children would be the top
  // level again, Скидки's its own level: 3^32 nodes to a walk that follows
  // them 32 deep), and one linked outside the export.
  fs::create_directories(src / "Subsystems" / "Цикл");
  fs::create_directories(src / "Subsystems" / "Склад");
  std::error_code linked;
  // The first link is a probe: it reports through an error code, so a system that refuses links
  // skips the test. The links after it use the throwing form. A relative target is resolved from
  // the folder that holds the link, so ".." here is the top Subsystems folder.
  fs::create_directory_symlink("..", src / "Subsystems" / "Цикл" / "Subsystems", linked);
  if (linked) GTEST_SKIP() << "folder links cannot be made here: " << linked.message();
  fs::create_directory_symlink("..", src / "Subsystems" / "Продажи" / "Subsystems" / "Скидки");
  fs::create_directory_symlink(outside / "Subsystems", src / "Subsystems" / "Склад" / "Subsystems");
  // Чужая is missing and Цикл and Скидки are leaves, so neither the outside link nor the loops
  // were followed.
  EXPECT_EQ(tree_of(read_subsystems(src)), "Продажи[Скидки[]]Склад[]Цикл[]");
  // The budget counts every subsystem read, depth first.
  EXPECT_EQ(tree_of(read_subsystems(src, 2)), "Продажи[Скидки[]]");
  // Продажи and Скидки use up two of the three, Склад takes the last, and Цикл is left out.
  EXPECT_EQ(tree_of(read_subsystems(src, 3)), "Продажи[Скидки[]]Склад[]");

  // The folder of the tree itself a link: no subsystem.
  files::TempDir other;
  write(other.path() / "src", "Configuration.xml", "<MetaDataObject/>");
  // The target holds real subsystems, so an empty result can come only from refusing the link.
  fs::create_directory_symlink(src / "Subsystems", other.path() / "src" / "Subsystems");
  EXPECT_EQ(tree_of(read_subsystems(other.path() / "src")), "");
}

TEST(EnglishConfiguration, StandardAttributesInTheScriptVariant) {
  struct Case {
    std::string configuration;
    std::vector<std::string> standard;
  };
  // A configuration that names no script variant gets the Russian names, the same as an explicit
  // Russian one.
  const Case cases[] = {
      {"<MetaDataObject><Configuration><Properties><ScriptVariant>English</ScriptVariant></Properties>"
       "</Configuration></MetaDataObject>",
       {"Code", "Description", "Parent", "DeletionMark", "Predefined"}},
      {"<MetaDataObject><Configuration><Properties><ScriptVariant>Russian</ScriptVariant></Properties>"
       "</Configuration></MetaDataObject>",
       {"Код", "Наименование", "Родитель", "ПометкаУдаления", "Предопределенный"}},
      {"<MetaDataObject/>", {"Код", "Наименование", "Родитель", "ПометкаУдаления", "Предопределенный"}},
  };
  for (const Case& c : cases) {
    files::TempDir dir;
    const fs::path src = dir.path() / "src", db = dir.path() / "metadata.sqlite3";
    write(src, "Configuration.xml", c.configuration);
    // Each property switches on one standard attribute: the code length gives Code, the
    // description length Description and the hierarchy Parent.
    write(src, "Catalogs/Users.xml",
          object_xml("Catalog", named("Users") + "<CodeLength>9</CodeLength><DescriptionLength>50</DescriptionLength>"
                                                 "<Hierarchical>true</Hierarchical>"));
    std::ostringstream out, err;
    build(src, db, out, err);
    const auto card = object_card(db, "Catalogs", "Users");
    ASSERT_TRUE(card);
    // The key of the list stays Russian in both variants; the variant changes the names inside it.
    EXPECT_EQ((*card)["props"]["Стандартные"].get<std::vector<std::string>>(), c.standard) << c.configuration;
  }
}

}  // namespace
}  // namespace korvalis::testing
