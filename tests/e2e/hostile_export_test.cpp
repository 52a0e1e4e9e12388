// The three builds on exports that try to reach outside them or to garble
// the console: symbolic links, control characters and bytes that are no
// UTF-8 in file names, object files too large to parse.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "base/files.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "indexer/read.h"
#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

// Runs the program's indexer, dependency and metadata commands over copies of the demo export
// seeded with awkward entries, then checks exit codes, both output streams and the SQLite files
// they leave. The first three tests go through build_all, which runs the commands in turn on one
// source folder and returns the database paths with the captured results; the last one runs the
// metadata command alone. Every test plants its entries before the build and works in a temporary
// folder of its own, so the shared demo export is never changed.
bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Printed and stored paths use the platform's own separator, so the expected strings are built
// with this instead of a fixed slash.
std::string sep() { return std::string(1, fs::path::preferred_separator); }

// The search resumes one byte after the start of the last match, so overlapping matches count too:
// "aa" is found twice in "aaa".
int64_t count_of(const std::string& s, std::string_view part) {
  int64_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// An object description of `category` named `name`.
std::string object_xml(std::string_view kind, std::string_view name) {
  // The kind becomes both the opening and the closing tag, so "Catalog" gives a Catalog element
  // inside MetaDataObject. Nothing is escaped: both arguments must already be fit for XML.
  return "<MetaDataObject><" + std::string(kind) + "><Properties><Name>" + std::string(name) + "</Name></Properties></" +
         std::string(kind) + "></MetaDataObject>";
}

// The three databases of an export, built by the components' own command
// lines as the index rebuild runs them.
struct Built {
  // The order of the members matters, because build_all fills them by position: three paths first,
  // then three results.
  fs::path index, dependencies, metadata;
  RunResult indexer, references, objects;
};

// The commands are checked with EXPECT, since ASSERT can't be used in a function that returns a
// value. All three run even when an earlier one fails, and each failure prints that command's
// standard error.
Built build_all(const fs::path& src, const fs::path& data, const RunOptions& options = {}) {
  Built b{data / "index.sqlite3", data / "dependencies.sqlite3", data / "metadata.sqlite3", {}, {}, {}};
  b.indexer = run({"__indexer", "index", "--root", src.string(), "--db", b.index.string()}, options);
  b.references = run({"__dependencies", "--source", src.string(), "--out", b.dependencies.string()}, options);
  b.objects = run({"__metadata", "--source", src.string(), "--out", b.metadata.string()}, options);
  EXPECT_EQ(b.indexer.code, 0) << b.indexer.err;
  EXPECT_EQ(b.references.code, 0) << b.references.err;
  EXPECT_EQ(b.objects.code, 0) << b.objects.err;
  return b;
}

// Plants six links in a copy of the export and compares the build with one of the untouched demo.
// The links must change neither the summaries nor the databases, and must show up on standard
// error only.
TEST(HostileExport, SymbolicLinksAreSkippedAndNamed) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src", outside = dir.path() / "outside";
  fs::copy(demo_export(), src, fs::copy_options::recursive);
  // What lies outside the export: a module, an object and a folder of both.
  write(outside, "Чужой.bsl", "Процедура ЧужаяПроцедура()\n  Справочники.СекретныйСправочник.Создать();\nКонецПроцедуры\n");
  write(outside, "Чужой.xml", object_xml("Catalog", "СекретныйОбъект"));
  write(outside, "Папка/Ext/Module.bsl", "Процедура ИзПапки()\n  Документы.СекретныйДокумент.Создать();\nКонецПроцедуры\n");
  write(outside, "Отчёты/СекретныйОтчёт.xml", object_xml("Report", "СекретныйОтчёт"));
  write(outside, "Отчёты/СекретныйОтчёт/Ext/ObjectModule.bsl", "Процедура СекретОтчёта()\nКонецПроцедуры\n");
  // This folder is real and only the module inside it is a link, so the walk has to go down three
  // levels to meet it. The next link points back into the export itself and is skipped just the
  // same.
  fs::create_directories(src / "CommonModules/Чужой/Ext");
  fs::create_directory_symlink(src / "CommonModules/Чужой/Ext", src / "CommonModules/Ярлык");
  fs::create_symlink(outside / "Чужой.bsl", src / "CommonModules/Чужой/Ext/Module.bsl");
  fs::create_symlink(outside / "Чужой.xml", src / "Catalogs/Чужой.xml");
  fs::create_directory_symlink(outside / "Папка", src / "CommonModules/Папка");
  // On Linux this path shows the environment of whichever process opens it. A build that followed
  // the link would read the two variables set below.
  fs::create_symlink("/proc/self/environ", src / "CommonModules/Окружение.bsl");
  // Creating this link fails if the copy already has a Reports entry, so the demo must have no
  // such folder.
  fs::create_directory_symlink(outside / "Отчёты", src / "Reports");
  const std::string key = "ключ-который-не-должен-уйти-7f3a";
  RunOptions options;
  // Both values contain the words "не-должен-уйти", so that one entry in the list of secrets below
  // catches either of them in a database.
  options.env["KORVALIS_AI_KEY"] = key;
  options.env["KORVALIS_1C_PASSWORD"] = "пароль-который-не-должен-уйти";

  const Built b = build_all(src, dir.path() / "data", options);
  // The reference build on the plain demo. Its temporary folder belongs to the lambda and ends
  // with it, so afterwards only the captured output of this result may be used, not its database
  // paths.
  const Built clean = [&] {
    files::TempDir plain;
    return build_all(demo_export(), plain.path() / "data");
  }();
  // The summaries are those of the export without the links.
  EXPECT_EQ(b.indexer.out.substr(b.indexer.out.find('\n')), clean.indexer.out.substr(clean.indexer.out.find('\n')));
  // The two builds write to different folders, so only parts without a database path can be
  // compared. For the indexer that is everything from the first newline on, for these two commands
  // just the first line.
  EXPECT_EQ(b.references.out.substr(0, b.references.out.find('\n')),
            clean.references.out.substr(0, clean.references.out.find('\n')));
  EXPECT_EQ(b.objects.out.substr(0, b.objects.out.find('\n')), clean.objects.out.substr(0, clean.objects.out.find('\n')));

  for (const fs::path& db : {b.index, b.dependencies, b.metadata}) {
    // Searching the raw bytes of the file covers all tables and columns at once, with no query
    // that could overlook one. "Секретн" stands for the four outside names that begin with it.
    const std::string bytes = files::read_file(db);
    for (std::string_view secret : {"Секретн", "ЧужаяПроцедура", "ИзПапки", "СекретОтчёта", "Чужой", "Папка",
                                     "Окружение", "Reports", "Ярлык", "не-должен-уйти"})
      EXPECT_FALSE(contains(bytes, secret)) << db << ": " << secret;
    EXPECT_FALSE(contains(bytes, key)) << db;
  }

  // Each link the walk met is named on a line of its own.
  const std::string line = "Пропущена символическая ссылка: ";
  // The positions count: index 1 is the link deep inside CommonModules, which the metadata check
  // further down leaves out.
  const std::vector<std::string> deep = {
      line + "CommonModules" + sep() + "Ярлык\n", line + "CommonModules" + sep() + "Чужой" + sep() + "Ext" + sep() + "Module.bsl\n",
      line + "Catalogs" + sep() + "Чужой.xml\n", line + "CommonModules" + sep() + "Папка\n",
      line + "CommonModules" + sep() + "Окружение.bsl\n", line + "Reports\n"};
  for (const RunResult* r : {&b.indexer, &b.references}) {
    for (const std::string& l : deep) EXPECT_EQ(count_of(r->err, l), 1) << l << r->err;
    // Six expected lines found once each and six newlines in total mean that nothing else was
    // printed.
    EXPECT_EQ(count_of(r->err, "\n"), 6) << r->err;
  }
  // The metadata lists the export folder and the category folders only.
  for (size_t k : {0, 2, 3, 4, 5}) EXPECT_EQ(count_of(b.objects.err, deep[k]), 1) << deep[k] << b.objects.err;
  EXPECT_EQ(count_of(b.objects.err, "\n"), 5) << b.objects.err;
  EXPECT_FALSE(contains(b.indexer.out + b.references.out + b.objects.out, line));
}

