/*
 * Builds small exports on disk, turns them into an SQLite map of references and reads the map
 * back. build takes a source folder and a database path, replaces an older map there and prints a
 * summary; fill works on a database that is already open, which lets a test watch its commits;
 * inspect answers questions from a finished map. An object counts as held by the export when its
 * .xml file or its folder exists, so the cases write those beside the modules, or the references
 * would drop out.
 */
#include "dependencies/reference_map.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/errors.h"
#include "tests/support/fixture.h"

namespace korvalis::dependencies {
namespace {

using testing::native_path;
using testing::rows;
using testing::Rows;
using testing::write;

const std::string SEP(1, fs::path::preferred_separator);

// A small export with a module of each encoding, a file that cannot be
// decoded and a symbolic link to a file that cannot be read, which the walk
// does not follow.
struct Export {
  files::TempDir dir;
  fs::path root = dir.path() / "src";
  fs::path db = dir.path() / "data" / "dependencies.sqlite3";

  Export() {
    write(root, "Configuration.xml", "<MetaDataObject/>");
    write(root, "Catalogs/Контрагенты/Ext/ObjectModule.bsl",
          "\xEF\xBB\xBF// Справочники.Старые\r\nПроцедура ПередЗаписью(Отказ)\r\n"
          "\tА = Справочники.Контрагенты.НайтиПоКоду(\"Документы.Нет\");\r\n"
          "\tБ = Справочники.Контрагенты.Пустая() = Справочники.Контрагенты;\r\nКонецПроцедуры\r\n");
    // Code page 1251: "Документы.Заказ"
    write(root, "CommonModules/Общий/Ext/Module.BSL", "\r\n\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB.\xC7\xE0\xEA\xE0\xE7");
    write(root, "Ext/ManagedApplicationModule.bsl", "");
    write(root, "Catalogs/Контрагенты.xml", "<x>Справочники.Контрагенты</x>");
    fs::create_directories(root / "Documents" / "Заказ");
    // 0xC0 cannot start a UTF-8 sequence and 0x98 is unassigned in windows-1251, so neither
    // reading succeeds.
    write(root, "Reports/Битый/Ext/ObjectModule.bsl", "\xC0\x98");
    fs::create_directories(root / "Reports" / "Чужой");
    fs::create_symlink("/proc/self/mem", root / "Reports" / "Чужой" / "Module.bsl");
  }
  sqlite::Db ro() const { return sqlite::open_read_only(db); }
};

TEST(ReferenceMap, BuildsTheMapAndReportsBadFiles) {
  Export e;
  // A map of an older shape is replaced, not added to.
  fs::create_directories(e.db.parent_path());
  {
    // The inner block closes this connection before build opens the same path.
    sqlite::Db old = sqlite::Db::open(e.db);
    old.exec("CREATE TABLE refs(module TEXT, x TEXT); INSERT INTO refs VALUES ('старый', 'x')");
  }
  std::ostringstream out, err;
  const BuildResult r = build(e.root, e.db, out, err);
  // The empty module counts as read, the undecodable one and the link do not: the object module,
  // Module.BSL and ManagedApplicationModule.bsl make 3. References are 1 + 2 + 1 = 4.
  EXPECT_EQ(r.modules, 3);
  EXPECT_EQ(r.refs, 4);
  const std::string broken = native_path({"Reports", "Битый", "Ext", "ObjectModule.bsl"});
  const std::string link = native_path({"Reports", "Чужой", "Module.bsl"});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].module, broken);
  EXPECT_EQ(r.errors[0].message, "текст не читается ни как UTF-8, ни как windows-1251");
  // A skipped link is no error: it has a list of its own and is told on err, not in the summary.
  EXPECT_EQ(r.skipped_links, std::vector<fs::path>{fs::path(link)});
  EXPECT_EQ(out.str(), "Обработано BSL: 3; ссылок на объекты: 4; ошибок: 1\n"
                       "Ошибка: " + broken + " текст не читается ни как UTF-8, ни как windows-1251\n"
                       "База зависимостей: " + e.db.string() + "\n");
  EXPECT_EQ(err.str(), "Пропущена символическая ссылка: " + link + "\n");

