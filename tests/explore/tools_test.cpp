// The exploration tools over the demo export, indexed into all three
// databases.

#include "explore/tools.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/errors.h"
#include "base/text.h"
#include "dependencies/reference_map.h"
#include "indexer/code_index.h"
#include "indexer/read.h"
#include "metadata/store.h"
#include "tests/studio/fixture.h"
#include "tests/support/fixture.h"

namespace korvalis::testing {
namespace {

using json::Json;
using json::OrderedJson;
using explore::run_tool;

// The three databases are built once and shared by the suite, because indexing the export for each
// test would repeat the same work. A test that changed them would affect the ones after it, so
// tests needing other content make their own folder.
class AgentTools : public ::testing::Test {
 protected:
  // databases_in is called before the data folder exists, but the folder must be there before the
  // three builders write. All three read the same export, so the results of different tools
  // describe the same modules and objects. The builders' text output is collected and dropped.
  static void SetUpTestSuite() {
    dir_ = new files::TempDir();
    db_ = new explore::Databases(explore::databases_in(dir_->path() / "data"));
    fs::create_directories(dir_->path() / "data");
    std::ostringstream out, err;
    indexer::index(demo_export(), db_->index, out, err);
    dependencies::build(demo_export(), db_->dependencies, out);
    metadata::build(demo_export(), db_->metadata, out, err);
  }
  static void TearDownTestSuite() {
    delete db_;
    delete dir_;
  }

  // The arguments are parsed before the tool runs, so a case must be well-formed JSON for a
  // refusal to come from the tool.
  static OrderedJson call(std::string_view name, const char* args) {
    return run_tool(*db_, name, Json::parse(args));
  }
  // Ids are given out during indexing, so tests look them up by path instead of fixing numbers. A
  // missing module gives -1, which makes the comparison fail without dereferencing an empty
  // result.
  static int64_t module_id_of(std::string_view slashed) {
    auto index = sqlite::open_read_only(db_->index);
    auto found = indexer::module_by_path(index, module_path(slashed));
    return found ? found->id : -1;
  }

  static files::TempDir* dir_;
  static explore::Databases* db_;
};
// Both stay null until SetUpTestSuite runs, so nothing may use them during static initialization.
files::TempDir* AgentTools::dir_ = nullptr;
explore::Databases* AgentTools::db_ = nullptr;

TEST_F(AgentTools, SearchSymbols) {
  // Case folded in every script; the declaration's module and line.
  auto found = call("search_symbols", R"({"query": "  значениеРЕКВИЗИТАобъекта  "})");
  // An assertion that stops the test, since the lines below read found[0].
  ASSERT_EQ(found.size(), 1u) << found;
  EXPECT_EQ(found[0]["path"], module_path("CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl"));
  EXPECT_EQ(found[0]["line"], 34);
  EXPECT_EQ(found[0]["module_id"], module_id_of("CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl"));
  // OrderedJson keeps insertion order, so comparing the key list pins both the set of fields and
  // their order.
  EXPECT_EQ(std::vector<std::string>({"module_id", "path", "name", "kind", "line"}),
            [&] { std::vector<std::string> k; for (auto& [key, v] : found[0].items()) k.push_back(key); return k; }());

  // Limits: default 12, at most 30, at least 1; numbers given as text or fractions.
  const auto count = [&](const char* args) { return call("search_symbols", args).size(); };
  // The letter occurs in at least 30 symbols, as the next check shows, so these counts are set by
  // the limit and not by the size of the demo export.
  EXPECT_EQ(count(R"({"query": "е"})"), 12u);
  EXPECT_EQ(count(R"({"query": "е", "limit": 100})"), 30u);
  EXPECT_EQ(count(R"({"query": "е", "limit": -3})"), 1u);
  EXPECT_EQ(count(R"({"query": "е", "limit": "5"})"), 5u);
  // The fraction is cut, not rounded: 4.9 gives 4.
  EXPECT_EQ(count(R"({"query": "е", "limit": 4.9})"), 4u);
  // A query of spaces is empty after trimming and finds nothing, instead of matching every symbol.
  EXPECT_EQ(count(R"({"query": "   "})"), 0u);
  // "%" is no wildcard.
  EXPECT_EQ(count(R"({"query": "%"})"), 0u);
}

TEST_F(AgentTools, SearchCode) {
  auto found = call("search_code", R"({"query": "Найденный = Справочники"})");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0]["path"], module_path("Catalogs/Контрагенты/Forms/ФормаЭлемента/Ext/Form/Module.bsl"));
  EXPECT_EQ(found[0]["module_id"],
            module_id_of("Catalogs/Контрагенты/Forms/ФормаЭлемента/Ext/Form/Module.bsl"));
  EXPECT_EQ(found[0]["line"], 80);
  EXPECT_EQ(found[0]["excerpt"], "Найденный = Справочники.Контрагенты.НайтиПоИНН(ИНН);");
  // Exactly the four fields checked above, with no others.
  EXPECT_EQ(found[0].size(), 4u);
  // Asking for 99 must give 11 to 25 results. The lower bound matters for the last check: it
  // proves that the 10 found there come from the default limit and not from a lack of matches.
  const size_t all = call("search_code", R"({"query": "Процедура", "limit": 99})").size();
  EXPECT_GT(all, 10u);
  EXPECT_LE(all, 25u);
  EXPECT_EQ(call("search_code", R"({"query": "Процедура", "limit": 0})").size(), 1u);
  EXPECT_EQ(call("search_code", R"({"query": "Процедура"})").size(), 10u);
}