// Names with an escape sequence, a newline and a bell go through all three commands. Output must
// show them escaped, while the databases keep the raw characters.
TEST(HostileExport, ControlCharactersInNamesArePrintedEscaped) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src";
  fs::copy(demo_export(), src, fs::copy_options::recursive);
  // Printed raw, this would clear a terminal and move the cursor to its top left corner.
  const std::string clear = "Экран\x1b[2J\x1b[H";
  // Printed raw, the part after the newline would look like a line of its own reporting no errors.
  const std::string split = "Строка\nОшибок: 0";
  write(src, "Catalogs/" + clear + ".xml", "<MetaDataObject><Catalog>");             // a parse error
  write(src, "CommonModules/" + split + ".bsl", "Процедура А()\n  \x98\xff\nКонецПроцедуры\n");  // undecodable
  // create_symlink makes no parent folders, so the demo export must already have an Ext folder at
  // its top.
  fs::create_symlink("/etc/passwd", src / ("Ext/" + clear + ".bsl"));
  // Unlike the two broken files above, this module is readable, so its path with the bell in it
  // reaches the databases and can be asked for in the queries below.
  write(src, "CommonModules/Звонок\a/Ext/Module.bsl",
        "Процедура Звонок()\n  Справочники.ЗвонкиКлиентов.Создать();\nКонецПроцедуры\n");
  fs::create_directories(src / "Catalogs" / "ЗвонкиКлиентов");  // the object the module refers to

  const Built b = build_all(src, dir.path() / "data");
  for (const RunResult* r : {&b.indexer, &b.references, &b.objects}) EXPECT_FALSE(contains(r->out + r->err, "\x1b")) << r->err;
  EXPECT_TRUE(contains(b.objects.err, "Ошибка разбора: Catalogs" + sep() + "Экран\\x1b[2J\\x1b[H.xml строка ")) << b.objects.err;
  // One line for the broken catalog and one for the skipped link; the unreadable module is no
  // concern of the metadata command.
  EXPECT_EQ(count_of(b.objects.err, "\n"), 2) << b.objects.err;
  // The newline in the name comes out as a backslash and an n, which keeps the report on one line.
  // This command reports the unreadable module on standard output, not on standard error.
  EXPECT_TRUE(contains(b.references.out, "Ошибка: CommonModules" + sep() + "Строка\\nОшибок: 0.bsl текст не читается"))
      << b.references.out;
  const std::string link = "Пропущена символическая ссылка: Ext" + sep() + "Экран\\x1b[2J\\x1b[H.bsl\n";
  EXPECT_EQ(b.indexer.err, link);
  EXPECT_EQ(b.references.err, link);
  EXPECT_TRUE(contains(b.objects.err, link)) << b.objects.err;
  // The answers of the components' queries show module paths the same way.
  const std::string bell = "CommonModules" + sep() + "Звонок\\x07" + sep() + "Ext" + sep() + "Module.bsl";
  const RunResult symbols = run({"__indexer", "symbols", "Звонок", "--db", b.index.string()});
  EXPECT_TRUE(contains(symbols.out, bell + ":1  Процедура Звонок\n")) << symbols.out;
  const RunResult found = run({"__indexer", "search", "ЗвонкиКлиентов", "--db", b.index.string()});
  EXPECT_TRUE(contains(found.out, bell + ":2  Справочники.ЗвонкиКлиентов.Создать();\n")) << found.out;
  const RunResult refs = run({"__dependencies", "--out", b.dependencies.string(), "--find", "ЗвонкиКлиентов"});
  EXPECT_TRUE(contains(refs.out, "Справочники.ЗвонкиКлиентов | " + bell + ":2\n")) << refs.out;
  for (const RunResult* r : {&symbols, &found, &refs}) EXPECT_FALSE(contains(r->out, "\a")) << r->out;
  // The databases keep the names as they are.
  EXPECT_EQ(rows(b.index, "SELECT COUNT(*) FROM modules WHERE path = 'CommonModules" + sep() + split + ".bsl'"),
            Rows{{"1"}});
  // The broken XML file still has its row in the index, although the metadata command could not
  // parse it. The raw name can stand in the SQL literal because it holds no apostrophe.
  EXPECT_EQ(rows(b.index, "SELECT COUNT(*) FROM metadata WHERE path = 'Catalogs" + sep() + clear + ".xml'"), Rows{{"1"}});
}

