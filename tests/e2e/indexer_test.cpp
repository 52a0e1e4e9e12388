// The code indexer's own command line, run as the index rebuild runs it.

#include <gtest/gtest.h>

#include "base/sqlite.h"
#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

// Builds the code index from an export with the indexer command, then checks it from two sides:
// through the command's own stats, symbols and search answers, and through direct queries on the
// database. The demo test takes its expected totals from a walk of the export, while the test on
// the real corpus uses fixed ones and is skipped where the corpus is absent. Refused commands are
// run from a table of arguments, exit codes and messages, and must leave no database behind.
bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Gives the expected totals independently of the indexer. The extension is passed with its dot and
// compared exactly, so a file ending in ".BSL" would not count.
int64_t count(const fs::path& root, std::string_view ext) {
  int64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() == ext) ++n;
  return n;
}

// Fit for queries that always yield a row, as COUNT(*) does even on an empty table, because the
// result of step is not looked at. The statement is declared after the connection and so is
// destroyed before it.
int64_t scalar(const fs::path& db, const std::string& sql) {
  auto conn = sqlite::open_read_only(db);
  auto q = conn.prepare(sql);
  q.step();
  return q.integer(0);
}

TEST(IndexerCommand, IndexesTheDemoExportAndAnswers) {
  files::TempDir dir;
  const fs::path db = dir.path() / "data" / "index.sqlite3";
  const fs::path demo = demo_export();
  const RunResult r = run({"__indexer", "index", "--root", demo.string(), "--db", db.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const int64_t bsl = count(demo, ".bsl"), xml = count(demo, ".xml");
  // Without this lower limit an empty walk would let the comparisons below pass as zero equal to
  // zero.
  ASSERT_GT(bsl, 10);
  EXPECT_TRUE(contains(r.out, "Индекс: " + db.string() + "\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "BSL модулей: " + std::to_string(bsl) + " | XML: " + std::to_string(xml) +
                                  " | Процедур/функций: "))
      << r.out;
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM modules"), bsl);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM metadata"), xml);
  // Every module has its text without CR and its declarations.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM modules WHERE instr(source, char(13)) > 0"), 0);
  EXPECT_GT(scalar(db, "SELECT COUNT(*) FROM symbols"), bsl);
  // A module's id doubles as the rowid of its full-text entry, so no module may lack an entry
  // under its own id.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM modules WHERE id NOT IN (SELECT rowid FROM module_fts)"), 0);

  const RunResult st = run({"__indexer", "stats", "--db", db.string()});
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(st.out.starts_with("modules " + std::to_string(bsl) + "\nmetadata " + std::to_string(xml) + "\n"))
      << st.out;
  // These two figures are fixed, so adding or removing a catalog module or a common module in the
  // demo export means changing them here.
  EXPECT_TRUE(contains(st.out, "\nКрупнейшие разделы BSL:\nСправочники                  5\nОбщие модули                 4\n")) << st.out;

  const RunResult sym = run({"__indexer", "symbols", "ОбработкаПроведения", "--db", db.string()});
  EXPECT_EQ(sym.code, 0);
  EXPECT_TRUE(contains(sym.out, "Процедура ОбработкаПроведения\n")) << sym.out;
  EXPECT_TRUE(contains(sym.out, "Найдено (не более лимита): ")) << sym.out;

  // With the limit at 1 the closing line must report exactly one hit, however many modules contain
  // the text.
  const RunResult text = run({"__indexer", "search", "Справочники.Контрагенты", "--db", db.string(), "--limit", "1"});
  EXPECT_EQ(text.code, 0);
  EXPECT_TRUE(text.out.ends_with("Найдено (не более лимита): 1\n")) << text.out;
}

// Usage errors end with code 2, and requests that are well formed but cannot be carried out end
// with code 1.
TEST(IndexerCommand, RefusalsAndUsageErrors) {
  files::TempDir dir;
  const fs::path demo = demo_export();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // a part of standard error
  };
  // This path lies in the demo export itself, so the indexing case that names it has to be refused
  // before anything is written there.
  const std::string inside = (demo / "index.sqlite3").string();
  const Case cases[] = {
      {{"search", "--db", inside}, 2, "Укажите искомую строку"},
      {{"symbols"}, 2, "Укажите искомую строку"},
      {{"stats", "--limit", "много"}, 2, "--limit"},
      {{"reindex"}, 2, "command"},
      {{"index", "--root", demo.string(), "--db", inside}, 1,
       "Ошибка: Индекс SQLite должен находиться ВНЕ исходной папки выгрузки\n"},
      {{"index", "--root", dir.path().string(), "--db", (dir.path() / "../x.sqlite3").string()}, 1,
       "Ошибка: Не найден Configuration.xml в указанной папке выгрузки 1С\n"},
      {{"search", "x", "--db", (dir.path() / "none.sqlite3").string()}, 1,
       "Ошибка: База индекса ещё не создана. Сначала запустите index.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"__indexer"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.code, c.code) << c.err;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
  }
  EXPECT_FALSE(fs::exists(inside));
  // Searching a database that does not exist must report it and not create an empty file in its
  // place.
  EXPECT_FALSE(fs::exists(dir.path() / "none.sqlite3"));
}

// The exact totals belong to one particular corpus and have to be updated together with it. The
// skip also returns from the test, so the pointer-like corpus value is used only when it is set.
TEST(IndexerCommand, RealConfiguration) {
  const auto corpus = corpus_export();
  if (!corpus) GTEST_SKIP() << "the corpus is not beside the project";
  files::TempDir dir;
  const fs::path db = dir.path() / "index.sqlite3";
  const RunResult r = run({"__indexer", "index", "--root", corpus->string(), "--db", db.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "BSL модулей: 2197 | XML: 5885 | ")) << r.out;
  EXPECT_TRUE(contains(r.out, "| Ошибок: 0\n")) << r.out;
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM module_fts"), 2197);
  EXPECT_GT(scalar(db, "SELECT COUNT(*) FROM symbols"), 30000);
}

}  // namespace
}  // namespace korvalis::testing