  auto db = e.ro();
  const std::string catalog = native_path({"Catalogs", "Контрагенты", "Ext", "ObjectModule.bsl"});
  EXPECT_EQ(rows(db, "SELECT module, line, kind, object_name FROM refs ORDER BY rowid"),
            (Rows{{catalog, "3", "Справочники", "Контрагенты"},
                  {catalog, "4", "Справочники", "Контрагенты"},
                  {catalog, "4", "Справочники", "Контрагенты"},
                  {native_path({"CommonModules", "Общий", "Ext", "Module.BSL"}), "2", "Документы", "Заказ"}}));
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            (Rows{{"idx_query_refs_module"}, {"idx_query_refs_obj"}, {"idx_refs_module"}, {"idx_refs_obj"}}));
  EXPECT_EQ(rows(db, "SELECT name FROM pragma_index_info('idx_refs_obj')"), (Rows{{"kind"}, {"object_name"}}));
  // WAL mode is remembered in the database file itself, so "delete" shows that the finished map
  // was not left in it.
  EXPECT_EQ(rows(db, "PRAGMA journal_mode"), (Rows{{"delete"}}));
}

TEST(ReferenceMap, SummaryNamesTheFirstTenBadFiles) {
  Export e;
  // Twelve files here and the one of Export make 13 errors, past the ten that are listed; the
  // first line still gives the full count.
  for (int i = 0; i < 12; ++i) write(e.root, "Broken/М" + std::to_string(i) + ".bsl", "\x98");
  std::ostringstream out, err;
  const BuildResult r = build(e.root, e.db, out, err);
  EXPECT_EQ(r.errors.size(), 13u);
  const std::string s = out.str();
  EXPECT_TRUE(s.starts_with("Обработано BSL: 3; ссылок на объекты: 4; ошибок: 13\n")) << s;
  size_t listed = 0;
  // The leading line break ties the match to the start of a line; ++at steps off the last hit, or
  // find would return it for ever.
  for (size_t at = 0; (at = s.find("\nОшибка: ", at)) != std::string::npos; ++at) ++listed;
  EXPECT_EQ(listed, 10u) << s;
}

TEST(ReferenceMap, CommitsEveryTwoHundredCountedFiles) {
  files::TempDir dir;
  const fs::path root = dir.path() / "src";
  write(root, "Configuration.xml", "<x/>");
  // 399 is one short of a second batch of 200. If the two undecodable files were counted too, 401
  // would bring commits at 200, at 400 and at the end: three instead of two.
  for (int i = 0; i < 399; ++i) {
    // Module and object share a number, so a row under the wrong module shows: С17 belongs to
    // М17.bsl. The last query rebuilds that path from the object's name without its first letter.
    write(root, "CommonModules/М" + std::to_string(i) + ".bsl", "Справочники.С" + std::to_string(i));
    write(root, "Catalogs/С" + std::to_string(i) + ".xml", "<x/>");
  }
  // Files that are not counted do not bring a commit forward.
  write(root, "CommonModules/Б1.bsl", "\x98");
  write(root, "CommonModules/Б2.bsl", "\x98");
  sqlite::Db db = sqlite::Db::open(dir.path() / "d.sqlite3");
  int commits = 0;
  // SQLite calls the hook at each commit; returning 0 lets the commit go ahead, any other value
  // would turn it into a rollback.
  sqlite3_commit_hook(
      db.get(), [](void* n) { ++*static_cast<int*>(n); return 0; }, &commits);
  const BuildResult r = fill(db, root, 3);
  EXPECT_EQ(r.modules, 399);
  EXPECT_EQ(r.refs, 399);
  EXPECT_EQ(commits, 2);  // after 200, at the end
  // Every module's reference sits under its own module, whatever the threads did.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM refs WHERE module <> 'CommonModules" + SEP + "М' || substr(object_name, 2) || '.bsl'"),
            (Rows{{"0"}}));
}

