/*
 * Builds indexes from small source exports written to a temporary folder, then checks the SQLite
 * file, the messages and the search output that result. Tests call `index` with paths, or
 * `connect` and `build` when they must put a hook or an authorizer on the very connection that
 * does the writing. Several run `index` again over an existing file, or hand it a listing altered
 * after the walk, to pin down what a rebuild or a changed folder may leave behind. The query tests
 * share a fixture that adds two documents to the export and indexes it before each test. Rows are
 * read back through a new read-only connection or the one that built them.
 */
#include "indexer/code_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/errors.h"
#include "base/listing.h"
#include "tests/support/fixture.h"

namespace korvalis::indexer {
namespace {

using testing::native_path;
using testing::rows;
using testing::write;

// A small export with the cases the build must take in its stride.
struct Export {
  // The member order matters: `root` and `db` are initialised from `dir`, so `dir` must be
  // declared before them.
  files::TempDir dir;
  fs::path root = dir.path() / "src";
  // The `data` folder is not created here. `index` has to make it, while tests that open the
  // database themselves create it first.
  fs::path db = dir.path() / "data" / "index.sqlite3";
  std::ostringstream out, err;

  // Writes three modules, three XML files and two files of other kinds, which must show up in no
  // count. The expected totals in the tests below start from these numbers, so a file added here
  // changes them.
  Export() {
    write(root, "Configuration.xml", "<MetaDataObject/>");
    write(root, "Catalogs/Контрагенты.xml", "<MetaDataObject/>");
    write(root, "Catalogs/Контрагенты/Ext/ObjectModule.bsl",
          "\xEF\xBB\xBF// КОНТРАГЕНТЫ\r\n\r\nПроцедура ПередЗаписью(Отказ)\r\n"
          "\tСсылка = Справочники.Контрагенты.НайтиПоКоду(\"50%\");\r\nКонецПроцедуры\r\n");
    // UTF-16 little-endian with its mark: "Функция Ф()\n"
    std::u16string u = u"Функция Ф()\r\n";
    std::string bytes = "\xFF\xFE";
    // Low byte first, then high: "Ф" is U+0424 and goes out as 24 04. Every character used here
    // fits in one UTF-16 unit, so no surrogate pairs arise.
    for (char16_t c : u) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    // The extension is in capitals on purpose: the file must still be taken as a module.
    write(root, "CommonModules/Общий/Ext/Module.BSL", bytes);
    write(root, "CommonModules/Общий.xml", "<MetaDataObject/>");
    // A lower-case English keyword and no line feed at the end of the text. The declaration must
    // be found all the same, and its kind stored as it is spelled here.
    write(root, "Ext/ManagedApplicationModule.bsl", "procedure ПриНачалеРаботыСистемы()\nEndProcedure");
    write(root, "Ext/ParentConfigurations.bin", "ignored");
    write(root, "readme.txt", "ignored");
  }

