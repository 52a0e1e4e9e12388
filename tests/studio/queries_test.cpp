/*
 * Runs the studio's queries over a small indexed export and compares whole answers, so row order,
 * key order and nulls are part of what is checked. StudioFixture gives each test that uses it a
 * fresh index and reference map. A test that needs other modules writes their files and runs
 * indexer::index again before asking, because a file is unknown to the queries until it is
 * indexed. Module ids are assigned by the index, so tests look them up through a listing or a path
 * first. WholeConfiguration adds the metadata database for the configuration tree.
 */
#include "studio/queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/errors.h"
#include "base/text.h"
#include "base/like.h"
#include "indexer/code_index.h"
#include "indexer/read.h"
#include "indexer/search.h"
#include "metadata/store.h"
#include "studio/settings.h"
#include "tests/studio/fixture.h"
#include "tests/support/fixture.h"

namespace korvalis::studio {
namespace {

using testing::module_path;
using testing::StudioFixture;

// The module's answer as parsed JSON.
std::optional<OrderedJson> module_json(const Databases& db, std::string_view id,
                                       int64_t most = static_cast<int64_t>(MAX_SOURCE_OUTPUT)) {
  // The query returns ready JSON text, or nothing for an unknown id. The absence is passed on so
  // that callers can tell it from an empty module.
  const auto text = module(db, id, most);
  if (!text) return std::nullopt;
  return OrderedJson::parse(*text);
}

TEST(Matching, Labels) {
  EXPECT_EQ(cat_display("AccountingRegisters"), "Регистры бухгалтерии");
  EXPECT_EQ(cat_display("EventSubscriptions"), "Подписки на события");
  // A category without a label is shown by its own key.
  EXPECT_EQ(cat_display("Ext"), "Ext");
}

// The line is kept as JSON and not as a number because it is null for a module that matched
// without a line in its text.
struct Entry {
  std::string path;
  int rank;
  OrderedJson line;
  std::string excerpt;
  bool operator==(const Entry&) const = default;
};

// Ids, categories and line counts are left out, so an expected row can be written without knowing
// what the index assigned.
std::vector<Entry> entries(const OrderedJson& list) {
  std::vector<Entry> out;
  for (const auto& e : list) out.push_back({e["path"], e["rank"], e["line"], e["excerpt"]});
  return out;
}

// The search page's answer as parsed JSON.
OrderedJson page(const Databases& db, std::string_view query, std::string_view offset, std::string_view word,
                 std::string_view match_case, int64_t limit = 60) {
  return OrderedJson::parse(search_page(db, query, offset, word, match_case, limit));
}

// The search's text is the dump of its entries as the table of answers
// shapes them, whatever the names and lines hold.
TEST(Search, AnswerTextIsTheDumpOfItsEntries) {
  // The second hit has no category or object and its line is 0, so three nulls must appear. The
  // third holds bytes that are not UTF-8, control characters and a letter outside the basic plane,
  // where a hand-written escaper and the library's dump could part ways.
  const std::vector<indexer::SearchHit> hits = {
      {7, "Catalogs/Товары/Ext/ObjectModule.bsl", "Catalogs", "Товары", 120, 0, 12, "Запрос = Новый Запрос;"},
      {8, "Ext/\"a\\b\".bsl", std::nullopt, std::nullopt, 0, 3, 0, ""},
      {-1, "x\xFFy", "\x01\x1F\x7F", "\t\r\n\b\f", 1, 2, 5, "Σ 𝄞 \xD0"},
  };
  OrderedJson list = OrderedJson::array();
  for (const auto& h : hits) {
    OrderedJson e;
    e["id"] = h.id;
    e["path"] = h.path;
    e["category"] = h.category ? OrderedJson(*h.category) : OrderedJson(nullptr);
    e["object_name"] = h.object_name ? OrderedJson(*h.object_name) : OrderedJson(nullptr);
    e["lines"] = h.lines;
    e["rank"] = h.rank;
    // Lines count from 1, so 0 stands for no line and is written as null.
    e["line"] = h.line > 0 ? OrderedJson(h.line) : OrderedJson(nullptr);
    e["excerpt"] = h.excerpt;
    list.push_back(std::move(e));
  }
  // The answer text is built apart from the JSON objects, so the comparison is of characters: an
  // extra space or another escape would fail.
  EXPECT_EQ(search_answer(hits), json::dump(list));
  EXPECT_EQ(search_answer({}), "[]");
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Entry.
void PrintTo(const Entry& e, std::ostream* os) { *os << e.path << " " << e.rank << " " << e.line << " " << e.excerpt; }

TEST(Search, RanksLinesAndExcerpts) {
  StudioFixture f;
  // The rank tells where the term was found: 0 in the object's name, 1 in the path, 2 in a
  // declared name, 3 in the text alone. The lower rank comes first and a module is listed once, at
  // its best rank. Товары has a null line as its text does not hold the term, while the form ranks
  // by path and still shows a line of its text.
  EXPECT_EQ(entries(search_modules(f.db, "  товар ")),
            (std::vector<Entry>{
                {module_path("Catalogs/Товары/Ext/ObjectModule.bsl"), 0, nullptr, ""},
                {module_path("Catalogs/Номенклатура/Forms/ТоварыФорма/Ext/Form/Module.bsl"), 1, 3, "// список товаров"},
                {module_path("CommonModules/Склад/Ext/Module.bsl"), 2, 3, "Процедура ЗаписатьТовары() Экспорт"},
                {module_path("Documents/Заказ/Ext/ObjectModule.bsl"), 3, 2, "// Товар   резервируется"},
            }));
  // Typed in capitals, the all-capitals text is found too.
  const auto caps = entries(search_modules(f.db, "ТОВАР"));
  // The fifth module is Продажа, whose text holds the word in capitals. Typing "товар" does not
  // reach it: letters outside ASCII are matched through a few spellings derived from the query,
  // not by full folding.
  ASSERT_EQ(caps.size(), 5u);
  EXPECT_NE(std::find(caps.begin(), caps.end(),
                      Entry{module_path("Documents/Продажа/Ext/ObjectModule.bsl"), 3, 2, "// ТОВАР"}),
            caps.end());
  // Wildcards of LIKE are plain characters.
  EXPECT_EQ(entries(search_modules(f.db, "50%")),
            (std::vector<Entry>{{module_path("Documents/Заказ/Ext/ObjectModule.bsl"), 3, 3, "Скидка = \"50%\";"}}));
  // As a wildcard the underscore would stand for any character; here it has to be in the text.
  EXPECT_EQ(entries(search_modules(f.db, "процент_скидки")).size(), 1u);
  EXPECT_TRUE(search_modules(f.db, "   ").empty());
  // The ASCII text matches whatever the letters' case.
  EXPECT_EQ(entries(search_modules(f.db, "select REF")).size(), 1u);
}

TEST(Search, LimitAndNoDuplicates) {
  StudioFixture f;
  // Five of the fixture's six modules match, so the limits 1, 2 and 3 cut the list and 60 does
  // not. A module can match by a declared name and by its text at once, so the ids are gathered in
  // a set to show that none is repeated.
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
  // The terms mix letter cases with what a text scanner and LIKE may treat differently: wildcards,
  // a quote, a backslash, a tab and a single letter of two bytes.
  for (const char* q : {"товар", "ТОВАР", "Товары", "select ref", "SELECT", "ref from", "50%", "%", "_", "процент_скидки",
                        "обработкапроведения", "ОбработкаПроведения", "\"", "\\", "ё", "\t//", "Items\";"}) {
    const sqlite::Condition c = sqlite::ci_like("source", q);
    auto st = index.prepare("SELECT id FROM modules WHERE " + c.sql);
    // SQLite numbers its parameters from 1, hence the shift by one.
    for (size_t i = 0; i < c.params.size(); ++i) st.bind(static_cast<int>(i + 1), c.params[i]);
    std::vector<int64_t> expected;
    while (st.step()) expected.push_back(st.integer(0));
    // The limit of 1000 is far above the number of modules, so a difference comes from the
    // matching and not from the cut.
    EXPECT_EQ(text_matches(f.db, q, 1000), expected) << q;
  }
}

// Large tables are scanned in parts at once; the joined rows keep id order.
TEST(Search, TextPassInPartsKeepsTableOrder) {
  StudioFixture f;
  // Of the 250 modules 84 get "Товар" and 50 get "тОВАР", 17 of them both, so matches are spread
  // unevenly over the parts and some modules hold both spellings.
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
    // 1000 takes in every match, 70 falls inside the 84 modules with "Товар", and 1 keeps a single
    // row. A part that finishes early must not push its later ids ahead of the first ones.
    for (int64_t limit : {1000, 70, 1}) {
      const sqlite::Condition c = sqlite::ci_like("source", q);
      auto st = index.prepare("SELECT id FROM modules WHERE " + c.sql + " ORDER BY id LIMIT ?");
      for (size_t i = 0; i < c.params.size(); ++i) st.bind(static_cast<int>(i + 1), c.params[i]);
      // The limit is the last parameter, and its number depends on how many spellings the
      // condition bound before it.
      st.bind(static_cast<int>(c.params.size()) + 1, limit);
      std::vector<int64_t> expected;
      while (st.step()) expected.push_back(st.integer(0));
      EXPECT_EQ(text_matches(f.db, q, limit), expected) << q << " " << limit;
    }
  }
}

// The listed name differs from the folder's bytes, so the test follows the path a user takes: list
// the objects, ask for the modules by the listed name, open one by its id. If the name were
// repaired in one of these steps only, the object would be listed but could not be opened.
TEST(Tree, AnObjectWhoseFolderNameIsNoUtf8OpensByItsListedName) {
  StudioFixture f;
  testing::write(f.src, "Catalogs/Плохое\xff" "Имя/Ext/ObjectModule.bsl", "Процедура ПриЗаписи()\nКонецПроцедуры\n");
  std::ostringstream out, err;
  indexer::index(f.src, f.db.index, out, err);
  const OrderedJson listed = tree_objects(f.db, "Catalogs", "Плохое", "");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const std::string name = listed[0]["name"];
  // The single invalid byte becomes one replacement character, and the letters around it are kept.
  EXPECT_EQ(name, "Плохое\uFFFDИмя");
  const OrderedJson modules = object_modules(f.db, "Catalogs", name);
  ASSERT_EQ(modules.size(), 1u) << modules.dump();
  EXPECT_EQ(modules[0]["path"], module_path("Catalogs/Плохое\uFFFDИмя/Ext/ObjectModule.bsl"));
  const auto opened = module_json(f.db, std::to_string(modules[0]["id"].get<int64_t>()));
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["source"], "Процедура ПриЗаписи()\nКонецПроцедуры\n");
}

// The offset arrives as text, as the page sends it. An empty or negative one means the start, one
// past the end gives an empty page, and one that is not a whole number is refused.
TEST(Tree, PagesFiltersAndRefusals) {
  StudioFixture f;
  auto names = [&](std::string_view cat, std::string_view q, std::string_view offset) {
    std::vector<std::string> out;
    for (const auto& e : tree_objects(f.db, cat, q, offset)) out.push_back(e["name"]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names("Catalogs", "", ""), (V{"Номенклатура", "Товары"}));
  // The filter is trimmed and its letter case is folded.
  EXPECT_EQ(names("Catalogs", " тов ", "0"), (V{"Товары"}));
  EXPECT_EQ(names("Catalogs", "", "-5"), (V{"Номенклатура", "Товары"}));
  EXPECT_EQ(names("Catalogs", "", "1"), (V{"Товары"}));
  EXPECT_EQ(names("Catalogs", "", "100001"), V{});
  EXPECT_EQ(names("Catalogs", "%", ""), V{});
  // 120 characters is the longest category accepted. It names nothing and gives an empty list,
  // while 121 below is an error.
  EXPECT_EQ(names(std::string(120, 'x'), "", ""), V{});
  EXPECT_EQ(tree_objects(f.db, "Documents", "", "", 2).size(), 2u);
  EXPECT_EQ(tree_objects(f.db, "Documents", "", "")[0], (OrderedJson{{"name", "Заказ"}, {"modules", 1}}));
  struct Refusal {
    std::string category, offset, message;
  };
  // The first two refusals share one message: an empty category and one that is too long are both
  // not a section.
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
  EXPECT_EQ(*m, OrderedJson({{"id", list[0]["id"]},
                                    {"path", module_path("Catalogs/Номенклатура/Forms/ТоварыФорма/Ext/Form/Module.bsl")},
                                    {"category", "Catalogs"},
                                    {"object_name", "Номенклатура"},
                                    {"source", "&НаКлиенте\nПроцедура ПриОткрытии(Отказ)\n\t// список товаров\nКонецПроцедуры\n"},
                                    {"lines", 4},
                                    {"truncated", false},
                                    {"symbols", {{{"name", "ПриОткрытии"}, {"kind", "Процедура"}, {"line", 2}}}}})
                           .dump());
  // A number that no module has gives an empty result; text that is no number is the caller's
  // mistake and throws.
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
  const auto bm = module_json(f.db, std::to_string(big[0]["id"].get<int64_t>()));
  // The cut counts code points. Counted in bytes, 600000 would leave about half as many of these
  // two-byte letters.
  EXPECT_EQ(text::code_points((*bm)["source"].get<std::string>()), 600000u);
  EXPECT_EQ((*bm)["truncated"], true);
}

// A module of more declarations than an answer lists: the first by line,
// and how many there are; one of exactly as many lists them all, as before.
TEST(Module, SymbolsPastTheCapAreCounted) {
  StudioFixture f;
  // The second round writes the same file again with five more procedures, so indexing has to
  // replace the symbols of the first round.
  for (const int64_t n : {MODULE_SYMBOLS, MODULE_SYMBOLS + 5}) {
    std::string source;
    for (int64_t i = 0; i < n; ++i) source += "Процедура П" + std::to_string(i) + "()\nКонецПроцедуры\n";
    testing::write(f.src, "CommonModules/Многие/Ext/Module.bsl", source);
    std::ostringstream out, err;
    indexer::index(f.src, f.db.index, out, err);
    const auto m = module_json(f.db, std::to_string(object_modules(f.db, "CommonModules", "Многие")[0]["id"].get<int64_t>()));
    ASSERT_TRUE(m);
    const OrderedJson& symbols = (*m)["symbols"];
    ASSERT_EQ(symbols.size(), static_cast<size_t>(MODULE_SYMBOLS)) << n;
    EXPECT_EQ(symbols.back(), (OrderedJson{{"name", "П" + std::to_string(MODULE_SYMBOLS - 1)}, {"kind", "Процедура"},
                                           {"line", 2 * MODULE_SYMBOLS - 1}}));
    if (n > MODULE_SYMBOLS) {
      // The total counts the whole module and stands last. It is added only when the list was cut,
      // so an answer without the key is complete.
      EXPECT_EQ(m->back(), n);
      EXPECT_EQ(std::prev(m->end()).key(), "symbols_total");
    } else {
      EXPECT_FALSE(m->contains("symbols_total"));
    }
  }
}

// The list to pick a module from: every module by path; a limit below the
// count keeps the first ones and says that more were left out.
TEST(ModuleList, ByPathBoundedByItsLimit) {
  StudioFixture f;
  std::vector<std::string> paths;
  const OrderedJson whole = module_list(f.db);
  for (const auto& m : whole["modules"]) {
    paths.push_back(m["path"]);
    // Each listed id is opened in turn to show that it belongs to the path beside it.
    const auto one = module_json(f.db, std::to_string(m["id"].get<int64_t>()));
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)["path"], m["path"]);
  }
  EXPECT_EQ(whole["more"], false);
  std::vector<std::string> sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(paths, sorted);
  EXPECT_EQ(paths.size(), 6u);

