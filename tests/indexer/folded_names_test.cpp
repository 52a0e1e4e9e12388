/*
 * Compares name searches that use the folded name tables with searches on the same index after
 * those tables are dropped, and checks the index behind a module's declarations. The first test
 * collects its answers from the tables and from names held in memory, removes the tables, and asks
 * again. That order matters, since dropping them cannot be undone within the test.
 */
#include "indexer/folded_names.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/files.h"
#include "indexer/code_index.h"
#include "indexer/read.h"
#include "indexer/search.h"
#include "tests/support/fixture.h"

namespace korvalis::indexer {
namespace {

using testing::write;

// The search with the names folded at build time answers exactly what it
// answers folding every row at the query, in every script and casing.
TEST(FoldedNames, SearchAnswersAsWithFoldingPerRow) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src", db_path = dir.path() / "index.sqlite3";
  write(src, "Configuration.xml", "<x/>");
  // Names that differ by case, by Ё and by ß against ss, where folding only ASCII letters would
  // lose matches.
  const char* const objects[] = {"Товары", "ТОВАРНЫЙЧек", "Ёлки", "Strasse", "STRAßE", "ПрочиеТовары"};
  for (const char* o : objects) {
    write(src, std::string("Catalogs/") + o + "/Ext/ObjectModule.bsl",
          std::string("Процедура Записать") + o + "()\nКонецПроцедуры\n// товар\n");
    write(src, std::string("Documents/Заказ") + o + "/Forms/Форма/Ext/Form/Module.bsl",
          std::string("&НаКлиенте\nФункция ПолучитьЁлку") + o + "() Экспорт\nКонецФункции\n");
  }
  write(src, "CommonModules/Общий/Ext/Module.bsl", "Процедура ТОВАРЫ_Обновить()\nКонецПроцедуры\nПроцедура товары()\nКонецПроцедуры\n");
  std::ostringstream out, err;
  index(src, db_path, out, err);

  // Of one, two, three bytes and more; across a path's separators; in
  // every name, in some, in none.
  const char* const queries[] = {"товар", "ТОВАР", "ёлк", "ЁЛКУ", "strasse", "ß", "forms\\", "Form", "_обн", "%", "нигде",
                                 "ы/ext/obj", "ки/ext", "s", "ю", "тов", "OBJECTMODULE.BSL", "ы_о", "ыт"};
  const std::vector<std::string> terms(std::begin(queries), std::end(queries));
  std::map<std::string, std::vector<SearchHit>> folded, held;
  Passes folded_passes;
  {
    // The block closes this connection before the next one opens the file for writing.
    auto db = sqlite::open_read_only(db_path);
    ASSERT_TRUE(has_folded_names(db));
    // And with the names held in memory, as a server keeps them.
    const std::optional<SearchNames> names = SearchNames::load(db);
    ASSERT_TRUE(names);
    SearchOptions in_memory;
    // The options keep a pointer, so names has to outlive every search made with them.
    in_memory.names = &*names;
    for (const char* q : queries) {
      // Limits of 1 and 2 cut the list short, so the order of the best hits is compared and not
      // just which modules match.
      for (int64_t limit : {1, 2, 60}) {
        folded[q + std::to_string(limit)] = search_modules(db, q, limit);
        held[q + std::to_string(limit)] = search_modules(db, q, limit, in_memory);
      }
    }
    folded_passes = name_passes(db, terms, 3, 3);
  }
  {
    auto rw = sqlite::Db::open(db_path);
    // Everything else in the index stays as built, so any difference in the answers comes from the
    // folding.
    rw.exec("DROP TABLE module_names; DROP TABLE symbol_names");
  }
  auto db = sqlite::open_read_only(db_path);
  // Were the tables still found, the comparison below would set the folded search against itself
  // and prove nothing.
  ASSERT_FALSE(has_folded_names(db));
  // The question context's passes too.
  const Passes per_row_passes = name_passes(db, terms, 3, 3);
  EXPECT_EQ(folded_passes.names, per_row_passes.names);
  EXPECT_EQ(folded_passes.symbols, per_row_passes.symbols);
  // The first term, товар, must find names, or two empty passes would count as agreement. The
  // lower bound of 10 hits further down serves the same purpose for search_modules.
  EXPECT_EQ(per_row_passes.names[0].size(), 3u);
  for (const char* q : queries) {
    for (int64_t limit : {1, 2, 60}) {
      const auto per_row = search_modules(db, q, limit);
      EXPECT_EQ(folded[q + std::to_string(limit)], per_row) << q << " " << limit;
      EXPECT_EQ(held[q + std::to_string(limit)], per_row) << q << " " << limit;
      if (std::string(q) == "товар" && limit == 60) {
        EXPECT_GE(per_row.size(), 10u);
      }
    }
  }
}

// A module's declarations are read through the index on (module_id, line).
TEST(FoldedNames, DeclarationsOfAModuleUseTheirIndex) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src", db_path = dir.path() / "index.sqlite3";
  write(src, "Configuration.xml", "<x/>");
  // Б is declared before А, so an answer sorted by name instead of line would fail the last check.
  write(src, "CommonModules/Общий/Ext/Module.bsl", "Процедура Б()\nКонецПроцедуры\nПроцедура А()\nКонецПроцедуры\n");
  std::ostringstream out, err;
  index(src, db_path, out, err);
  auto db = sqlite::open_read_only(db_path);
  const auto plan = testing::rows(db, "EXPLAIN QUERY PLAN SELECT name, kind, line FROM symbols WHERE module_id = 1 ORDER BY line, rowid");
  ASSERT_FALSE(plan.empty());
  // The last column of SQLite's query plan is its description of the step, which names the index
  // used.
  EXPECT_NE(plan[0].back().find("symbols_by_module"), std::string::npos) << plan[0].back();
  EXPECT_EQ(module_symbols(db, 1), (std::vector<Symbol>{{"Б", "Процедура", 1}, {"А", "Процедура", 3}}));
}

}  // namespace
}  // namespace korvalis::indexer