TEST_F(AgentTools, ReadModule) {
  const int64_t id = module_id_of("DataProcessors/ЗагрузкаЦен/Ext/ObjectModule.bsl");
  const std::string sid = std::to_string(id);
  // Counts the returned lines as breaks plus one, so "1: a\n2: b" is two. Empty code needs its own
  // branch, or it would count as one line.
  auto lines = [](const OrderedJson& r) {
    const std::string code = r["code"];
    return code.empty() ? 0 : 1 + std::count(code.begin(), code.end(), '\n');
  };
  auto whole = call("read_module", (R"({"module_id": )" + sid + "}").c_str());
  EXPECT_EQ(whole["total_lines"], 63);  // no line break after the last line
  EXPECT_EQ(whole["start_line"], 1);
  EXPECT_EQ(lines(whole), 63);
  EXPECT_TRUE(whole["code"].get<std::string>().starts_with("1: ")) << whole;
  EXPECT_NE(whole["code"].get<std::string>().find("\n51: функция РазобратьСтрокуФайла"), std::string::npos);

  // args is a piece of JSON, the members that follow module_id; start and count are what the
  // answer must show.
  struct Case {
    std::string args;
    int64_t start;
    int64_t count;
  };
  // The module has 63 lines, so starting at 60 leaves 60 to 63, four lines. A start of 0 and a
  // count of 0 are both raised to 1. Starting at 64 is past the end: the code is empty, yet
  // start_line still repeats 64.
  const Case cases[] = {
      {R"("start_line": 0)", 1, 63},
      {R"("start_line": 60)", 60, 4},
      {R"("start_line": 60, "line_count": 2)", 60, 2},
      {R"("start_line": 10, "line_count": 0)", 10, 1},
      {R"("start_line": 64)", 64, 0},
      {R"("start_line": "3", "line_count": 1.7)", 3, 1},
  };
  for (const auto& c : cases) {
    // Here module_id goes in as text, while the call above sent a number; both forms must work.
    auto r = call("read_module", (R"({"module_id": ")" + sid + "\", " + c.args + "}").c_str());
    EXPECT_EQ(r["start_line"], c.start) << c.args;
    EXPECT_EQ(lines(r), c.count) << c.args;
    if (c.count > 0) {
      EXPECT_TRUE(r["code"].get<std::string>().starts_with(std::to_string(c.start) + ": ")) << c.args;
    }
  }
  // An unknown id is answered with an error object, not an exception, unlike the malformed
  // arguments in RefusedCalls.
  EXPECT_EQ(call("read_module", R"({"module_id": 999999})"), OrderedJson({{"error", "Модуль не найден"}}));
}

TEST_F(AgentTools, ReadModuleCuts) {
  files::TempDir dir;
  std::string big;
  for (int i = 1; i <= 300; ++i) {
    big += "// ";
    for (int k = 0; k < (i == 2 ? 500 : 3); ++k) big += "ж";  // two bytes each: the cut counts characters
    big += "\n";
  }
  write(dir.path() / "src", "Configuration.xml", "<MetaDataObject/>");
  write(dir.path() / "src", "CommonModules/Длинный/Ext/Module.bsl", big);
  const explore::Databases s = explore::databases_in(dir.path() / "data");
  std::ostringstream out, err;
  indexer::index(dir.path() / "src", s.index, out, err);
  // The only module of a fresh index has id 1. The request for 500 lines exceeds both the module
  // and the tool's own maximum.
  auto r = run_tool(s, "read_module", Json::parse(R"({"module_id": 1, "line_count": 500})"));
  const std::string code = r["code"];
  // 159 breaks separate 160 lines, the most one call returns here, while total_lines still reports
  // all 300.
  EXPECT_EQ(std::count(code.begin(), code.end(), '\n'), 159);
  EXPECT_EQ(r["total_lines"], 300);
  // The search includes the preceding break so that it finds the start of a line; adding 1 steps
  // over that break.
  const size_t second = code.find("\n2: ") + 1, end = code.find('\n', second);
  // Three characters for the prefix "2: ", then 350 for the line itself.
  EXPECT_EQ(text::code_points(code.substr(second, end - second)), 3u + 350u);
}