  sqlite::Db ro() const { return sqlite::open_read_only(db); }
};

// FTS5's own check that its index holds exactly the words of the rows it
// reads; throws when they differ.
void check_full_text(const fs::path& db_path) {
  // FTS5 takes its commands as an INSERT into the column named after the table, so this needs a
  // writable connection and `ro()` would not do.
  sqlite::Db db = sqlite::Db::open(db_path);
  db.exec("INSERT INTO module_fts(module_fts) VALUES ('integrity-check')");
}

TEST(CodeIndex, BuildsModulesSymbolsMetadataAndFullText) {
  Export e;
  const BuildCounts counts = index(e.root, e.db, e.out, e.err);
  // One declaration in each of the three modules gives the three symbols.
  EXPECT_EQ(counts, (BuildCounts{.bsl = 3, .xml = 3, .symbols = 3, .errors = 0}));
  EXPECT_EQ(e.err.str(), "");
  EXPECT_EQ(e.out.str(), "Индекс: " + e.db.string() +
                             "\nBSL модулей: 3 | XML: 3 | Процедур/функций: 3 | Ошибок: 0\n");

  auto db = e.ro();
  const std::string catalog = native_path({"Catalogs", "Контрагенты", "Ext", "ObjectModule.bsl"});
  // The size is that of the file on disk, with its mark and carriage returns, while the stored
  // text has no CR left: `instr` gives 0.
  EXPECT_EQ(rows(db, "SELECT category, object_name, size_bytes, lines, instr(source, char(13)) FROM modules "
                     "WHERE path = '" + catalog + "'"),
            (std::vector<std::vector<std::string>>{{"Catalogs", "Контрагенты",
                                                    std::to_string(fs::file_size(e.root / catalog)), "5", "0"}}));
  // Sorted by name, not by path: "Пе" comes before "Пр", and "Ф" last. The line numbers count from
  // 1.
  EXPECT_EQ(rows(db, "SELECT m.path, s.kind, s.name, s.line FROM symbols s JOIN modules m ON m.id = s.module_id "
                     "ORDER BY s.name"),
            (std::vector<std::vector<std::string>>{
                {catalog, "Процедура", "ПередЗаписью", "3"},
                {native_path({"Ext", "ManagedApplicationModule.bsl"}), "procedure", "ПриНачалеРаботыСистемы", "1"},
                {native_path({"CommonModules", "Общий", "Ext", "Module.BSL"}), "Функция", "Ф", "1"},
            }));
  // The UTF-16 module is stored as UTF-8, without its mark and with LF for CR LF.
  EXPECT_EQ(rows(db, "SELECT source FROM modules WHERE object_name = 'Общий'"),
            (std::vector<std::vector<std::string>>{{"Функция Ф()\n"}}));
  // A file directly under the root has no folder to name its category, so the file name itself
  // serves, and the object is that name without its extension.
  EXPECT_EQ(rows(db, "SELECT path, category, object_name FROM metadata ORDER BY path"),
            (std::vector<std::vector<std::string>>{
                {native_path({"Catalogs", "Контрагенты.xml"}), "Catalogs", "Контрагенты"},
                {native_path({"CommonModules", "Общий.xml"}), "CommonModules", "Общий"},
                {"Configuration.xml", "Configuration.xml", "Configuration"},
            }));
  // The full-text table mirrors the modules under their ids.
  EXPECT_EQ(rows(db, "SELECT m.path FROM module_fts f JOIN modules m ON m.id = f.rowid "
                     "WHERE module_fts MATCH 'НайтиПоКоду'"),
            (std::vector<std::vector<std::string>>{{catalog}}));
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM module_fts"), (std::vector<std::vector<std::string>>{{"3"}}));
  // The text is stored once: the table reads it from `modules`.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'module_fts_content'"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_NO_THROW(check_full_text(e.db));
  // WAL mode is kept in the database file, so this new connection sees what the build set.
  EXPECT_EQ(rows(db, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'ix_%' ORDER BY name"),
            (std::vector<std::vector<std::string>>{{"ix_modules_object"}, {"ix_symbols_name"}}));
}

TEST(CodeIndex, RebuildHoldsExactlyOneExport) {
  Export e;
  index(e.root, e.db, e.out, e.err);
  // Takes away one module, one XML file and one symbol, so each count falls from 3 to 2 in the
  // second build.
  fs::remove_all(e.root / "Catalogs");
  const BuildCounts counts = index(e.root, e.db, e.out, e.err);
  EXPECT_EQ(counts, (BuildCounts{.bsl = 2, .xml = 2, .symbols = 2, .errors = 0}));
  auto db = e.ro();
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM modules WHERE category = 'Catalogs'"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  // The module's words must leave the full-text table together with its row, or a search would
  // return ids that `modules` no longer has.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM module_fts WHERE module_fts MATCH 'НайтиПоКоду'"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_NO_THROW(check_full_text(e.db));
}

TEST(CodeIndex, FileOfAnEarlierLayoutGetsTheCurrentFullTextTable) {
  Export e;
  fs::create_directories(e.db.parent_path());
  {
    // Earlier files kept a second copy of every text in the full-text table.
    sqlite::Db db = sqlite::Db::open(e.db);
    // Row 1 is an id the new modules use as well, so an old row left in place would pass for a hit
    // in a current module.
    db.exec("CREATE VIRTUAL TABLE module_fts USING fts5(path, source, tokenize='unicode61');"
            "INSERT INTO module_fts(rowid, path, source) VALUES (1, 'old.bsl', 'Устаревшее')");
  }
  // The block above has closed its connection by now, so the build opens the file with no other
  // connection on it.
  index(e.root, e.db, e.out, e.err);
  // Without this message the build did make a full-text table, so the counts below come from a new
  // one.
  EXPECT_EQ(e.out.str().find(NO_FTS_MESSAGE), std::string::npos);
  auto db = e.ro();
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM module_fts WHERE module_fts MATCH 'Устаревшее'"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM module_fts WHERE module_fts MATCH 'ПередЗаписью'"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_NO_THROW(check_full_text(e.db));
}

TEST(CodeIndex, UnreadableFileIsReportedAndSkipped) {
  Export e;
  // A link to what cannot be read is not followed: named on a line of its
  // own, counted neither as a module nor as an error.
  fs::create_symlink("/proc/self/mem", e.root / "Catalogs" / "Битый.bsl");
  const BuildCounts counts = index(e.root, e.db, e.out, e.err);
  EXPECT_EQ(counts.bsl, 3);
  EXPECT_EQ(counts.errors, 0);
  // The whole of `err` is compared: the link gives exactly one line and nothing else is reported.
  EXPECT_EQ(e.err.str(), "Пропущена символическая ссылка: " + native_path({"Catalogs", "Битый.bsl"}) + "\n");
  EXPECT_NE(e.out.str().find("Ошибок: 0"), std::string::npos);
}

TEST(CodeIndex, FoldersThatCannotBeListedAreNamedAndTheRestIsIndexed) {
  Export e;
  // The listing as a folder refused in the middle of the walk leaves it.
  listing::Listing listed = listing::list(e.root);
  // Paths in a listing are relative to the root and in the platform's native form, hence the
  // comparison with `native()`.
  const auto common = std::find_if(listed.begin(), listed.end(), [](const listing::Entry& x) {
    return x.kind == listing::Kind::folder && x.relative == fs::path("CommonModules").native();
  });
  ASSERT_NE(common, listed.end());
  // Neither added folder exists on disk; the build has to go by the entry's kind and error code
  // alone. Placed after a folder entry, it also shows that the walk goes on past it.
  listed.insert(common + 1, {files::utf8_path("Catalogs/Закрытая").make_preferred().native(), listing::Kind::unreadable, 0,
                             std::make_error_code(std::errc::permission_denied)});
  listed.push_back({files::utf8_path("Catalogs/Глубокая").make_preferred().native(), listing::Kind::too_deep, 0, {}});
  // With a listing passed in, the build works from it and does not find these folders by walking
  // the disk.
  const BuildCounts counts = index(e.root, e.db, e.out, e.err, false, &listed);
  // Each folder that was not listed counts as one error, and the real files are all still indexed.
  EXPECT_EQ(counts, (BuildCounts{.bsl = 3, .xml = 3, .symbols = 3, .errors = 2}));
  // These messages go to `out`, in the order of the listing and ahead of the summary. The too-deep
  // entry has an empty error code, so its line gives no system reason.
  EXPECT_EQ(e.out.str(), "Не удалось прочитать папку: " + native_path({"Catalogs", "Закрытая"}) + ": " +
                             korvalis::error_text(std::make_error_code(std::errc::permission_denied)) +
                             "\nПропущена папка глубже 64 уровней: " + native_path({"Catalogs", "Глубокая"}) +
                             "\nИндекс: " + e.db.string() +
                             "\nBSL модулей: 3 | XML: 3 | Процедур/функций: 3 | Ошибок: 2\n");
}

#ifndef _WIN32
TEST(CodeIndex, AFolderSwappedForALinkAfterTheListingIsNotRead) {
  Export e;
  ::setenv("KORVALIS_1C_PASSWORD", "секрет-из-окружения", 1);
  const listing::Listing listed = listing::list(e.root);
  // Between the listing and the read: the module's folder becomes a link to
  // a folder whose module is a link to this process's environment.
  const fs::path elsewhere = e.dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink("/proc/self/environ", elsewhere / "ObjectModule.bsl");
  const fs::path ext = e.root / "Catalogs" / "Контрагенты" / "Ext";
  // The real folder has to go first, since a link cannot be created at a path that exists.
  fs::remove_all(ext);
  fs::create_directory_symlink(elsewhere, ext);
  // The listing dates from before the swap, so it still names the module as an ordinary file under
  // `Ext`.
  const BuildCounts counts = index(e.root, e.db, e.out, e.err, false, &listed);
  ::unsetenv("KORVALIS_1C_PASSWORD");
  EXPECT_EQ(counts.bsl, 2);
  // Unlike a link met during the listing, which is skipped without an error, a file that can no
  // longer be read as listed counts as one.
  EXPECT_EQ(counts.errors, 1);
  EXPECT_NE(e.err.str().find("Ошибка файла: " + native_path({"Catalogs", "Контрагенты", "Ext", "ObjectModule.bsl"})),
            std::string::npos)
      << e.err.str();
  auto db = e.ro();
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM modules WHERE source LIKE '%секрет-из-окружения%'"),
            (testing::Rows{{"0"}}));
}
#endif

TEST(CodeIndex, AllXmlExportGivesNoModules) {
  files::TempDir dir;
  write(dir.path() / "src", "Configuration.xml", "<x/>");
  write(dir.path() / "src", "Enums/Статусы.xml", "<x/>");
  std::ostringstream out, err;
  const BuildCounts counts = index(dir.path() / "src", dir.path() / "i.sqlite3", out, err);
  EXPECT_EQ(counts, (BuildCounts{.bsl = 0, .xml = 2, .symbols = 0, .errors = 0}));
}

TEST(CodeIndex, RefusesBadFoldersBeforeOpeningTheDatabase) {
  Export e;
  std::ostringstream out, err;
  // Turns a call into comparable text: the message of a `UserError`, or "accepted" when nothing is
  // thrown. An exception of another type gets through and fails the test.
  auto message = [&](const fs::path& root, const fs::path& db) {
    try {
      index(root, db, out, err);
    } catch (const UserError& ex) {
      return std::string(ex.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(message(e.dir.path() / "missing", e.db), NO_EXPORT_MESSAGE);
  fs::create_directories(e.dir.path() / "empty");
  EXPECT_EQ(message(e.dir.path() / "empty", e.db), NO_EXPORT_MESSAGE);
  EXPECT_EQ(message(e.root, e.root / "index.sqlite3"), DB_INSIDE_EXPORT_MESSAGE);
  // The path resolves to `deep/index.sqlite3` under the root, so `..` and a folder that does not
  // exist yet must not hide that it lies inside the export.
  EXPECT_EQ(message(e.root, e.root / "Catalogs" / ".." / "deep" / "index.sqlite3"), DB_INSIDE_EXPORT_MESSAGE);
  // The refusal comes before anything is created: no database and no folder for one.
  EXPECT_FALSE(fs::exists(e.root / "index.sqlite3"));
  EXPECT_FALSE(fs::exists(e.root / "deep"));
  EXPECT_FALSE(fs::exists(e.db));
}

TEST(CodeIndex, WorksWhereFullTextIsRefused) {
  Export e;
  fs::create_directories(e.db.parent_path());
  // The authorizer belongs to one connection, so the test opens it here and calls `build` on it
  // instead of `index`, which takes a path.
  sqlite::Db db = connect(e.db);
  // Refuse virtual tables, as a library without FTS5 would.
  sqlite3_set_authorizer(
      db.get(),
      [](void*, int action, const char*, const char*, const char*, const char*) {
        // SQLITE_DENY makes preparing the CREATE VIRTUAL TABLE statement fail with an error; other
        // actions go through.
        return action == SQLITE_CREATE_VTABLE ? SQLITE_DENY : SQLITE_OK;
      },
      nullptr);
  const BuildCounts counts = build(db, e.root, {}, e.out, e.err);
  EXPECT_EQ(counts.bsl, 3);
  // `build` writes just this notice; the path and totals seen in the other tests come from
  // `index`.
  EXPECT_EQ(e.out.str(), std::string(NO_FTS_MESSAGE) + "\n");
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'module_fts'"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST(CodeIndex, CommitsEveryFiveHundredFiles) {
  files::TempDir dir;
  const fs::path root = dir.path() / "src";
  write(root, "Configuration.xml", "<x/>");
  for (int i = 0; i < 1100; ++i) write(root, "CommonModules/М" + std::to_string(i) + ".bsl", "Процедура А()");
  fs::create_directories(dir.path() / "data");
  sqlite::Db db = connect(dir.path() / "data" / "i.sqlite3");
  int commits = 0;
  // The hook is set after `connect`, so commits made while opening are not counted. Returning 0
  // lets the commit proceed; any other value would turn it into a rollback.
  sqlite3_commit_hook(
      db.get(), [](void* n) { ++*static_cast<int*>(n); return 0; }, &commits);
  std::ostringstream out, err;
  const BuildCounts counts = build(db, root, {.workers = 3}, out, err);
  EXPECT_EQ(counts, (BuildCounts{.bsl = 1100, .xml = 1, .symbols = 1100, .errors = 0}));
  // The export has 1101 files, so 101 are left for the last commit. No other step of the build may
  // commit on its own, or the count would exceed 3.
  EXPECT_EQ(commits, 3);  // after 500, after 1000, at the end
  // Modules are numbered in the order they were stored, whatever the threads did.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM modules WHERE id NOT BETWEEN 1 AND 1100"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

struct Queries : ::testing::Test {
  Export e;
  void SetUp() override {
    // After three spaces come 200 letters and only then "50%", so the match lies beyond the 160
    // characters that a result line shows.
    write(e.root, "Documents/Заказ/Ext/ObjectModule.bsl",
          "Процедура Проведение()\n   " + std::string(200, 'x') + " 50% скидка\nКонецПроцедуры\n");
    // Holds "500" but not "50%": it would match if the percent sign of a query were taken as a
    // wildcard.
    write(e.root, "Documents/Заказ2/Ext/ObjectModule.bsl", "Функция Процент500()\n// 500 рублей\n");
    index(e.root, e.db, e.out, e.err);
  }
  std::string search_out(std::string_view term, bool symbols, int64_t limit = 30) {
    std::ostringstream out;
    search(e.db, term, limit, symbols, out);
    return out.str();
  }
};

TEST_F(Queries, Stats) {
  std::ostringstream out;
  stats(e.db, out);
  // The 5 modules and symbols are the export's 3 and the fixture's 2. Equal counts follow the
  // folder names Catalogs, CommonModules, Ext, not the titles shown. Padding counts characters,
  // not bytes, as Cyrillic letters take two bytes each.
  EXPECT_EQ(out.str(),
            "modules 5\nmetadata 3\nsymbols 5\n\nКрупнейшие разделы BSL:\n"
            "Документы                    2\n"
            "Справочники                  1\n"
            "Общие модули                 1\n"
            "Ext                          1\n");
}

TEST_F(Queries, TextSearchShowsTheFirstOccurrenceInAnyCase) {
  // LIKE finds the module through "Контрагенты"; the line shown is the first
  // occurrence in any letter case.
  EXPECT_EQ(search_out("Контрагенты", false),
            native_path({"Catalogs", "Контрагенты", "Ext", "ObjectModule.bsl"}) +
                ":1  // КОНТРАГЕНТЫ\nНайдено (не более лимита): 1\n");
  // "%" is a character, not a wildcard; long lines are cut to 160 characters.
  const std::string hit = search_out("50%", false);
  EXPECT_EQ(hit.find("Заказ2"), std::string::npos) << hit;
  // The leading spaces are trimmed before the cut, so all 160 characters are from the run of
  // letters.
  EXPECT_NE(hit.find(native_path({"Documents", "Заказ", "Ext", "ObjectModule.bsl"}) + ":2  " + std::string(160, 'x') + "\n"),
            std::string::npos)
      << hit;
  EXPECT_EQ(search_out("нет такого", false), "Найдено (не более лимита): 0\n");
}

TEST_F(Queries, SymbolSearchOrdersByNameWithinTheLimit) {
  // The query is looked for in the names, not the kinds: "Процедура" also holds "Про", yet
  // `ПередЗаписью` is not listed.
  EXPECT_EQ(search_out("Про", true),
            native_path({"Documents", "Заказ", "Ext", "ObjectModule.bsl"}) + ":1  Процедура Проведение\n" +
                native_path({"Documents", "Заказ2", "Ext", "ObjectModule.bsl"}) + ":1  Функция Процент500\n" +
                "Найдено (не более лимита): 2\n");
  // The total is counted after the limit, so it says 1 although two names match. Just the closing
  // line is compared.
  EXPECT_EQ(search_out("Про", true, 1).substr(search_out("Про", true, 1).rfind("Найдено")),
            "Найдено (не более лимита): 1\n");
}

TEST(CodeIndexQueries, MissingDatabase) {
  files::TempDir dir;
  std::ostringstream out;
  for (bool symbols : {false, true}) {
    try {
      search(dir.path() / "none.sqlite3", "x", 30, symbols, out);
      // Reached if the search returned normally, which would mean a missing index went unnoticed.
      ADD_FAILURE();
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), NO_INDEX_MESSAGE);
    }
  }
  EXPECT_THROW(stats(dir.path() / "none.sqlite3", out), UserError);
  // SQLite by default creates a database it is asked to open, so this shows that queries leave no
  // empty file behind.
  EXPECT_FALSE(fs::exists(dir.path() / "none.sqlite3"));
}

}  // namespace
}  // namespace korvalis::indexer
