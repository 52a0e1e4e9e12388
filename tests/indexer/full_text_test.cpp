#include "indexer/full_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "indexer/code_index.h"
#include "tests/support/fixture.h"

namespace korvalis::indexer {
namespace {

using testing::Rows;
using testing::rows;
using testing::write;

// An export whose texts give unicode61 its cases: letter case in two
// scripts, Ё, diacritics it removes, digits, underscores, punctuation, an
// empty module, and enough text that FTS5 writes several segments before
// its merge; `modules` more small ones, past COMMIT_EVERY for a build that
// commits between them.
struct Export {
  files::TempDir dir;
  fs::path root = dir.path() / "src";
  fs::path db = dir.path() / "index.sqlite3";

  explicit Export(int modules) {
    write(root, "Configuration.xml", "<MetaDataObject/>");
    write(root, "CommonModules/Общий/Ext/Module.bsl",
          "Процедура НайтиПоКоду(Код) Экспорт\n\tЗапрос = Новый Запрос(\"ВЫБРАТЬ Ссылка ИЗ Справочник.Ёлки\");\n"
          "\t// café naïve Straße ЁЛКА ёлка\nКонецПроцедуры\n");
    write(root, "CommonModules/Пустой/Ext/Module.bsl", "");
    for (int i = 0; i < modules; ++i)
      write(root, "Catalogs/Справочник" + std::to_string(i) + "/Ext/ObjectModule.bsl",
            "Функция Значение_" + std::to_string(i) + "(Параметр" + std::to_string(i % 7) +
                ")\n\tВозврат Запрос.Выполнить().Выгрузить(); // ЗАПРОС " + std::to_string(i * 31) +
                "\nКонецФункции\n");
    std::string large;
    for (int i = 0; large.size() < 3'000'000; ++i)
      large += "Слово" + std::to_string(i % 5000) + " word" + std::to_string(i % 777) + " Ещё_" + std::to_string(i) + "\n";
    write(root, "DataProcessors/Большая/Ext/ObjectModule.bsl", large);
  }
};

// The table the build made beside one filled from the same rows by FTS5
// itself, as the build once did: same definition, unicode61 tokenising
// every text in the index's own connection.
void add_reference_table(sqlite::Db& db) {
  std::string schema = FTS_SCHEMA;
  schema.replace(schema.find("module_fts"), std::string_view("module_fts").size(), "reference_fts");
  db.exec(schema);
  db.exec("INSERT INTO reference_fts(reference_fts) VALUES ('rebuild')");
}

// Every term of a table in every place of every row and column: its whole
// index as FTS5 reads it.
Rows instances(sqlite::Db& db, const std::string& table) {
  db.exec("DROP TABLE IF EXISTS temp.instances; CREATE VIRTUAL TABLE temp.instances USING fts5vocab(main, " + table +
          ", instance)");
  return rows(db, "SELECT term, doc, col, offset FROM temp.instances");
}

struct FullTextBuild : ::testing::TestWithParam<int> {};

TEST_P(FullTextBuild, TheTableHoldsWhatInsertingItsRowsMakes) {
  Export e(GetParam());
  sqlite::Db db = connect(e.db);
  std::ostringstream out, err;
  const BuildCounts counts = build(db, e.root, {.fresh_file = true}, out, err);
  ASSERT_EQ(counts.errors, 0);
  ASSERT_EQ(err.str(), "");
  add_reference_table(db);

  const Rows built = instances(db, "module_fts");
  EXPECT_GT(built.size(), 280'000u);
  EXPECT_EQ(built, instances(db, "reference_fts"));
  EXPECT_EQ(rows(db, "SELECT id, hex(sz) FROM module_fts_docsize"),
            rows(db, "SELECT id, hex(sz) FROM reference_fts_docsize"));
  EXPECT_EQ(rows(db, "SELECT block FROM module_fts_data WHERE id = 1"),
            rows(db, "SELECT block FROM reference_fts_data WHERE id = 1"));  // the rows' and words' totals
  EXPECT_EQ(rows(db, "SELECT rowid, path, source FROM module_fts"), rows(db, "SELECT rowid, path, source FROM reference_fts"));
  EXPECT_EQ(rows(db, "SELECT k, v FROM module_fts_config"),
            (Rows{{"automerge", "4"}, {"version", "4"}}));

  // The same answers to queries, from the build's own connection and from a
  // reader's.
  for (const char* query : {"НайтиПоКоду", "ёлка", "ЁЛКИ", "cafe", "strasse", "запрос", "\"Новый Запрос\"",
                            "Знач*", "catalogs AND справочник17", "word776 NEAR слово4999", "path:ext", "Ещё_59999"}) {
    SCOPED_TRACE(query);
    const std::string match = std::string(" MATCH '") + query + "' ORDER BY rowid";
    const Rows found = rows(db, "SELECT rowid FROM module_fts WHERE module_fts" + match);
    EXPECT_EQ(found, rows(db, "SELECT rowid FROM reference_fts WHERE reference_fts" + match));
    EXPECT_EQ(found, rows(e.db, "SELECT rowid FROM module_fts WHERE module_fts" + match));
  }
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM module_fts WHERE module_fts MATCH 'запрос'"),
            (Rows{{std::to_string(GetParam() + 1)}}));
  EXPECT_NO_THROW(db.exec("INSERT INTO module_fts(module_fts) VALUES ('integrity-check')"));
}

// Within one transaction of the build, and across its commits.
INSTANTIATE_TEST_SUITE_P(Modules, FullTextBuild, ::testing::Values(3, 2 * static_cast<int>(COMMIT_EVERY) + 30));

TEST(FullText, RecordedTokensAreUnicode61s) {
  sqlite::Db db = sqlite::Db::open_name(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  const auto unicode61 = Unicode61::of(db);
  ASSERT_TRUE(unicode61);
  const TextTokens t = unicode61->tokens("Запрос.Выполнить(); // ЁЛКА café_2");
  std::vector<std::string> words;
  uint32_t from = 0;
  for (const auto& token : t.tokens) {
    words.push_back(t.bytes.substr(from, token.end - from));
    from = token.end;
  }
  EXPECT_EQ(words, (std::vector<std::string>{"запрос", "выполнить", "ёлка", "cafe", "2"}));
  EXPECT_EQ(t.tokens.front().start, 0);
  EXPECT_EQ(t.tokens.front().stop, static_cast<int32_t>(std::string_view("Запрос").size()));
  EXPECT_TRUE(unicode61->tokens("").tokens.empty());
}

}  // namespace
}  // namespace korvalis::indexer
