#include "studio/queries.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/errors.h"
#include "base/text.h"
#include "base/like.h"
#include "indexer/code_index.h"
#include "indexer/read.h"
#include "studio/settings.h"
#include "tests/studio/fixture.h"
#include "tests/support/fixture.h"

namespace korvalis::studio {
namespace {

using testing::module_path;
using testing::StudioFixture;

TEST(Matching, Labels) {
  EXPECT_EQ(cat_display("AccountingRegisters"), "Регистры бухгалтерии");
  EXPECT_EQ(cat_display("EventSubscriptions"), "Подписки на события");
  EXPECT_EQ(cat_display("Ext"), "Ext");
}

struct Entry {
  std::string path;
  int rank;
  OrderedJson line;
  std::string excerpt;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> entries(const OrderedJson& list) {
  std::vector<Entry> out;
  for (const auto& e : list) out.push_back({e["path"], e["rank"], e["line"], e["excerpt"]});
  return out;
}

void PrintTo(const Entry& e, std::ostream* os) { *os << e.path << " " << e.rank << " " << e.line << " " << e.excerpt; }

TEST(Search, RanksLinesAndExcerpts) {
  StudioFixture f;
  EXPECT_EQ(entries(search_modules(f.db, "  товар ")),
            (std::vector<Entry>{
                {module_path("Catalogs/Товары/Ext/ObjectModule.bsl"), 0, nullptr, ""},
                {module_path("Catalogs/Номенклатура/Forms/ТоварыФорма/Ext/Form/Module.bsl"), 1, 3, "// список товаров"},
                {module_path("CommonModules/Склад/Ext/Module.bsl"), 2, 3, "Процедура ЗаписатьТовары() Экспорт"},
                {module_path("Documents/Заказ/Ext/ObjectModule.bsl"), 3, 2, "// Товар   резервируется"},
            }));
  // Typed in capitals, the all-capitals text is found too.
  const auto caps = entries(search_modules(f.db, "ТОВАР"));
  ASSERT_EQ(caps.size(), 5u);
  EXPECT_NE(std::find(caps.begin(), caps.end(),
                      Entry{module_path("Documents/Продажа/Ext/ObjectModule.bsl"), 3, 2, "// ТОВАР"}),
            caps.end());
  // Wildcards of LIKE are plain characters.
  EXPECT_EQ(entries(search_modules(f.db, "50%")),
            (std::vector<Entry>{{module_path("Documents/Заказ/Ext/ObjectModule.bsl"), 3, 3, "Скидка = \"50%\";"}}));
  EXPECT_EQ(entries(search_modules(f.db, "процент_скидки")).size(), 1u);
  EXPECT_TRUE(search_modules(f.db, "   ").empty());
  // The ASCII text matches whatever the letters' case.
  EXPECT_EQ(entries(search_modules(f.db, "select REF")).size(), 1u);
}

TEST(Search, LimitAndNoDuplicates) {
  StudioFixture f;
  for (int64_t limit : {1, 2, 3, 60}) {
    const OrderedJson found = search_modules(f.db, "Процедура", limit);
    std::set<int64_t> ids;
    for (const auto& e : found) ids.insert(e["id"].get<int64_t>());
    EXPECT_EQ(ids.size(), found.size()) << limit;
    EXPECT_EQ(static_cast<int64_t>(found.size()), std::min<int64_t>(limit, 5)) << limit;
  }
}

TEST(Search, TextPassEqualsLikeOverTheVariants) {
  StudioFixture f;
  auto index = sqlite::open_read_only(f.db.index);
  for (const char* q : {"товар", "ТОВАР", "Товары", "select ref", "SELECT", "ref from", "50%", "%", "_", "процент_скидки",
                        "обработкапроведения", "ОбработкаПроведения", "\"", "\\", "ё", "\t//", "Items\";"}) {
    const sqlite::Condition c = sqlite::ci_like("source", q);
    auto st = index.prepare("SELECT id FROM modules WHERE " + c.sql);
    for (size_t i = 0; i < c.params.size(); ++i) st.bind(static_cast<int>(i + 1), c.params[i]);
    std::vector<int64_t> expected;
    while (st.step()) expected.push_back(st.integer(0));
    EXPECT_EQ(text_matches(f.db, q, 1000), expected) << q;
  }
}

// Large tables are scanned in parts at once; the joined rows keep id order.
TEST(Search, TextPassInPartsKeepsTableOrder) {
  StudioFixture f;
  for (int i = 0; i < 250; ++i) {
    std::string text = "Процедура П" + std::to_string(i) + "()\n";
    if (i % 3 == 0) text += "// Товар\n";
    if (i % 5 == 0) text += "// тОВАР\n";
    testing::write(f.src, "CommonModules/М" + std::to_string(i) + "/Ext/Module.bsl", text);
  }
  std::ostringstream out, err;
  indexer::index(f.src, f.db.index, out, err);
  auto index = sqlite::open_read_only(f.db.index);
  for (const char* q : {"товар", "ТОВАР", "тОВАР"}) {
    for (int64_t limit : {1000, 70, 1}) {
      const sqlite::Condition c = sqlite::ci_like("source", q);
      auto st = index.prepare("SELECT id FROM modules WHERE " + c.sql + " ORDER BY id LIMIT ?");
      for (size_t i = 0; i < c.params.size(); ++i) st.bind(static_cast<int>(i + 1), c.params[i]);
      st.bind(static_cast<int>(c.params.size()) + 1, limit);
      std::vector<int64_t> expected;
      while (st.step()) expected.push_back(st.integer(0));
      EXPECT_EQ(text_matches(f.db, q, limit), expected) << q << " " << limit;
    }
  }
}

TEST(Tree, AnObjectWhoseFolderNameIsNoUtf8OpensByItsListedName) {
  StudioFixture f;
  testing::write(f.src, "Catalogs/Плохое\xff" "Имя/Ext/ObjectModule.bsl", "Процедура ПриЗаписи()\nКонецПроцедуры\n");
  std::ostringstream out, err;
  indexer::index(f.src, f.db.index, out, err);
  const OrderedJson listed = tree_objects(f.db, "Catalogs", "Плохое", "");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const std::string name = listed[0]["name"];
  EXPECT_EQ(name, "Плохое\uFFFDИмя");
  const OrderedJson modules = object_modules(f.db, "Catalogs", name);
  ASSERT_EQ(modules.size(), 1u) << modules.dump();
  EXPECT_EQ(modules[0]["path"], module_path("Catalogs/Плохое\uFFFDИмя/Ext/ObjectModule.bsl"));
  const auto opened = module(f.db, std::to_string(modules[0]["id"].get<int64_t>()));
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["source"], "Процедура ПриЗаписи()\nКонецПроцедуры\n");
}

TEST(Tree, PagesFiltersAndRefusals) {
  StudioFixture f;
  auto names = [&](std::string_view cat, std::string_view q, std::string_view offset) {
    std::vector<std::string> out;
    for (const auto& e : tree_objects(f.db, cat, q, offset)) out.push_back(e["name"]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names("Catalogs", "", ""), (V{"Номенклатура", "Товары"}));
  EXPECT_EQ(names("Catalogs", " тов ", "0"), (V{"Товары"}));
  EXPECT_EQ(names("Catalogs", "", "-5"), (V{"Номенклатура", "Товары"}));
  EXPECT_EQ(names("Catalogs", "", "1"), (V{"Товары"}));
  EXPECT_EQ(names("Catalogs", "", "100001"), V{});
  EXPECT_EQ(names("Catalogs", "%", ""), V{});
  EXPECT_EQ(names(std::string(120, 'x'), "", ""), V{});
  EXPECT_EQ(tree_objects(f.db, "Documents", "", "", 2).size(), 2u);
  EXPECT_EQ(tree_objects(f.db, "Documents", "", "")[0], (OrderedJson{{"name", "Заказ"}, {"modules", 1}}));
  struct Refusal {
    std::string category, offset, message;
  };
  for (const Refusal& r : {Refusal{"", "0", "Некорректный раздел"}, Refusal{std::string(121, 'x'), "0", "Некорректный раздел"},
                           Refusal{"Catalogs", "1.5", "Не целое число: \"1.5\""}}) {
    try {
      tree_objects(f.db, r.category, "", r.offset);
      ADD_FAILURE() << r.category;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

TEST(Module, ShapeTruncationAndMisses) {
  StudioFixture f;
  const OrderedJson list = object_modules(f.db, "Catalogs", "Номенклатура");
  ASSERT_EQ(list.size(), 1u);
  const std::string id = std::to_string(list[0]["id"].get<int64_t>());
  const auto m = module(f.db, id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->dump(), OrderedJson({{"id", list[0]["id"]},
                                    {"path", module_path("Catalogs/Номенклатура/Forms/ТоварыФорма/Ext/Form/Module.bsl")},
                                    {"category", "Catalogs"},
                                    {"object_name", "Номенклатура"},
                                    {"source", "&НаКлиенте\nПроцедура ПриОткрытии(Отказ)\n\t// список товаров\nКонецПроцедуры\n"},
                                    {"lines", 4},
                                    {"truncated", false},
                                    {"symbols", {{{"name", "ПриОткрытии"}, {"kind", "Процедура"}, {"line", 2}}}}})
                           .dump());
  EXPECT_FALSE(module(f.db, "999999"));
  EXPECT_THROW(module(f.db, "abc"), UserError);

  // 700000 characters of two bytes each come back as 600000.
  testing::write(f.src, "CommonModules/Большой/Ext/Module.bsl", "Процедура Б()\n" + [] {
    std::string s;
    for (int i = 0; i < 700000; ++i) s += "я";
    return s;
  }());
  std::ostringstream out, err;
  indexer::index(f.src, f.db.index, out, err);
  const auto big = object_modules(f.db, "CommonModules", "Большой");
  const auto bm = module(f.db, std::to_string(big[0]["id"].get<int64_t>()));
  EXPECT_EQ(text::code_points((*bm)["source"].get<std::string>()), 600000u);
  EXPECT_EQ((*bm)["truncated"], true);
}

// The whole of a module past the cut: /api/module's source followed by the
// pieces of module_text from where it stopped is the module's text.
TEST(Module, TextPiecesReachTheEndPastTheCut) {
  StudioFixture f;
  std::string source = "Процедура Б()\n";
  for (int i = 0; i < 70000; ++i) source += "Стр = " + std::to_string(i) + ";\n";
  source += "КонецПроцедуры";
  testing::write(f.src, "CommonModules/Большой/Ext/Module.bsl", source);
  std::ostringstream out, err;
  indexer::index(f.src, f.db.index, out, err);
  const std::string id = std::to_string(object_modules(f.db, "CommonModules", "Большой")[0]["id"].get<int64_t>());
  const auto head = module(f.db, id);
  ASSERT_TRUE(head);
  ASSERT_EQ((*head)["truncated"], true);
  std::string whole = (*head)["source"].get<std::string>();
  OrderedJson from = MAX_SOURCE_OUTPUT;
  std::vector<OrderedJson> starts;
  while (!from.is_null()) {
    const auto piece = module_text(f.db, id, std::to_string(from.get<int64_t>()), 200000);
    ASSERT_TRUE(piece);
    EXPECT_EQ((*piece)["id"].get<int64_t>(), std::stoll(id));
    starts.push_back((*piece)["from"]);
    whole += (*piece)["text"].get<std::string>();
    from = (*piece)["next"];
  }
  ASSERT_EQ(text::code_points(source), 898918u);  // so the pieces of 200000 start at
  EXPECT_EQ(starts, (std::vector<OrderedJson>{600000, 800000}));
  EXPECT_EQ(whole, source);

  const auto past = module_text(f.db, id, "5000000", 300000);
  EXPECT_EQ(past->dump(), OrderedJson({{"id", std::stoll(id)}, {"from", 5000000}, {"text", ""}, {"next", nullptr}}).dump());
  EXPECT_EQ((*module_text(f.db, id, "-5", 4))["text"], "Проц");
  EXPECT_EQ((*module_text(f.db, id, "", 4))["from"], 0);
  EXPECT_FALSE(module_text(f.db, "999999", "0", 10));
  EXPECT_THROW(module_text(f.db, "abc", "0", 10), UserError);
  EXPECT_THROW(module_text(f.db, id, "x", 10), UserError);
}

// The cut of /api/module at its edge: a text of exactly 600000 code points
// is whole, one more is cut.
TEST(Module, CutAtTheEdge) {
  StudioFixture f;
  for (const auto& [extra, truncated] : {std::pair{0, false}, std::pair{1, true}}) {
    std::string source;
    for (size_t i = 0; i < MAX_SOURCE_OUTPUT + extra; ++i) source += i % 100 == 99 ? "\n" : "ё";
    testing::write(f.src, "CommonModules/Ровно/Ext/Module.bsl", source);
    std::ostringstream out, err;
    indexer::index(f.src, f.db.index, out, err);
    const auto m = module(f.db, std::to_string(object_modules(f.db, "CommonModules", "Ровно")[0]["id"].get<int64_t>()));
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["truncated"], truncated) << extra;
    EXPECT_EQ((*m)["source"], source.substr(0, 2 * MAX_SOURCE_OUTPUT - MAX_SOURCE_OUTPUT / 100)) << extra;
    EXPECT_EQ((*m)["lines"], 6000 + extra) << extra;
  }
}

TEST(Resolve, Variants) {
  StudioFixture f;
  const std::string sklad = module_path("CommonModules/Склад/Ext/Module.bsl");
  struct Case {
    std::string in;
    std::string path;  // empty: nothing
  };
  const Case cases[] = {
      {"CommonModules/Склад/Ext/Module.bsl", sklad},
      {"CommonModules\\Склад\\Ext\\Module.bsl", sklad},
      {" `CommonModules/Склад/Ext/Module.bsl` ", sklad},
      {"\"'Склад/Ext/Module.bsl'\"", sklad},
      {"/Склад\\Ext/Module.bsl", sklad},
      {"Module.bsl", sklad},  // the shortest path ending in it
      {"ext/module.BSL", sklad},
      {"CommonModules/Склад/Ext/Module", ""},
      {"Нет/Module.bsl", ""},
      {"%/Module.bsl", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto r = resolve_path(f.db, c.in);
    EXPECT_EQ(r ? (*r)["path"].get<std::string>() : std::string(), c.path) << c.in;
  }
}

TEST(References, DependenciesMentionsStats) {
  StudioFixture f;
  const std::string zakaz = module_path("Documents/Заказ/Ext/ObjectModule.bsl");
  const std::string prodazha = module_path("Documents/Продажа/Ext/ObjectModule.bsl");
  const std::string gone = module_path("Documents/Удалённый/Ext/ObjectModule.bsl");
  const auto ids = [&] {
    auto index = sqlite::open_read_only(f.db.index);
    return indexer::module_ids(index, {zakaz, prodazha, "", zakaz, gone});
  }();
  ASSERT_EQ(ids.size(), 2u);
  auto ref = [&](const char* kind, const char* name, const std::string& module, int line, int uses) {
    auto it = ids.find(module);
    return OrderedJson{{"kind", kind},   {"object_name", name}, {"module", module},
                       {"line", line},   {"uses", uses},
                       {"id", it == ids.end() ? OrderedJson(nullptr) : OrderedJson(it->second)}};
  };
  EXPECT_EQ(dependencies(f.db, "товары"),
            OrderedJson({ref("Справочники", "Товары", zakaz, 3, 2), ref("Справочники", "Товары", prodazha, 2, 1),
                         ref("Справочники", "Товары", gone, 9, 1)}));
  EXPECT_EQ(dependencies(f.db, "Товар").size(), 4u);
  EXPECT_EQ(dependencies(f.db, "товары", 1).size(), 1u);
  EXPECT_TRUE(dependencies(f.db, " ").empty());
  EXPECT_TRUE(dependencies(f.db, "%").empty());
  EXPECT_EQ(mentions(f.db, zakaz),
            OrderedJson({{{"kind", "Справочники"}, {"object_name", "Товары"}, {"uses", 2}, {"line", 3}},
                         {{"kind", "Перечисления"}, {"object_name", "СтатусыТоваров"}, {"uses", 1}, {"line", 5}}}));
  EXPECT_EQ(stats(f.db).dump(), R"({"modules":6,"symbols":6,"metadata":2,"refs":5})");
  EXPECT_EQ(categories(f.db)[0].dump(), R"({"key":"Documents","label":"Документы","objects":3,"modules":3})");
  EXPECT_EQ(categories(f.db).size(), 3u);

  fs::remove(f.db.dependencies);
  try {
    stats(f.db);
    FAIL();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "Нет индекса: " + f.db.dependencies.string());
  }
}

}  // namespace
}  // namespace korvalis::studio
