// Going to definitions and finding usages through the studio:
// /api/definition and /api/usages of `korvalis serve` over a small export.

#include <gtest/gtest.h>

#include <sstream>

#include "base/files.h"
#include "base/json.h"
#include "indexer/code_index.h"
#include "tests/studio/fixture.h"
#include "tests/support/fixture.h"
#include "tests/support/http.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

// Each path is built from the member declared before it, so the order of declaration matters. The
// folder object comes first and is destroyed last, after everything that points into it.
struct Installation {
  files::TempDir dir;
  fs::path root = dir.path() / "inst";
  fs::path src = root / "src";
  fs::path index = root / "data" / "index.sqlite3";
  int port = free_port();

  // Sources are written first, then indexed in this process, so the database is ready before a
  // test starts the server. The module texts are tied to the expected answers: moving a line or an
  // indent changes the line and column numbers in the table below.
  Installation() {
    fs::create_directories(root / "app");
    // The relative data_dir leads to the data folder beside this file, which is where the index
    // path above points.
    write(root, "settings.json", "{\"data_dir\": \"data\"}");
    write(src, "Configuration.xml", "<MetaDataObject/>");
    write(src, "CommonModules/Общий/Ext/Module.bsl",
          "Функция Сумма(А, Б) Экспорт\n\tВозврат А + Б;\nКонецФункции\nПроцедура Записать() Экспорт\nКонецПроцедуры\n");
    // A second exported Записать, so that the bare name has two candidates.
    write(src, "CommonModules/Другой/Ext/Module.bsl", "Процедура Записать() Экспорт\nКонецПроцедуры\n");
    write(src, "Documents/Заказ/Ext/ObjectModule.bsl",
          "Процедура П()\n\tХ = Общий.Сумма(1, 2);\n\tЗаписать();\n\t  Общий.Сумма(3, 4);   \n"
          "\tХ.Сумма(1);\nКонецПроцедуры\n");
    write(src, "Catalogs/Товары/Ext/ObjectModule.bsl", "Процедура Т()\n\tОбщий.Сумма(5, 6);\nКонецПроцедуры\n");
    std::ostringstream out, err;
    indexer::index(src, index, out, err);
    write_dependencies(root / "data" / "dependencies.sqlite3", {});
  }
  // Translates a path written with slashes into the form the index stores. If the module was not
  // indexed, at() throws and the test fails here instead of going on with a wrong id.
  int64_t id(const char* slashed) {
    return std::stoll(rows(index, "SELECT id FROM modules WHERE path = '" + module_path(slashed) + "'").at(0).at(0));
  }
};