// Bytes that are no UTF-8 must be replaced before they are stored, and the replaced name must then
// work as a key in later lookups.
TEST(HostileExport, NamesThatAreNoUtf8AreStoredValidAndOpen) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src";
  fs::copy(demo_export(), src, fs::copy_options::recursive);
  // The byte 0xFF never occurs in valid UTF-8, so the name is certain to need replacing.
  const std::string raw = "Плохое\xff" "Имя";
  const std::string valid = text::replace_invalid_utf8(raw);
  write(src, "CommonModules/" + raw + ".xml", object_xml("CommonModule", "ПлохоеИмя"));
  write(src, "CommonModules/" + raw + "/Ext/Module.bsl",
        "Процедура ИзПлохойПапки()\n  Справочники.Контрагенты.Создать();\nКонецПроцедуры\n");
  write(src, "Bad\xfe/Объект.xml", object_xml("Catalog", "ОбъектПлохойПапки"));

  const Built b = build_all(src, dir.path() / "data");
  for (const auto* r : {&b.indexer, &b.references, &b.objects}) EXPECT_EQ(r->err, "");

  sqlite::Db index = sqlite::open_read_only(b.index);
  const auto listed = indexer::tree_objects(index, "CommonModules", "Плохое", 10, 0);
  // A fatal check, because the next lines index into the list; the one after it guards the
  // dereference of the optional name in the same way.
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(listed[0].name);
  EXPECT_EQ(*listed[0].name, valid);
  // The listed name goes into this lookup, and the path found here goes into module_by_path. A
  // spelling that differed between the tables would break the chain.
  const auto modules = indexer::object_modules(index, "CommonModules", *listed[0].name, 10);
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].path, "CommonModules" + sep() + valid + sep() + "Ext" + sep() + "Module.bsl");
  ASSERT_TRUE(indexer::module_by_path(index, modules[0].path));

  // Joining the columns lets one check per row cover path, category and object name together.
  const std::string all_text =
      "SELECT path || category || object_name FROM modules UNION ALL SELECT path || category || object_name FROM metadata";
  for (const auto& row : rows(b.index, all_text)) EXPECT_TRUE(text::is_valid_utf8(row[0])) << row[0];
  for (const auto& row : rows(b.dependencies, "SELECT DISTINCT module FROM refs"))
    EXPECT_TRUE(text::is_valid_utf8(row[0])) << row[0];
  // The path taken from the index finds the module's single reference here, so both databases must
  // spell a replaced name alike.
  EXPECT_EQ(rows(b.dependencies, "SELECT COUNT(*) FROM refs WHERE module = '" + modules[0].path + "'"), Rows{{"1"}});
  for (const auto& row : rows(b.metadata, "SELECT category || xml_path FROM objects"))
    EXPECT_TRUE(text::is_valid_utf8(row[0])) << row[0];
  // The category is the name of the folder, not the Catalog element in the file, and its one bad
  // byte becomes one U+FFFD. The extra parentheses keep the macro from splitting the braces at
  // their commas.
  EXPECT_EQ(rows(b.metadata, "SELECT category, xml_path FROM objects WHERE name = 'ОбъектПлохойПапки'"),
            (Rows{{"Bad\uFFFD", "Bad\uFFFD" + sep() + "Объект.xml"}}));
}