  struct Case {
    int64_t limit;
    size_t rows;
    bool more;
  };
  // With six modules a limit of 6 fills the list exactly and leaves nothing out, so "more" is
  // false. A limit of 0 gives no rows but still says that there are some.
  for (const Case c : {Case{2, 2, true}, Case{5, 5, true}, Case{6, 6, false}, Case{0, 0, true}}) {
    const OrderedJson part = module_list(f.db, c.limit);
    ASSERT_EQ(part["modules"].size(), c.rows) << c.limit;
    for (size_t i = 0; i < c.rows; ++i) EXPECT_EQ(part["modules"][i]["path"], paths[i]) << c.limit;
    EXPECT_EQ(part["more"], c.more) << c.limit;
  }
}

// The whole of a module past the cut: /api/module's source followed by the
// pieces of module_text from where it stopped is the module's text.
TEST(Module, TextPiecesReachTheEndPastTheCut) {
  // The text is long enough to be cut at 600000 characters and still need more than one piece of
  // 200000 after that.
  StudioFixture f;
  std::string source = "Процедура Б()\n";
  for (int i = 0; i < 70000; ++i) source += "Стр = " + std::to_string(i) + ";\n";
  source += "КонецПроцедуры";
  testing::write(f.src, "CommonModules/Большой/Ext/Module.bsl", source);
  std::ostringstream out, err;
  indexer::index(f.src, f.db.index, out, err);
  const std::string id = std::to_string(object_modules(f.db, "CommonModules", "Большой")[0]["id"].get<int64_t>());
  const auto head = module_json(f.db, id);
  ASSERT_TRUE(head);
  ASSERT_EQ((*head)["truncated"], true);
  std::string whole = (*head)["source"].get<std::string>();
  // Kept as JSON because "next" is null after the last piece, which ends the loop. The first piece
  // starts exactly where the cut source stopped, so nothing is repeated or lost between them.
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
  // The first and last lines have 14 characters each. The 70000 lines between have 8 besides their
  // number, 560000 in all, and the numbers 0 to 69999 have 338890 digits. Together that is 898918,
  // so the second piece holds the last 98918.
  ASSERT_EQ(text::code_points(source), 898918u);  // so the pieces of 200000 start at
  EXPECT_EQ(starts, (std::vector<OrderedJson>{600000, 800000}));
  EXPECT_EQ(whole, source);
  // The page's way: the whole text in one record, the rest of it as cut.
  auto all = module_json(f.db, id, WHOLE_TEXT);
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)["source"], source);
  EXPECT_EQ((*all)["truncated"], false);
  (*all)["source"] = (*head)["source"];
  (*all)["truncated"] = true;
  // With the source and the flag set to those of the cut answer the two records are equal, so the
  // line count and the symbols describe the whole module whether or not its text was cut.
  EXPECT_EQ(all->dump(), head->dump());

  const auto past = module_text(f.db, id, "5000000", 300000);
  // An offset past the end is echoed as given with an empty text and a null "next", so a reader
  // that goes too far stops instead of looping.
  EXPECT_EQ(past->dump(), OrderedJson({{"id", std::stoll(id)}, {"from", 5000000}, {"text", ""}, {"next", nullptr}}).dump());
  // A negative offset counts as 0, and the length is in characters: four Cyrillic letters take
  // eight bytes.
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
  // The same file is written twice, once at the limit and once a character longer, so both sides
  // of the comparison are covered.
  for (const auto& [extra, truncated] : {std::pair{0, false}, std::pair{1, true}}) {
    std::string source;
    // One character in a hundred is a newline of one byte and the others take two bytes, so a
    // count of bytes and one of characters give different answers.
    for (size_t i = 0; i < MAX_SOURCE_OUTPUT + extra; ++i) source += i % 100 == 99 ? "\n" : "ё";
    testing::write(f.src, "CommonModules/Ровно/Ext/Module.bsl", source);
    std::ostringstream out, err;
    indexer::index(f.src, f.db.index, out, err);
    const auto m = module_json(f.db, std::to_string(object_modules(f.db, "CommonModules", "Ровно")[0]["id"].get<int64_t>()));
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["truncated"], truncated) << extra;
    // 600000 characters hold 6000 newlines, so they take 2 * 600000 - 6000 = 1194000 bytes. In the
    // longer text the extra letter falls just past this and is dropped.
    EXPECT_EQ((*m)["source"], source.substr(0, 2 * MAX_SOURCE_OUTPUT - MAX_SOURCE_OUTPUT / 100)) << extra;
    // The extra letter begins a line of its own, so the count becomes 6001 although the letter was
    // cut: lines are counted over the whole text.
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
  // The accepted forms are those found in pasted text: either slash, surrounding quotes or
  // backticks, a leading slash, a tail of the path in any letter case. Both Склад and the form
  // ТоварыФорма end in Module.bsl, and the shorter path wins. Without the extension nothing
  // matches, and % is a plain character.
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
  // The request holds a repeated path, an empty one and a module that is not in the index. The
  // result has just the two known modules, so a missing key means not indexed.
  const auto ids = [&] {
    auto index = sqlite::open_read_only(f.db.index);
    return indexer::module_ids(index, {zakaz, prodazha, "", zakaz, gone});
  }();
  ASSERT_EQ(ids.size(), 2u);
  // Builds the row expected for one module. A module that the reference map mentions but the index
  // does not know gets a null id, so the row is still shown but cannot be opened.
  auto ref = [&](const char* kind, const char* name, const std::string& module, int line, int uses) {
    auto it = ids.find(module);
    return OrderedJson{{"kind", kind},   {"object_name", name}, {"module", module},
                       {"line", line},   {"uses", uses},
                       {"id", it == ids.end() ? OrderedJson(nullptr) : OrderedJson(it->second)}};
  };
  // References from one module to one object are joined into a row: "uses" counts them and "line"
  // is where the first one stands.
  EXPECT_EQ(dependencies(f.db, "товары"),
            OrderedJson({ref("Справочники", "Товары", zakaz, 3, 2), ref("Справочники", "Товары", prodazha, 2, 1),
                         ref("Справочники", "Товары", gone, 9, 1)}));
  // A bare word matches inside names, so СтатусыТоваров joins the three rows of Товары.
  EXPECT_EQ(dependencies(f.db, "Товар").size(), 4u);
  EXPECT_EQ(dependencies(f.db, "товары", 1).size(), 1u);
  EXPECT_TRUE(dependencies(f.db, " ").empty());
  EXPECT_TRUE(dependencies(f.db, "%").empty());
  EXPECT_EQ(mentions(f.db, zakaz),
            OrderedJson({{{"kind", "Справочники"}, {"object_name", "Товары"}, {"uses", 2}, {"line", 3}},
                         {{"kind", "Перечисления"}, {"object_name", "СтатусыТоваров"}, {"uses", 1}, {"line", 5}}}));
  // The five references are counted singly, with the two uses of Товары in Заказ as two, not as
  // the joined rows.
  EXPECT_EQ(stats(f.db).dump(), R"({"modules":6,"symbols":6,"metadata":2,"refs":5})");
  EXPECT_EQ(categories(f.db)[0].dump(), R"({"key":"Documents","label":"Документы","objects":3,"modules":3})");
  EXPECT_EQ(categories(f.db).size(), 3u);

  // With the reference map gone the counts cannot be complete, so the query fails and names the
  // file instead of reporting zero.
  fs::remove(f.db.dependencies);
  try {
    stats(f.db);
    FAIL();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "Нет индекса: " + f.db.dependencies.string());
  }
}

