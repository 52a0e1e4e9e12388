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

  const char* const queries[] = {"товар", "ТОВАР", "ёлк", "ЁЛКУ", "strasse", "ß", "forms\\", "Form", "_обн", "%", "нигде"};
  const std::vector<std::string> terms(std::begin(queries), std::end(queries));
  std::map<std::string, std::vector<SearchHit>> folded, held;
  Passes folded_passes;
  {
    auto db = sqlite::open_read_only(db_path);
    ASSERT_TRUE(has_folded_names(db));
    // And with the names held in memory, as a server keeps them.
    const std::optional<SearchNames> names = SearchNames::load(db);
    ASSERT_TRUE(names);
    SearchOptions in_memory;
    in_memory.names = &*names;
    for (const char* q : queries) {
      for (int64_t limit : {1, 2, 60}) {
        folded[q + std::to_string(limit)] = search_modules(db, q, limit);
        held[q + std::to_string(limit)] = search_modules(db, q, limit, in_memory);
      }
    }
    folded_passes = name_passes(db, terms, 3, 3);
  }
  {
    auto rw = sqlite::Db::open(db_path);
    rw.exec("DROP TABLE module_names; DROP TABLE symbol_names");
  }
  auto db = sqlite::open_read_only(db_path);
  ASSERT_FALSE(has_folded_names(db));
  // The question context's passes too.
  const Passes per_row_passes = name_passes(db, terms, 3, 3);
  EXPECT_EQ(folded_passes.names, per_row_passes.names);
  EXPECT_EQ(folded_passes.symbols, per_row_passes.symbols);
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

// A server's names of an index file: read once, kept while the file stays
// as it was, read anew once a rebuild has swapped in another; none for a
// file built before the folded names. A name holding the NUL that joins the
// names in memory is not matched across two of them.
TEST(FoldedNames, NamesHeldPerFileFollowTheSwap) {
  files::TempDir dir;
  const fs::path db_path = dir.path() / "index.sqlite3";
  auto build = [&](const std::string& name, const fs::path& to) {
    const fs::path src = dir.path() / ("src" + name);
    write(src, "Configuration.xml", "<x/>");
    write(src, "CommonModules/" + name + "/Ext/Module.bsl", "Процедура Обновить" + name + "()\nКонецПроцедуры\n");
    write(src, "CommonModules/Ещё" + name + "/Ext/Module.bsl", "// пусто\n");
    std::ostringstream out, err;
    index(src, to, out, err);
  };
  build("Первый", db_path);
  SearchNamesCache cache;
  auto found = [&](std::string_view q) {
    const auto before = files::stamp_of(db_path);
    auto db = sqlite::open_read_only(db_path);
    SearchOptions options;
    const auto names = cache.names(db_path, before, db);
    options.names = names.get();
    std::vector<std::string> paths;
    for (const auto& h : search_modules(db, q, 60, options)) paths.push_back(h.path);
    return std::pair(paths, names);
  };
  const auto [first, names] = found("обновитьпервый");
  ASSERT_TRUE(names);
  EXPECT_EQ(first, std::vector<std::string>{"CommonModules/Первый/Ext/Module.bsl"});
  EXPECT_EQ(found("первый").second, names);  // the same, not read again
  EXPECT_EQ(found("первый").first, (std::vector<std::string>{"CommonModules/ЕщёПервый/Ext/Module.bsl",
                                                              "CommonModules/Первый/Ext/Module.bsl"}));
  EXPECT_TRUE(found(std::string("первый\0", 13)).first.empty());
  EXPECT_TRUE(found(std::string("ый\0ещё", 11)).first.empty());

  build("Второй", dir.path() / "next.sqlite3");
  fs::rename(dir.path() / "next.sqlite3", db_path);
  const auto [second, renewed] = found("обновить");
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed, names);
  EXPECT_EQ(second, std::vector<std::string>{"CommonModules/Второй/Ext/Module.bsl"});

  {
    auto rw = sqlite::Db::open(db_path);
    rw.exec("DROP TABLE module_names; DROP TABLE symbol_names");
  }
  const auto [old_build, none] = found("обновить");
  EXPECT_FALSE(none);
  EXPECT_EQ(old_build, second);
}

// A module's declarations are read through the index on (module_id, line).
TEST(FoldedNames, DeclarationsOfAModuleUseTheirIndex) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src", db_path = dir.path() / "index.sqlite3";
  write(src, "Configuration.xml", "<x/>");
  write(src, "CommonModules/Общий/Ext/Module.bsl", "Процедура Б()\nКонецПроцедуры\nПроцедура А()\nКонецПроцедуры\n");
  std::ostringstream out, err;
  index(src, db_path, out, err);
  auto db = sqlite::open_read_only(db_path);
  const auto plan = testing::rows(db, "EXPLAIN QUERY PLAN SELECT name, kind, line FROM symbols WHERE module_id = 1 ORDER BY line, rowid");
  ASSERT_FALSE(plan.empty());
  EXPECT_NE(plan[0].back().find("symbols_by_module"), std::string::npos) << plan[0].back();
  EXPECT_EQ(module_symbols(db, 1), (std::vector<Symbol>{{"Б", "Процедура", 1}, {"А", "Процедура", 3}}));
}

}  // namespace
}  // namespace korvalis::indexer