TEST_F(AgentTools, FindReferences) {
  auto refs = call("find_references", R"({"query": "контрагенты"})");
  ASSERT_FALSE(refs.empty());
  // The query is in lower case, but each reference carries the object's name as declared.
  for (const auto& r : refs) EXPECT_EQ(r["object_name"], "Контрагенты") << r;
  EXPECT_TRUE(refs[0]["id"].is_number()) << refs;
  EXPECT_EQ(call("find_references", R"({"query": "Партнеры"})").size(), 0u);  // only in comments
  EXPECT_EQ(call("find_references", R"({"query": "а", "limit": 0})").size(), 1u);
}

TEST_F(AgentTools, ObjectMetadata) {
  // This card is the reference that the other spellings below must reproduce exactly.
  const std::string card = call("get_object_metadata", R"({"name": "Справочник.Контрагенты"})")["text"];
  EXPECT_TRUE(card.starts_with("Справочник.Контрагенты")) << card;
  // The type may be the Russian word or the English folder name, in any case and with spaces
  // around; a bare name is also matched without regard to case.
  for (const char* name : {"справочник.Контрагенты", "Catalogs.Контрагенты", "  CATALOGS.Контрагенты ",
                           "контрагенты", "Контрагенты"})
    EXPECT_EQ(call("get_object_metadata", (R"({"name": ")" + std::string(name) + "\"}").c_str())["text"], card)
        << name;
  // A bare name that only contains the term takes the first found object.
  EXPECT_TRUE(call("get_object_metadata", R"({"name": "ОстаткиТов"})")["text"].get<std::string>().starts_with(
      "РегистрНакопления.ОстаткиТоваров"));
  // After a type prefix the object's name is case sensitive: "Справочник.контрагенты" is not
  // found, though the bare "контрагенты" is. An empty name is an error too, not a match for the
  // first object.
  for (const char* name : {"Несуществующий", "Документ.Несуществующий", "Справочник.контрагенты", ""})
    EXPECT_EQ(call("get_object_metadata", (R"({"name": ")" + std::string(name) + "\"}").c_str()),
              OrderedJson({{"error", "Объект не найден"}}))
        << name;
}

TEST_F(AgentTools, FindObjects) {
  auto found = call("find_objects", R"({"query": "Контрагент"})");
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0]["name"], "Контрагенты");
  // A limit of 50 must act as 20. Comparing with the result for 20 keeps the check valid even if
  // the export has fewer matches.
  EXPECT_EQ(call("find_objects", R"({"query": "а", "limit": 50})").size(),
            std::min<size_t>(20, call("find_objects", R"({"query": "а", "limit": 20})").size()));
  EXPECT_EQ(call("find_objects", R"({"query": "а", "limit": 0})").size(), 1u);
}

TEST_F(AgentTools, WithoutMetadata) {
  files::TempDir empty;
  const explore::Databases s = explore::databases_in(empty.path());
  // The folder holds no databases. The two metadata tools differ here: this one answers with an
  // error object, while find_objects gives an empty list.
  EXPECT_EQ(run_tool(s, "get_object_metadata", Json::parse(R"({"name": "Контрагенты"})")),
            OrderedJson({{"error", "Метаданные не построены (нет metadata.sqlite3)"}}));
  EXPECT_EQ(run_tool(s, "find_objects", Json::parse(R"({"query": "Контрагенты"})")), OrderedJson::array());
  // Without the code index the tool call fails with the index's message.
  try {
    run_tool(s, "search_symbols", Json::parse(R"({"query": "а"})"));
    // Reached only when the call did not throw.
    FAIL();
  } catch (const UserError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Нет индекса: ")) << e.what();
  }
}

TEST_F(AgentTools, RefusedCalls) {
  // Besides an unknown tool and a missing or unknown argument, these fix how numbers are read. An
  // explicit null is refused and does not mean the default, and true is no number. The text "1.5"
  // is refused as an id, although a limit given as the number 4.9 is accepted.
  const std::pair<const char*, const char*> cases[] = {
      {"drop_tables", "{}"},
      {"search_symbols", "{}"},
      {"search_symbols", R"({"query": "а", "extra": 1})"},
      {"search_symbols", R"({"query": "а", "limit": "пять"})"},
      {"search_symbols", R"({"query": "а", "limit": true})"},
      {"search_symbols", R"({"query": "а", "limit": null})"},
      {"read_module", R"({"module_id": [1]})"},
      {"read_module", R"({"module_id": "1.5"})"},
      {"get_object_metadata", R"({"query": "Контрагенты"})"},
  };
  for (const auto& [name, args] : cases) EXPECT_THROW(call(name, args), UserError) << name << " " << args;
  // The loop has already shown that this call throws; here only the message is checked.
  try {
    call("drop_tables", "{}");
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Неизвестный инструмент");
  }
  // Not an object: no arguments at all.
  EXPECT_THROW(run_tool(*db_, "search_symbols", Json::array({"а"})), UserError);
  // A number as the query is not refused; it just finds nothing.
  EXPECT_EQ(run_tool(*db_, "find_objects", Json::parse(R"({"query": 42})")), OrderedJson::array());
}

}  // namespace
}  // namespace korvalis::testing
