// The metadata builder's own command line, run as the index rebuild runs it.

#include <gtest/gtest.h>

#include "base/listing.h"
#include "base/sqlite.h"
#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

// A byte-wise, case-sensitive search. An empty part is found in every string, so a check with one
// would prove nothing.
bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Opens a fresh read-only connection for each query, so a check sees what the finished command
// left on disk. The result is the first column of the first row, as text even for a count. A query
// without rows gives a marker text instead of an empty string, so a missing row cannot pass for an
// empty value.
std::string scalar(const fs::path& db, const std::string& sql) {
  auto conn = sqlite::open_read_only(db);
  auto q = conn.prepare(sql);
  return q.step() ? q.text(0) : std::string("нет строки");
}

// The command prints and stores paths with the platform's own separator, so expected paths are
// joined with this one rather than with a fixed slash.
std::string sep() { return std::string(1, fs::path::preferred_separator); }

TEST(MetadataCommand, BuildsTheDemoWithABrokenFileAndShowsCards) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src";
  // Works on a copy, because the test adds files that must not end up in the shared demo export.
  fs::copy(demo_export(), src, fs::copy_options::recursive);
  // Between ДоговорыКонтрагентов and Контрагенты in name order.
  write(src, "Catalogs/Зеркало.xml", "<MetaDataObject><Catalog><Properties></MetaDataObject>");
  // Well-formed XML with an empty name. It adds no name to the catalog list checked below, and the
  // error count stays at 1, so it is passed over without being reported.
  write(src, "Catalogs/Безымянный.xml", "<MetaDataObject><Catalog><Properties><Name/></Properties></Catalog></MetaDataObject>");
  // A complete object description, but in the root of the export and not in a category folder.
  // Only its place can keep it out of the database.
  write(src, "Лишний.xml", "<MetaDataObject><Catalog><Properties><Name>Лишний</Name></Properties></Catalog></MetaDataObject>");
  const fs::path db = dir.path() / "data" / "metadata.sqlite3";
  // A leftover of an interrupted build.
  write(dir.path() / "data", "metadata.building", "не база");

  // Neither --source nor --out is inside the other, and the exit code must be 0 although one file
  // cannot be parsed: a broken file is counted, not fatal.
  const RunResult r = run({"__metadata", "--source", src.string(), "--out", db.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // The whole output is compared, so the wording, the counts and the final line break are all
  // fixed. The single error is Зеркало.xml.
  EXPECT_EQ(r.out, "Объектов: 20 | Реквизитов и ТЧ: 50 | Подписок: 2 | Ошибок: 1\nБаза метаданных: " + db.string() + "\n");
  // Only the start is compared, as the parser's own words follow the line number. The path is
  // relative to the export folder.
  EXPECT_TRUE(r.err.starts_with("Ошибка разбора: Catalogs" + sep() + "Зеркало.xml строка 1: ")) << r.err;
  // One line break means one message: the broken file is reported once, and the nameless catalog
  // and the stray root file not at all.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "metadata.building"));

  // Walk order: folders, then files, by name; nested and root files unread.
  EXPECT_EQ(scalar(db, "SELECT category || '.' || name FROM objects WHERE id = 1"), "AccumulationRegisters.ОстаткиТоваров");
  // The subquery sorts by id, so the joined names show the order of insertion. Контрагенты sorts
  // after the broken Зеркало.xml and is still present, which shows that reading went on past the
  // error.
  EXPECT_EQ(scalar(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM objects WHERE category = 'Catalogs' ORDER BY id)"),
            "ДоговорыКонтрагентов,Контрагенты,Номенклатура");
  EXPECT_EQ(scalar(db, "SELECT xml_path FROM objects WHERE name = 'Контрагенты'"), "Catalogs" + sep() + "Контрагенты.xml");
  // Counts two kinds of unwanted rows at once: paths that pass through a Forms folder, and the
  // stray object from the root. Either one would make the result differ from 0.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM objects WHERE instr(xml_path, '" + sep() + "Forms" + sep() + "') > 0 OR name = 'Лишний'"), "0");
  // The built row holds the build time and differs from run to run, so it is left out. Sorting by
  // key fixes the order of the other two.
  EXPECT_EQ(scalar(db, "SELECT group_concat(key || '=' || value, ';') FROM (SELECT * FROM meta WHERE key <> 'built' ORDER BY key)"),
            "schema=1;source=" + src.string());
  // The left join keeps attributes whose object is missing and gives them a NULL id. A count of 0
  // means that no attribute row is orphaned.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM attrs a LEFT JOIN objects o ON o.id = a.object_id WHERE o.id IS NULL"), "0");

  // A query names the category by its export folder, while the card begins with the Russian type
  // name. The last three rows set the limits of the lookup: the category is case-sensitive, a
  // third part is not accepted, and a category alone is not an object.
  const struct Case {
    std::string show, out;  // the start of what is printed
  } cases[] = {
      {"Catalogs.Контрагенты",
       "Справочник.Контрагенты\n  Стандартные реквизиты: Код, Наименование, Родитель, ПометкаУдаления, Предопределенный\n"
       "  Реквизиты: ИНН: Строка(12); "},
      {"Documents.ЗаказПокупателя", "Документ.ЗаказПокупателя («Заказ покупателя»)\n"},
      {"ScheduledJobs.ОчисткаУстаревшихЦен",
       "РегламентноеЗадание.ОчисткаУстаревшихЦен («Очистка устаревших цен»)\n"
       "  Метод: ОбщийМодуль.ОбщегоНазначенияСервер.ОчисткаУстаревшихЦен\n"},
      {"InformationRegisters.АдресаДоставки", "РегистрСведений.АдресаДоставки («Адреса доставки»)\n  Ресурсы: "},
      {"catalogs.Контрагенты", "Объект не найден\n"},
      {"Catalogs.Контрагенты.ИНН", "Объект не найден\n"},
      {"Catalogs", "Объект не найден\n"},
  };
  for (const auto& c : cases) {
    const RunResult s = run({"__metadata", "--out", db.string(), "--show", c.show});
    // An object that is not found is an answer too: it goes to standard output with exit code 0,
    // so a caller has to read the text to tell the cases apart.
    EXPECT_EQ(s.code, 0) << c.show;
    EXPECT_TRUE(s.out.starts_with(c.out)) << c.show << "\n" << s.out;
  }
}

TEST(MetadataCommand, EmptyExportAndAFailedReplacement) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src", db = dir.path() / "metadata.sqlite3";
  write(src, "Configuration.xml", "<MetaDataObject/>");
  // This file lies one folder deeper than an object's own description, so it must not be read.
  // With Configuration.xml not counted either, all four totals are 0.
  write(src, "Catalogs/Нет/Вложенный.xml", "<MetaDataObject/>");
  const RunResult r = run({"__metadata", "--source", src.string(), "--out", db.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Объектов: 0 | Реквизитов и ТЧ: 0 | Подписок: 0 | Ошибок: 0\n")) << r.out;
  // An empty export still yields a complete database, with the schema, source and built rows in
  // place.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM meta"), "3");
  const std::string built = scalar(db, "SELECT value FROM meta WHERE key = 'built'");
  // The form is YYYY-MM-DDThh:mm:ss: 10 characters of date, the T at index 10 and 8 of time make
  // 19, with no fraction or time zone.
  EXPECT_EQ(built.size(), 19u) << built;
  EXPECT_EQ(built[10], 'T') << built;

  // The temporary file cannot be made: the build fails, the database stays.
  write(dir.path(), "metadata.building/занято", "");
  // This object makes the failed build visible. Had the second run replaced the database, the
  // count at the end would be 1 instead of 0.
  write(src, "Enums/Новое.xml", "<MetaDataObject><Enum><Properties><Name>Новое</Name></Properties></Enum></MetaDataObject>");
  const RunResult failed = run({"__metadata", "--source", src.string(), "--out", db.string()});
  EXPECT_EQ(failed.code, 1);
  EXPECT_TRUE(failed.err.starts_with("Не удалось подготовить файл базы метаданных ")) << failed.err;
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM objects"), "0");
}

// Given the rebuild's listing, the build reads what it lists, not what the
// folder holds by then: a category added after the listing is not read, a
// subsystem only as listed.
TEST(MetadataCommand, ReadsTheListingItIsGiven) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src", db = dir.path() / "metadata.sqlite3", listed = dir.path() / "listing";
  write(src, "Configuration.xml", "<MetaDataObject/>");
  write(src, "Enums/Старое.xml", "<MetaDataObject><Enum><Properties><Name>Старое</Name></Properties></Enum></MetaDataObject>");
  write(src, "Subsystems/Главная.xml",
        "<MetaDataObject><Subsystem><Properties><Name>Главная</Name></Properties></Subsystem></MetaDataObject>");
  // The moment of this call matters: Старое and Главная are already on disk and get listed, while
  // the two files written below are not.
  listing::save(listing::list(src), listed);
  write(src, "Catalogs/Позднее.xml",
        "<MetaDataObject><Catalog><Properties><Name>Позднее</Name></Properties></Catalog></MetaDataObject>");
  write(src, "Subsystems/Поздняя.xml",
        "<MetaDataObject><Subsystem><Properties><Name>Поздняя</Name></Properties></Subsystem></MetaDataObject>");
  const RunResult r =
      run({"__metadata", "--source", src.string(), "--out", db.string(), "--listing", listed.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // Позднее and Поздняя are on disk by now, so their absence shows that the build followed the
  // listing. The names are sorted because only the set matters here.
  EXPECT_EQ(scalar(db, "SELECT group_concat(name) FROM (SELECT name FROM objects ORDER BY name)"), "Главная,Старое");
  EXPECT_EQ(scalar(db, "SELECT group_concat(name) FROM subsystems"), "Главная");
  // Without it, the folder as it is now.
  ASSERT_EQ(run({"__metadata", "--source", src.string(), "--out", db.string()}).code, 0);
  // Старое and Позднее plus the subsystems Главная and Поздняя make 4. This run also replaces the
  // database that the run before it built.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM objects"), "4");  // the subsystems are objects too
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM subsystems"), "2");
}

TEST(MetadataCommand, RefusalsAndUsageErrors) {
  files::TempDir dir;
  const fs::path src = dir.path() / "src";
  write(src, "Configuration.xml", "<MetaDataObject/>");
  // A second name for the export folder. Comparing paths as text would not notice that a database
  // placed under the link lies inside the export.
  fs::create_directory_symlink(src, dir.path() / "ссылка");
  // Even the parent folder is absent, so the test can tell whether a refused --show creates it.
  const fs::path missing = dir.path() / "нет" / "metadata.sqlite3";
  // Code 1 stands for a refusal with a message, code 2 for wrong usage. The rows about the
  // database's place reach the export through "..", through a linked output and through a linked
  // source, and get the same answer.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // the start of standard error
  } cases[] = {
      {{"--source", dir.path().string(), "--out", (dir.path() / "m.sqlite3").string()}, 1,
       "В папке выгрузки нет Configuration.xml: " + dir.path().string() + "\n"},
      {{"--source", "src", "--out", "src/../src/data/m.sqlite3"}, 1, "База метаданных должна лежать ВНЕ папки выгрузки\n"},
      {{"--source", src.string(), "--out", (dir.path() / "ссылка" / "m.sqlite3").string()}, 1,
       "База метаданных должна лежать ВНЕ папки выгрузки\n"},
      {{"--source", "ссылка", "--out", "src/m.sqlite3"}, 1, "База метаданных должна лежать ВНЕ папки выгрузки\n"},
      {{"--out", missing.string(), "--show", "Catalogs.Контрагенты"}, 1, "Нет базы метаданных: " + missing.string() + "\n"},
      {{"--source"}, 2, ""},
      {{"--limit", "3"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"__metadata"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options;
    // The relative paths in the table, such as "src" and "ссылка", only make sense from this
    // folder.
    options.cwd = dir.path();
    const RunResult r = run(args, options);
    EXPECT_EQ(r.code, c.code) << c.err;
    // Every string starts with an empty one, so for the usage errors only the exit code is
    // checked.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  // Refused runs leave nothing behind: no database at the places they were given and no folders
  // made on the way to them.
  EXPECT_FALSE(fs::exists(src / "data"));
  EXPECT_FALSE(fs::exists(src / "m.sqlite3"));
  EXPECT_FALSE(fs::exists(dir.path() / "m.sqlite3"));
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  const RunResult help = run({"__metadata", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(contains(help.out, "Korvalis: разбор XML-метаданных выгрузки 1С")) << help.out;
  EXPECT_TRUE(contains(help.out, "Показать объект: Catalogs.Контрагенты")) << help.out;
}

TEST(MetadataCommand, RealConfiguration) {
  const auto corpus = corpus_export();
  // Without the large export the test is skipped, not failed, so the suite also runs on a machine
  // that lacks it.
  if (!corpus) GTEST_SKIP() << "the corpus is not beside the project";
  files::TempDir dir;
  const fs::path db = dir.path() / "metadata.sqlite3";
  const RunResult r = run({"__metadata", "--source", corpus->string(), "--out", db.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(contains(r.out, " | Ошибок: 0\n")) << r.out;
  // Lower bounds instead of exact counts, so the test checks scale without depending on the
  // precise content. A COUNT query gives one row even for an empty table, so the text is a number.
  EXPECT_GT(std::stoi(scalar(db, "SELECT COUNT(*) FROM objects")), 2000);
  EXPECT_GT(std::stoi(scalar(db, "SELECT COUNT(*) FROM subs")), 50);

  const RunResult show = run({"__metadata", "--out", db.string(), "--show", "Catalogs.Валюты"});
  EXPECT_EQ(show.code, 0);
  EXPECT_TRUE(show.out.starts_with("Справочник.Валюты\n  Стандартные реквизиты: Код, Наименование, ")) << show.out;
  EXPECT_TRUE(contains(show.out, "\n  Реквизиты: ")) << show.out;
  EXPECT_TRUE(contains(show.out, "\n  Подписка ")) << show.out;
}

}  // namespace
}  // namespace korvalis::testing