TEST(ReferenceMap, KeepsOnlyReferencesToObjectsTheExportHolds) {
  files::TempDir dir;
  const fs::path root = dir.path() / "src";
  write(root, "Configuration.xml", "<x/>");
  write(root, "Catalogs/Пользователи.xml", "<x/>");
  fs::create_directories(root / "Catalogs" / "Users" / "Ext");  // a folder without its file
  write(root, "Documents/Заказ.XML", "<x/>");
  write(root, "Documents/Заметка.txt", "");
  write(root, "Enums/Виды.xml", "<x/>");
  struct Case {
    std::string line;
    bool kept;
  };
  const Case cases[] = {
      {"Справочники.Пользователи.НайтиПоКоду(1)", true},
      {"Справочники.ПОЛЬЗОВАТЕЛИ", true},       // names compared under case folding
      {"Catalogs.Users", true},                 // {folder}/{name}/ is enough
      {"Документы.заказ", true},                // the extension in any case
      {"Обработки.Найти", false},               // a method of the manager
      {"Справочники.ТипВсеСсылки()", false},
      {"Документы.Заметка", false},             // no .xml
      {"Перечисления.Пользователи", false},     // an object of another kind
      {"РегистрыСведений.Виды", false},         // a folder the export lacks
  };
  std::string module;
  // Case k lands on line k + 1, so the line numbers in the map tell which cases were kept.
  for (const Case& c : cases) module += "А = " + c.line + ";\n";
  write(root, "CommonModules/М/Ext/Module.bsl", module);
  sqlite::Db db = sqlite::Db::open(dir.path() / "d.sqlite3");
  const BuildResult r = fill(db, root, 2);
  Rows expected;
  for (size_t k = 0; k < std::size(cases); ++k)
    if (cases[k].kept) expected.push_back({std::to_string(k + 1)});
  EXPECT_EQ(rows(db, "SELECT line FROM refs ORDER BY line"), expected);
  EXPECT_EQ(r.refs, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(rows(db, "SELECT DISTINCT kind, object_name FROM refs WHERE line = 3"), (Rows{{"Справочники", "Users"}}));
}

// The query texts: their tables and fields of objects the export holds in
// query_refs, tables of objects it lacks in query_unknown, code references
// untouched beside them.
TEST(ReferenceMap, StoresWhatTheQueryTextsName) {
  files::TempDir dir;
  const fs::path root = dir.path() / "src";
  write(root, "Configuration.xml", "<x/>");
  write(root, "Catalogs/Пользователи.xml", "<x/>");
  write(root, "Documents/Заказ.xml", "<x/>");
  write(root, "CommonModules/М/Ext/Module.bsl",
        "Функция Ф()\n"
        "\tЗапрос = Новый Запрос(\"ВЫБРАТЬ П.Имя, З.Дата\n"
        "\t|ИЗ Справочник.Пользователи КАК П, Документ.Заказ.Товары КАК З\n"
        "\t|ГДЕ П.Ссылка В (ВЫБРАТЬ О.Ссылка ИЗ РегистрСведений.Области КАК О)\");\n"
        "\tВозврат Справочники.Пользователи.ПустаяСсылка();\n"
        "КонецФункции\n");
  sqlite::Db db = sqlite::Db::open(dir.path() / "d.sqlite3");
  const BuildResult r = fill(db, root, 2);
  const std::string m = native_path({"CommonModules", "М", "Ext", "Module.bsl"});
  EXPECT_EQ(rows(db, "SELECT module, line, col, kind, object_name, field, part FROM query_refs ORDER BY rowid"),
            (Rows{{m, "2", "35", "Справочники", "Пользователи", "Имя", ""},
                  {m, "2", "42", "Документы", "Заказ", "Дата", "Товары"},
                  {m, "3", "6", "Справочники", "Пользователи", "", ""},
                  {m, "3", "37", "Документы", "Заказ", "", "Товары"},
                  {m, "4", "9", "Справочники", "Пользователи", "Ссылка", ""}}));
  EXPECT_EQ(r.query_refs, 5);
  // О.Ссылка leaves no row: its table is not in the export, so the table alone is noted.
  EXPECT_EQ(rows(db, "SELECT module, line, col, kind, object_name FROM query_unknown"),
            (Rows{{m, "4", "39", "РегистрыСведений", "Области"}}));
  EXPECT_EQ(rows(db, "SELECT line, kind, object_name FROM refs"), (Rows{{"5", "Справочники", "Пользователи"}}));
}

TEST(ReferenceMap, RefusesAFolderThatIsNoExport) {
  files::TempDir dir;
  std::ostringstream out;
  auto message = [&](const fs::path& source) {
    try {
      build(source, dir.path() / "data" / "d.sqlite3", out);
    } catch (const UserError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(message(dir.path() / "нет"), "Не найдена папка конфигурации: " + (dir.path() / "нет").string());
  fs::create_directories(dir.path() / "пусто" / "Configuration.xml");  // a folder, not the file
  EXPECT_EQ(message(dir.path() / "пусто"), NO_CONFIGURATION_XML_MESSAGE);
  // Both refusals come before the database's folder is created.
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
  EXPECT_EQ(out.str(), "");
}

struct Inspect : ::testing::Test {
  files::TempDir dir;
  fs::path db = dir.path() / "dependencies.sqlite3";
  void SetUp() override {
    const fs::path root = dir.path() / "src";
    write(root, "Configuration.xml", "<x/>");
    write(root, "A/Ext/Module.bsl", "Справочники.Order; Справочники.Order\nДокументы.ЗаказКлиента\n");
    write(root, "B/Ext/Module.bsl", "\n\nСправочники.ORDERS\nСправочники.Order\nДокументы.Заказ_Клиента");
    write(root, "C/Ext/Module.bsl", "Справочники.Order");
    // Ninety objects with one reference each go past the 80 rows a search shows.
    for (int i = 0; i < 90; ++i) {
      write(root, "D/М" + std::to_string(i) + ".bsl", "Перечисления.Много" + std::to_string(i));
      write(root, "Enums/Много" + std::to_string(i) + ".xml", "<x/>");
    }
    for (const char* object : {"Catalogs/Order.xml", "Catalogs/ORDERS.xml", "Documents/ЗаказКлиента.xml",
                               "Documents/Заказ_Клиента.xml"})
      write(root, object, "<x/>");
    std::ostringstream out;
    build(root, db, out);
  }
  // inspect takes a text to search for or a number of top objects; the one not used is nullopt.
  std::string find(const std::string& text) {
    std::ostringstream out;
    inspect(db, text, std::nullopt, out);
    return out.str();
  }
  std::string top(int64_t n) {
    std::ostringstream out;
    inspect(db, std::nullopt, n, out);
    return out.str();
  }
};

TEST_F(Inspect, FindListsDistinctRowsInOrder) {
  // ORDERS comes before Order because names sort by bytes ("R" is 0x52, "r" is 0x72); equal names
  // go by module.
  const std::string a = native_path({"A", "Ext", "Module.bsl"}), b = native_path({"B", "Ext", "Module.bsl"}),
                    c = native_path({"C", "Ext", "Module.bsl"});
  // ASCII letters in any case; the twice-written reference of A:1 is one row.
  EXPECT_EQ(find("order"), "Справочники.ORDERS | " + b + ":3\n"
                           "Справочники.Order | " + a + ":1\n"
                           "Справочники.Order | " + b + ":4\n"
                           "Справочники.Order | " + c + ":1\n"
                           "Показано строк: 4 (максимум 80)\n");
  // "_" is a wildcard; Cyrillic letters keep their case.
  EXPECT_EQ(find("Заказ_лиента"), "Документы.ЗаказКлиента | " + a + ":2\nПоказано строк: 1 (максимум 80)\n");
  EXPECT_EQ(find("заказ"), "Показано строк: 0 (максимум 80)\n");
  const std::string many = find("Много");
  // 80 rows and the closing count line; ten of the 90 matches are left out.
  EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 81);
  EXPECT_TRUE(many.ends_with("\nПоказано строк: 80 (максимум 80)\n")) << many;
}

TEST_F(Inspect, TopCountsDistinctModules) {
  // A names Order twice but counts once, so A, B and C make 3. Many objects tie at one module and
  // their names decide: Документы sorts before Перечисления and Справочники, and "_" before a
  // Cyrillic letter.
  const std::string t = top(2);
  EXPECT_EQ(t, "    3 модулей | Справочники.Order\n"
               "    1 модулей | Документы.Заказ_Клиента\n");
}

TEST(InspectMissing, NeedsABuiltMap) {
  files::TempDir dir;
  const fs::path empty = dir.path() / "пустая.sqlite3";
  sqlite::Db::open(empty).exec("CREATE TABLE other(x)");
  // One path has no file, the other is a database without the map's tables; both get the same
  // message.
  for (const fs::path& db : {dir.path() / "нет.sqlite3", empty}) {
    std::ostringstream out;
    try {
      inspect(db, "x", std::nullopt, out);
      ADD_FAILURE() << db;
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), NO_MAP_MESSAGE);
    }
  }
  // SQLite creates a missing file on a plain open, so a question must not open the path that way.
  EXPECT_FALSE(fs::exists(dir.path() / "нет.sqlite3"));
}

}  // namespace
}  // namespace korvalis::dependencies