TEST(Navigation, DefinitionAndUsagesEndpoints) {
  Installation inst;
  Process serve({"serve"}, studio_options(inst.root / "settings.json", inst.port));
  // Requests may start only after this line has been printed; an earlier one could find no server
  // on the port.
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();
  // Ids are given out by the indexer, so they are looked up instead of written into the expected
  // answers.
  const std::string order = std::to_string(inst.id("Documents/Заказ/Ext/ObjectModule.bsl"));
  const std::string common = std::to_string(inst.id("CommonModules/Общий/Ext/Module.bsl"));
  const std::string other = std::to_string(inst.id("CommonModules/Другой/Ext/Module.bsl"));
  const std::string goods = std::to_string(inst.id("Catalogs/Товары/Ext/ObjectModule.bsl"));
  // Dumping the path as JSON adds the quotes and any escapes a separator needs, so the result can
  // be pasted into an expected body.
  auto path = [](const char* slashed) { return json::dump(json::Json(module_path(slashed))); };
  // Left without its closing brace on purpose: the definition rows append the resolved field, and
  // the usage rows close it as it is.
  const std::string sum = R"({"module_id":)" + common + R"(,"path":)" + path("CommonModules/Общий/Ext/Module.bsl") +
                          R"(,"name":"Сумма","line":1,"export":true)";
  // The body is the whole expected answer, or, when it begins with "…", a fragment that has to
  // occur somewhere in it.
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      // the call under the column, from the name's first to its last letter
      {"/api/definition?module_id=" + order + "&line=2&col=12", 200, "[" + sum + R"(,"resolved":true}])"},
      {"/api/definition?module_id=" + order + "&line=2&col=16", 200, "[" + sum + R"(,"resolved":true}])"},
      {"/api/definition?module_id=" + order + "&line=2&col=17", 200, "[]"},
      {"/api/definition?module_id=" + order + "&line=2&col=2", 200, "[]"},
      // no qualifier and nothing global: the exported methods of that name, by path
      {"/api/definition?module_id=" + order + "&line=3&col=3", 200,
       R"([{"module_id":)" + other + R"(,"path":)" + path("CommonModules/Другой/Ext/Module.bsl") +
           R"(,"name":"Записать","line":1,"export":true,"resolved":false},{"module_id":)" + common +
           R"(,"path":)" + path("CommonModules/Общий/Ext/Module.bsl") +
           R"(,"name":"Записать","line":4,"export":true,"resolved":false}])"},
      // a variable's method: one word that is no common module, candidates by name
      {"/api/definition?module_id=" + order + "&line=5&col=5", 200,
       "[" + sum + R"(,"resolved":false}])"},
      {"/api/definition?module_id=99999&line=1&col=1", 200, "[]"},
      {"/api/definition?module_id=" + order + "&line=x&col=1", 400, R"({"error":"Не целое число: \"x\""})"},
      {"/api/definition?line=1&col=1", 400, R"({"error":"Не целое число: \"\""})"},
      // every usage, by path, line and column, the line's text stripped
      {"/api/usages?module_id=" + common + "&line=1", 200,
       R"({"method":)" + sum + R"(},"total":3,"modules":2,"items":[{"module_id":)" + goods + R"(,"path":)" +
           path("Catalogs/Товары/Ext/ObjectModule.bsl") + R"(,"line":2,"col":8,"text":"Общий.Сумма(5, 6);","kind":"call"},)" +
           R"({"module_id":)" + order + R"(,"path":)" + path("Documents/Заказ/Ext/ObjectModule.bsl") +
           R"(,"line":2,"col":12,"text":"Х = Общий.Сумма(1, 2);","kind":"call"},{"module_id":)" + order + R"(,"path":)" +
           path("Documents/Заказ/Ext/ObjectModule.bsl") + R"(,"line":4,"col":10,"text":"Общий.Сумма(3, 4);","kind":"call"}]})"},
      {"/api/usages?module_id=" + common + "&line=1&offset=1&limit=1", 200,
       R"(…"total":3,"modules":2,"items":[{"module_id":)" + order + R"(,"path":)" +
           path("Documents/Заказ/Ext/ObjectModule.bsl") + R"(,"line":2,"col":12,)"},
      {"/api/usages?module_id=" + common + "&line=1&offset=5", 200, R"(…"total":3,"modules":2,"items":[]})"},
      {"/api/usages?module_id=" + common + "&line=4", 200, R"(…"name":"Записать","line":4,"export":true},"total":0,"modules":0,"items":[]})"},
      {"/api/usages?module_id=" + common + "&line=2", 404, R"({"error":"Метод не найден"})"},
      {"/api/usages?module_id=" + common + "&line=1&limit=abc", 400, R"({"error":"Не целое число: \"abc\""})"},
      {"/api/usages?line=1", 400, R"({"error":"Не целое число: \"\""})"},
      // a usage's line with the lines around it, as they stand: indentation and trailing blanks kept
      {"/api/lines_around?id=" + order + "&line=3", 200,
       R"j({"id":)j" + order + R"j(,"line":3,"lines":[{"line":2,"text":"\tХ = Общий.Сумма(1, 2);"},)j" +
           R"j({"line":3,"text":"\tЗаписать();"},{"line":4,"text":"\t  Общий.Сумма(3, 4);   "}]})j"},
      // the first and the last line have one neighbour
      {"/api/lines_around?id=" + order + "&line=1", 200,
       R"j({"id":)j" + order + R"j(,"line":1,"lines":[{"line":1,"text":"Процедура П()"},{"line":2,"text":"\tХ = Общий.Сумма(1, 2);"}]})j"},
      {"/api/lines_around?id=" + goods + "&line=3", 200,
       R"j(…"line":3,"lines":[{"line":2,"text":"\tОбщий.Сумма(5, 6);"},{"line":3,"text":"КонецПроцедуры"},{"line":4,"text":""}]})j"},
      {"/api/lines_around?id=" + goods + "&line=9", 200, R"j({"id":)j" + goods + R"j(,"line":9,"lines":[]})j"},
      {"/api/lines_around?id=99999&line=1", 404, R"j({"error":"Модуль не найден"})j"},
      {"/api/lines_around?id=" + order + "&line=x", 400, R"j({"error":"Не целое число: \"x\""})j"},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = get(inst.port, c.target);
    EXPECT_EQ(a.status, c.status) << c.target << " " << a.body;
    // The mark takes several bytes in UTF-8, so its length is measured and not taken as one
    // character.
    if (c.body.starts_with("…"))
      EXPECT_NE(a.body.find(c.body.substr(std::string("…").size())), std::string::npos) << c.target << " " << a.body;
    else
      EXPECT_EQ(a.body, c.body) << c.target;
    // The headers are checked on every row, so error answers with 400 or 404 must carry them as
    // well.
    EXPECT_EQ(a.header("content-type"), "application/json; charset=utf-8") << c.target;
    EXPECT_EQ(a.header("x-content-type-options"), "nosniff") << c.target;
    EXPECT_EQ(a.header("cache-control"), "no-store") << c.target;
  }
}

}  // namespace
}  // namespace korvalis::testing
