// The reference-map builder's own command line, run as the index rebuild runs it.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/sqlite.h"
#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {


// Runs the `__dependencies` command as a child process and checks its exit code, its output and
// the SQLite map it leaves behind. The first test builds a map from the demo export, queries it
// through the command and by SQL, then builds it again over itself. The refusals share one path
// that no case may create. For the demo export and for the larger corpus, unknown_modules builds a
// code index of the same source with `__indexer` and compares the module paths, so both components
// must spell them alike.
bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }


// Modules of the map that the code index of the same export does not know.
Rows unknown_modules(const fs::path& export_dir, const fs::path& refs_db, const fs::path& work) {
  const fs::path index_db = work / "index.sqlite3";
  // The index goes into the caller's work folder, so the map being checked must not itself be
  // work/index.sqlite3.
  const RunResult r = run({"__indexer", "index", "--root", export_dir.string(), "--db", index_db.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  Rows known = rows(index_db, "SELECT path FROM modules");
  // The query above sets no order and binary_search needs one, so the rows are sorted by the same
  // comparison that the search uses.
  std::sort(known.begin(), known.end());
  Rows unknown;
  for (const auto& m : rows(refs_db, "SELECT DISTINCT module FROM refs"))
    if (!std::binary_search(known.begin(), known.end(), m)) unknown.push_back(m);
  // The rows themselves are returned rather than a count, so a failed comparison with an empty
  // Rows prints the paths that differ.
  return unknown;
}

TEST(DependenciesCommand, MapsTheDemoExportAndAnswers) {
  files::TempDir dir;
  // Nothing here creates the data folder, so the command has to create it for its output.
  const fs::path db = dir.path() / "data" / "dependencies.sqlite3";
  const RunResult r = run({"__dependencies", "--source", demo_export().string(), "--out", db.string()});
  // The build must succeed before anything else is worth checking: every query below reads this
  // file.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Both counts describe the demo export: a new module or reference there changes them here and in
  // the rebuild check at the end of this test.
  EXPECT_EQ(r.out, "Обработано BSL: 16; ссылок на объекты: 20; ошибок: 0\nБаза зависимостей: " + db.string() + "\n");

  // What is only in comments or strings is not there; Метаданные.Справочники counts.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM refs WHERE object_name IN ('Партнеры', 'ВозвратТоваров')"), (Rows{{"0"}}));
  // Module paths are stored with the platform's separators, hence native_path. The line number is
  // that of the demo module, so adding lines above it breaks this check.
  EXPECT_EQ(rows(db, "SELECT kind, object_name FROM refs WHERE module = '" +
                         native_path({"CommonModules", "КонтрагентыСобытия", "Ext", "Module.bsl"}) + "' AND line = 26"),
            (Rows{{"Справочники", "Контрагенты"}}));
  // Two references to one object on the same line are two rows, not one.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM refs WHERE module = '" +
                         native_path({"Documents", "ЗаказПокупателя", "Ext", "ObjectModule.bsl"}) +
                         "' AND line = 101 AND kind = 'Перечисления' AND object_name = 'СтатусыЗаказов'"),
            (Rows{{"2"}}));
  EXPECT_EQ(rows(db, "SELECT DISTINCT kind FROM refs ORDER BY kind"),
            (Rows{{"Документы"}, {"Обработки"}, {"Перечисления"}, {"РегистрыНакопления"}, {"РегистрыСведений"},
                  {"Справочники"}}));
  EXPECT_EQ(unknown_modules(demo_export(), db, dir.path()), Rows{});

  // A part of the name is enough for --find: "ДоговорыКонтр" finds ДоговорыКонтрагентов. When both
  // options are given --find wins, so the answer is a list of places and its limit stays 80, not
  // 3.
  const RunResult find = run({"__dependencies", "--out", db.string(), "--find", "ДоговорыКонтр", "--top", "3"});
  EXPECT_EQ(find.code, 0) << find.err;
  EXPECT_EQ(find.out, "Справочники.ДоговорыКонтрагентов | " + native_path({"Catalogs", "Контрагенты", "Ext", "ObjectModule.bsl"}) +
                          ":44\nПоказано строк: 1 (максимум 80)\n");

  // The ranking counts modules, not references, and --top 2 cuts it to two lines. No --source is
  // needed, since the existing map is read.
  const RunResult top = run({"__dependencies", "--out", db.string(), "--top", "2"});
  EXPECT_EQ(top.code, 0) << top.err;
  EXPECT_EQ(top.out, "    4 модулей | Справочники.Контрагенты\n    2 модулей | Перечисления.СтатусыЗаказов\n");

  // --top 0 is no query: the map is built again from --source.
  const RunResult again = run({"__dependencies", "--source", demo_export().string(), "--out", db.string(), "--top", "0"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("Обработано BSL: 16; ссылок на объекты: 20;")) << again.out;
  // Still 20 and not 40: a rebuild replaces the old rows instead of adding to them.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM refs"), (Rows{{"20"}}));
}

TEST(DependenciesCommand, RefusalsAndUsageErrors) {
  files::TempDir dir;
  const std::string none = (dir.path() / "нет.sqlite3").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // a part of standard error
  };
  // Code 1 is for a folder or database that is not as required, code 2 for arguments that cannot
  // be accepted. The second row names a folder that exists but has no Configuration.xml.
  const Case cases[] = {
      {{"--source", (dir.path() / "нет").string(), "--out", none}, 1,
       "Не найдена папка конфигурации: " + (dir.path() / "нет").string() + "\n"},
      {{"--source", dir.path().string(), "--out", none}, 1, "В папке нет Configuration.xml; проверьте --source\n"},
      {{"--find", "Контрагенты", "--out", none}, 1, "Индекс не найден. Запустите без --find/--top для построения.\n"},
      {{"--top", "5", "--out", none}, 1, "Индекс не найден. Запустите без --find/--top для построения.\n"},
      {{"--top", "много"}, 2, "--top"},
      {{"--top", "-1"}, 2, "число не может быть отрицательным"},
      {{"--root", "x"}, 2, "--root"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"__dependencies"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.code, c.code) << c.err;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
  }
  // SQLite creates a missing file by default when it opens one, so a query against an absent map
  // could leave an empty database that later looks like a built one.
  EXPECT_FALSE(fs::exists(none));

  const RunResult help = run({"__dependencies", "--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* text : {"Карта текстовых ссылок на объекты 1С в BSL", "Фильтр по имени объекта",
                           "Топ объектов по числу модулей", "H:\\1c-Workspace", "H:\\1c-Analysis\\dependencies.sqlite3"})
    EXPECT_TRUE(contains(help.out, text)) << text;
}

TEST(DependenciesCommand, RealConfiguration) {
  const auto corpus = corpus_export();
  // The corpus is optional: without it the test is skipped, not failed.
  if (!corpus) GTEST_SKIP() << "the corpus is not beside the project";
  files::TempDir dir;
  const fs::path db = dir.path() / "dependencies.sqlite3";
  const RunResult r = run({"__dependencies", "--source", corpus->string(), "--out", db.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // The number of modules is fixed, but the number of references is left open; only the text
  // around it is checked.
  EXPECT_TRUE(r.out.starts_with("Обработано BSL: 2197; ссылок на объекты: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "; ошибок: 0\n")) << r.out;
  EXPECT_EQ(unknown_modules(*corpus, db, dir.path()), Rows{});
  // The comparison is made in SQL and yields 1 or 0, so the expected row is "1" for any count
  // above 1000.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) > 1000 FROM refs WHERE kind = 'Справочники'"), (Rows{{"1"}}));
}

}  // namespace
}  // namespace korvalis::testing