TEST(References, AQualifiedQueryNamesOneObjectAndPages) {
  StudioFixture f;
  // A.bsl refers to the catalog twice, with the later line written first. ВнешниеПользователи and
  // the enumeration Пользователи contain the same word, so they show whether a qualified query
  // keeps to one object.
  std::vector<testing::Ref> refs = {
      {"A.bsl", 4, "Справочники", "Пользователи"}, {"A.bsl", 2, "Справочники", "Пользователи"},
      {"B.bsl", 7, "Справочники", "Пользователи"}, {"C.bsl", 1, "Справочники", "ВнешниеПользователи"},
      {"D.bsl", 3, "Справочники", "пользователи"}, {"E.bsl", 5, "Перечисления", "Пользователи"},
  };
  // 85 modules are five more than a page holds. Numbers from 100 up have the same width, so
  // sorting by text keeps them in numeric order.
  for (int i = 0; i < 85; ++i) refs.push_back({"М" + std::to_string(100 + i) + ".bsl", 1, "Справочники", "Много"});
  testing::write_dependencies(f.db.dependencies, refs);
  using Found = std::vector<std::string>;  // "kind.object module"
  auto found = [](const OrderedJson& list) {
    Found out;
    for (const auto& e : list)
      out.push_back(e["kind"].get<std::string>() + "." + e["object_name"].get<std::string>() + " " +
                    e["module"].get<std::string>());
    return out;
  };
  const Found catalog = {"Справочники.Пользователи A.bsl", "Справочники.Пользователи B.bsl",
                         "Справочники.пользователи D.bsl"};
  struct Case {
    std::string query;
    Found rows;
  };
  // The collection may be named in Russian or English, singular or plural, with spaces around the
  // dot and in any letter case. Once it is recognised the name must match whole; otherwise the
  // text is looked for as it stands.
  const Case cases[] = {
      {"Справочники.Пользователи", catalog},
      {"Справочник.Пользователи", catalog},
      {" справочники . ПОЛЬЗОВАТЕЛИ ", catalog},
      {"Catalogs.Пользователи", catalog},
      {"catalog.пользователи", catalog},
      {"Перечисление.Пользователи", {"Перечисления.Пользователи E.bsl"}},
      {"Enums.Пользователи", {"Перечисления.Пользователи E.bsl"}},
      {"Справочники.Пользов", {}},       // a whole name, not a part of one
      {"Роли.Пользователи", {}},          // no collection word: a substring with a dot
      {"Справочники.", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(dependencies(f.db, c.query)), c.rows) << c.query;
  // A bare name is still a part of any object's name.
  EXPECT_EQ(dependencies(f.db, "Пользователи").size(), 5u);
  // The smallest line of the joined references is shown, 2 and not 4, whatever order they were
  // written in.
  EXPECT_EQ(dependencies(f.db, "Справочники.Пользователи")[0]["line"], 2);

  // A.bsl gives one row with two uses, B.bsl and D.bsl one each: three rows, four uses.
  EXPECT_EQ(dependency_totals(f.db, "Справочник.Пользователи").dump(), R"({"rows":3,"modules":3,"uses":4})");
  EXPECT_EQ(dependency_totals(f.db, "пользователи").dump(), R"({"rows":5,"modules":5,"uses":6})");
  EXPECT_EQ(dependency_totals(f.db, " ").dump(), R"({"rows":0,"modules":0,"uses":0})");
  // The totals cover every match and are not held to one page, so the page can tell how many rows
  // are still to come.
  EXPECT_EQ(dependency_totals(f.db, "Справочники.Много").dump(), R"({"rows":85,"modules":85,"uses":85})");

  // Pages of 80: the second holds the rest, in the same order.
  const OrderedJson first = dependencies_page(f.db, "Справочники.Много", "");
  const OrderedJson second = dependencies_page(f.db, "Справочники.Много", "80");
  ASSERT_EQ(first.size(), 80u);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(first, dependencies(f.db, "Справочники.Много"));
  // Offset 80 skips М100 to М179.
  EXPECT_EQ(second[0]["module"], "М180.bsl");
  EXPECT_EQ(dependencies_page(f.db, "Много", "-5"), dependencies(f.db, "Много"));
  // Offsets count from 0, so 84 leaves the last of the 85 rows.
  EXPECT_EQ(dependencies_page(f.db, "Много", "84").size(), 1u);
  EXPECT_THROW(dependencies_page(f.db, "Много", "два"), UserError);
}

TEST(Search, PagesWholeWordsAndLetterCase) {
  StudioFixture f;
  const std::string form = module_path("Catalogs/Номенклатура/Forms/ТоварыФорма/Ext/Form/Module.bsl");
  const std::string store = module_path("CommonModules/Склад/Ext/Module.bsl");
  const std::string order = module_path("Documents/Заказ/Ext/ObjectModule.bsl");
  const std::string sale = module_path("Documents/Продажа/Ext/ObjectModule.bsl");
  struct Case {
    std::string query, word, match_case;
    std::vector<Entry> found;
  };
  // The flags are texts from the page's address: "1" switches one on, while an empty text and "0"
  // leave it off. With the letter case kept, Склад no longer matches by its procedure
  // ЗаписатьТовары, so its rank falls from 2 to 3 and its line moves from 3 to 1.
  const Case cases[] = {
      // Letter case as typed: neither the capitalised name nor the path,
      // only texts in small letters, each at its own first line.
      {"товар", "", "1", {{form, 3, 3, "// список товаров"}, {store, 3, 1, "// остатки товаров"}}},
      {"ТОВАР", "", "1", {{sale, 3, 2, "// ТОВАР"}}},
      // The whole word: "товаров" and "Товары" go on with a letter.
      {"товар", "1", "", {{order, 3, 2, "// Товар   резервируется"}}},
      {"Товар", "1", "1", {{order, 3, 2, "// Товар   резервируется"}}},
      {"ЗаписатьТовары", "1", "1", {{store, 2, 3, "Процедура ЗаписатьТовары() Экспорт"}}},
      {"записатьтовары", "", "1", {}},
      {"товар", "0", "0", entries(search_modules(f.db, "товар"))},
  };
  for (const Case& c : cases)
    EXPECT_EQ(entries(page(f.db, c.query, "", c.word, c.match_case)), c.found) << c.query << c.word << c.match_case;

  // Pages are the tail of one ranking.
  const auto all = entries(search_modules(f.db, "товар"));
  ASSERT_EQ(all.size(), 4u);
  // Rows 1 and 2 of the four, counting from 0. The offset is applied to the finished ranking, so a
  // page neither repeats nor skips a module.
  EXPECT_EQ(entries(page(f.db, "товар", "1", "", "", 2)), (std::vector<Entry>{all[1], all[2]}));
  EXPECT_EQ(entries(page(f.db, "товар", "3", "", "")), (std::vector<Entry>{all[3]}));
  // An offset equal to the count is an empty page, not an error, which lets a reader ask once more
  // at the end.
  EXPECT_TRUE(page(f.db, "товар", "4", "", "").empty());
  EXPECT_EQ(page(f.db, "товар", "-1", "", "", 60), search_modules(f.db, "товар"));
  EXPECT_THROW(page(f.db, "товар", "x", "", ""), UserError);
}

TEST(Search, EveryMatchingLineOfAModule) {
  StudioFixture f;
  auto index = sqlite::open_read_only(f.db.index);
  const auto store = indexer::module_by_path(index, module_path("CommonModules/Склад/Ext/Module.bsl"));
  ASSERT_TRUE(store);
  const std::string id = std::to_string(store->id);
  // The result is dereferenced unchecked because the id was found in the index just above. An
  // unknown id gives nothing, as the last check shows.
  auto lines = [&](const char* q, const char* word, const char* match_case) {
    std::vector<int64_t> out;
    const OrderedJson found = *module_lines(f.db, id, q, word, match_case);
    for (const auto& l : found["lines"]) out.push_back(l["line"]);
    return out;
  };
  EXPECT_EQ(lines("ТОВАР", "", ""), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(lines("товаров", "1", ""), (std::vector<int64_t>{1}));
  EXPECT_EQ(lines("Товары", "", "1"), (std::vector<int64_t>{3}));
  EXPECT_EQ(lines(" ", "", ""), (std::vector<int64_t>{}));
  EXPECT_EQ((*module_lines(f.db, id, "экспорт", "", ""))["lines"].dump(),
            R"([{"line":3,"text":"Процедура ЗаписатьТовары() Экспорт"}])");
  EXPECT_FALSE(module_lines(f.db, "999", "товар", "", ""));
}

// A metadata object file of `category` named `name`, with a synonym.
std::string object_xml(const std::string& element, const std::string& name, const std::string& extra = "") {
  // The synonym is made from the name, so the expected answers can tell a synonym that was read
  // from one that is missing. The extra part goes inside the properties, where a subsystem keeps
  // its content.
  return "<MetaDataObject xmlns:v8=\"v8\" xmlns:xr=\"xr\"><" + element + "><Properties><Name>" + name +
         "</Name><Synonym><v8:item><v8:lang>ru</v8:lang><v8:content>Синоним " + name +
         "</v8:content></v8:item></Synonym>" + extra + "</Properties></" + element + "></MetaDataObject>";
}

// Each content item is a class and a name joined by a dot, written in the order given; the answers
// are expected in that same order.
std::string subsystem_xml(const std::string& name, const std::vector<std::string>& content) {
  std::string items;
  for (const auto& c : content) items += "<xr:Item>" + c + "</xr:Item>";
  return object_xml("Subsystem", name, "<Content>" + items + "</Content>");
}

// The fixture with metadata: a role and a catalog without code, nested
// subsystems, the configuration's own session module.
struct WholeConfiguration : StudioFixture {
  // The fixture's own constructor has already run, so the files are added to its export and the
  // index is built a second time to take in the session module. Metadata is built last, from the
  // same folder.
  WholeConfiguration() {
    testing::write(src, "Catalogs/Товары.xml", object_xml("Catalog", "Товары"));
    testing::write(src, "Catalogs/Бренды.xml", object_xml("Catalog", "Бренды"));
    testing::write(src, "Roles/Администратор.xml", object_xml("Role", "Администратор"));
    testing::write(src, "Roles/аудитор.xml", object_xml("Role", "аудитор"));
    testing::write(src, "Subsystems/Продажи.xml", subsystem_xml("Продажи", {"Catalog.Товары", "Role.Администратор"}));
    // The chart of accounts and the business process have no files of their own, which shows what
    // a subsystem does with an item found in neither database.
    testing::write(src, "Subsystems/Продажи/Subsystems/Скидки.xml",
                   subsystem_xml("Скидки", {"Catalog.Бренды", "ChartOfAccounts.Основной", "BusinessProcess.Согласование"}));
    testing::write(src, "Subsystems/Склад.xml", subsystem_xml("Склад", {"CommonModule.Склад"}));
    testing::write(src, "Ext/SessionModule.bsl", "Процедура УстановкаПараметровСеанса(Имена)\nКонецПроцедуры\n");
    std::ostringstream out, err;
    indexer::index(src, db.index, out, err);
    // Until this is set the fixture describes an installation without metadata, the state the
    // tests on a plain StudioFixture run in.
    db.metadata = data / "metadata.sqlite3";
    metadata::build(src, db.metadata, out, err);
  }
};

TEST(ConfigurationTree, EveryCategoryEveryObjectWithLabels) {
  WholeConfiguration f;
  const OrderedJson cats = configuration_categories(f.db);
  std::vector<std::string> shown;
  for (const auto& c : cats)
    shown.push_back(c["key"].get<std::string>() + " " + c["label"].get<std::string>() + " " + c["objects"].dump() +
                    " " + c["modules"].dump());
  // The platform's order; objects of both sources counted once.
  EXPECT_EQ(shown, (std::vector<std::string>{"Ext Модули конфигурации 1 1", "Subsystems Подсистемы 2 0",
                                             "CommonModules Общие модули 1 1", "Roles Роли 2 0",
                                             "Catalogs Справочники 3 2", "Documents Документы 3 3"}));
  // Номенклатура has code but no description file, so its synonym is empty; Бренды has a
  // description but no code, so its module count is 0.
  EXPECT_EQ(configuration_objects(f.db, "Catalogs", "", "").dump(),
            R"([{"name":"Бренды","synonym":"Синоним Бренды","modules":0},)"
            R"({"name":"Номенклатура","synonym":"","modules":1},)"
            R"({"name":"Товары","synonym":"Синоним Товары","modules":1}])");
  // The filter folds case in every script; pages go on from the offset.
  EXPECT_EQ(configuration_objects(f.db, "Roles", "АУДИТ", "").dump(), R"([{"name":"аудитор","synonym":"Синоним аудитор","modules":0}])");
  EXPECT_EQ(configuration_objects(f.db, "Roles", "", "1").size(), 1u);
  // The limit comes after the offset and bounds the page: two of the three catalogs.
  EXPECT_EQ(configuration_objects(f.db, "Catalogs", "", "0", 2).size(), 2u);
  EXPECT_THROW(configuration_objects(f.db, "", "", ""), UserError);

  // Without metadata: the code's categories alone, and no subsystems.
  fs::remove(f.db.metadata);
  // The roles and the subsystems came from metadata alone and disappear, leaving Ext,
  // CommonModules, Catalogs and Documents. The missing file is not an error here, unlike a missing
  // reference map in the counts.
  EXPECT_EQ(configuration_categories(f.db).size(), 4u);
  EXPECT_EQ(subsystems(f.db), OrderedJson::array());
}

// The whole configuration's tree labels every branch as the platform does;
// the category list labels its own categories and shows the others by
// folder name: a document journal's form is under "Журналы документов" in
// the tree and under "DocumentJournals" in the list.
TEST(ConfigurationTree, TheTreeLabelsEveryBranchTheListItsOwnCategories) {
  StudioFixture f;
  testing::write(f.src, "DocumentJournals/Взаимодействия/Forms/ФормаСписка/Ext/Form/Module.bsl",
                 "Процедура ПриОткрытии(Отказ)\nКонецПроцедуры\n");
  std::ostringstream out, err;
  indexer::index(f.src, f.db.index, out, err);
  // A category missing from the list gives "(none)", so the failure message tells it apart from a
  // category with a wrong label.
  const auto label_of = [](const OrderedJson& list, std::string_view key) {
    for (const auto& c : list)
      if (c["key"] == key) return c["label"].get<std::string>();
    return std::string("(none)");
  };
  EXPECT_EQ(label_of(categories(f.db), "DocumentJournals"), "DocumentJournals");
  EXPECT_EQ(label_of(configuration_categories(f.db), "DocumentJournals"), "Журналы документов");
  EXPECT_EQ(label_of(categories(f.db), "Catalogs"), "Справочники");
  EXPECT_EQ(label_of(configuration_categories(f.db), "Catalogs"), "Справочники");
}

TEST(ConfigurationTree, SubsystemsNestWithTheirObjects) {
  WholeConfiguration f;
  const OrderedJson tree = subsystems(f.db);
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0]["name"], "Продажи");
  EXPECT_EQ(tree[0]["synonym"], "Синоним Продажи");
  // Class names from the content become the export's folder names, so an entry can be used as the
  // category and name of the other queries. The module count comes from the code index and is 0
  // for a role.
  EXPECT_EQ(tree[0]["objects"].dump(),
            R"([{"category":"Catalogs","name":"Товары","modules":1},{"category":"Roles","name":"Администратор","modules":0}])");
  ASSERT_EQ(tree[0]["subsystems"].size(), 1u);
  EXPECT_EQ(tree[0]["subsystems"][0]["name"], "Скидки");
  // Items without files stay in the list with no modules. The order is that of the content: sorted
  // by folder, BusinessProcesses would come before ChartsOfAccounts.
  EXPECT_EQ(tree[0]["subsystems"][0]["objects"].dump(),
            R"([{"category":"Catalogs","name":"Бренды","modules":0},)"
            R"({"category":"ChartsOfAccounts","name":"Основной","modules":0},)"
            R"({"category":"BusinessProcesses","name":"Согласование","modules":0}])");
  EXPECT_EQ(tree[1]["name"], "Склад");
  EXPECT_EQ(tree[1]["objects"][0]["modules"], 1);
  // A subsystem without children has an empty array here, not a missing key, so the tree can be
  // walked without a check at each level.
  EXPECT_EQ(tree[1]["subsystems"], OrderedJson::array());
}

}  // namespace
}  // namespace korvalis::studio