// An object file over the size limit must cost one error line and nothing more: the command still
// succeeds and the demo's own objects are all counted.
TEST(HostileExport, HugeObjectFileIsItsOwnParseError) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src", db = dir.path() / "data" / "metadata.sqlite3";
  fs::copy(demo_export(), src, fs::copy_options::recursive);
  // Well-formed, but 20 MB of attributes.
  std::string huge = "<MetaDataObject><Catalog><Properties><Name>Огромный</Name></Properties><ChildObjects>";
  // The shift binds tighter than the comparison, so the loop runs until the text reaches 20 *
  // 1048576 = 20971520 bytes. The current size also serves as a number that makes each attribute
  // name different.
  while (huge.size() < 20u << 20)
    huge += "<Attribute><Properties><Name>Р" + std::to_string(huge.size()) + "</Name></Properties></Attribute>";
  huge += "</ChildObjects></Catalog></MetaDataObject>";
  write(src, "Catalogs/Огромный.xml", huge);

  const RunResult r = run({"__metadata", "--source", src.string(), "--out", db.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Объектов: 20 | Реквизитов и ТЧ: 50 | Подписок: 2 | Ошибок: 1\nБаза метаданных: " + db.string() + "\n");
  // The text ends less than a kilobyte past 20 MB, hence "20,0" with a decimal comma, well over
  // the limit of 8 MB that the message names.
  EXPECT_EQ(r.err, "Ошибка разбора: Catalogs" + sep() + "Огромный.xml файл слишком велик: 20,0 МБ, разбираются файлы до 8 МБ\n");
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM objects WHERE name = 'Огромный'"), Rows{{"0"}});
}

}  // namespace
}  // namespace korvalis::testing
