// `korvalis index` as a user runs it, with the fake platform in place of 1cv8.

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include <unistd.h>

#include "base/sqlite.h"

#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Found through the source folder known at compile time, so it does not depend on the folder the
// tests are started from.
const fs::path FAKE_1CV8 = fs::path(KORVALIS_SOURCE_DIR) / "tests" / "fakes" / "1cv8";

// A throwaway installation with its own settings file. Tests steer the fake platform through the
// environment in options, which is read again at each call of index(), so one installation can go
// through several runs with different behaviour.
struct Installation {
  files::TempDir dir;
  fs::path root = dir.path() / "inst";
  // The fake platform writes its arguments here, one per line. If the file does not exist after a
  // run, the platform was not started.
  fs::path args_file = dir.path() / "1cv8.args";
  RunOptions options;

  // The parameter is the inside of the "onec" object as raw JSON, so a test can leave out keys or
  // add them. An empty string gives an empty object, which means no platform path at all.
  explicit Installation(const std::string& onec = "\"exe\": \"" + FAKE_1CV8.string() + "\", \"file\": \"/bases/demo\"") {
    write(root, "settings.json", "{\"onec\": {" + onec + "}}");
    options.env["KORVALIS_SETTINGS"] = (root / "settings.json").string();
    options.env["FAKE_1CV8_ARGS"] = args_file.string();
    // No value is something other than an empty one: an empty password still overrides the one in
    // the settings, as the password test shows. Clearing it keeps a variable of the surrounding
    // shell out of the runs.
    options.env["KORVALIS_1C_PASSWORD"] = std::nullopt;
  }
  // Returns the result without checking it, because many tests here expect a failure.
  RunResult index(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"index"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, options);
  }
};

TEST(Rebuild, ExportFailuresStopAndKeepTheSourceFolder) {
  Installation inst;
  // The text marks the previous export. Finding it unchanged after a failed run shows that the
  // folder was not replaced.
  write(inst.root, "src/Configuration.xml", "<old/>");

  // A failing platform with a long log: only its last 1500 characters are shown.
  std::string log(3500, 'x');
  // The log is now 3500 x followed by 1500 y. The last 1500 characters are exactly the y, so
  // showing one character more would bring in an x and fail the comparison.
  log += std::string(1500, 'y');
  inst.options.env["FAKE_1CV8_LOG"] = log;
  inst.options.env["FAKE_1CV8_EXIT"] = "1";
  RunResult r = inst.index();
  EXPECT_EQ(r.code, 1);
  // Compared as a whole, so the exit code, the cut log and the advice after it must stand in this
  // order with nothing between them.
  EXPECT_EQ(r.err, "Выгрузка не удалась (код 1). Сообщение 1С:\n" + std::string(1500, 'y') +
                       "\nПроверьте путь к базе, пользователя и пароль; база не должна быть открыта в "
                       "монопольном режиме.\n");
  EXPECT_EQ(files::read_file(inst.root / "src" / "Configuration.xml"), "<old/>");
  EXPECT_TRUE(contains(r.out, "Выгрузка конфигурации в файлы (для большой базы это может занять 10–30 минут)…"));
  // The message shows only the tail, but the log stays on disk after the failure.
  EXPECT_TRUE(fs::exists(inst.root / "logs" / "dump.log"));

  // Exit code 0 without Configuration.xml is a failure too; an empty log shows the output.
  inst.options.env["FAKE_1CV8_EXIT"] = "0";
  // A log of blanks alone counts as empty, so the text from the platform's standard error takes
  // its place in the message.
  inst.options.env["FAKE_1CV8_LOG"] = " ";
  inst.options.env["FAKE_1CV8_STDERR"] = "Ошибка соединения";
  r = inst.index();
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("Выгрузка не удалась (код 0). Сообщение 1С:\nОшибка соединения\n")) << r.err;
  EXPECT_EQ(files::read_file(inst.root / "src" / "Configuration.xml"), "<old/>");
}

TEST(Rebuild, PasswordGoesToThePlatformOnly) {
  // The settings hold a password as well, so the arguments show which source wins: /P carries the
  // one from the environment.
  Installation inst("\"exe\": \"" + FAKE_1CV8.string() + "\", \"server\": \"srv\", \"base\": \"trade\", "
                    "\"user\": \"Админ\", \"password\": \"из-файла\"");
  inst.options.env["KORVALIS_1C_PASSWORD"] = "тайна";
  // A failing run is needed here, because that is when the platform's log, which repeats the
  // password, is shown to the user.
  inst.options.env["FAKE_1CV8_EXIT"] = "3";
  inst.options.env["FAKE_1CV8_LOG"] = "Неверный пароль тайна для Админ";
  const RunResult r = inst.index();
  EXPECT_EQ(r.code, 1);
  // Both streams are searched together, so the password may not slip out through either of them.
  EXPECT_FALSE(contains(r.out + r.err, "тайна")) << r.err;
  // The password is masked inside the platform's own words, and the rest of the sentence survives.
  EXPECT_TRUE(contains(r.err, "Неверный пароль *** для Админ")) << r.err;
  const std::string args = files::read_file(inst.args_file);
  // Server and base are joined into one /S argument with a backslash, and the login arguments come
  // before the switches.
  EXPECT_TRUE(args.starts_with("DESIGNER\n/Ssrv\\trade\n/NАдмин\n/Pтайна\n/DisableStartupDialogs\n")) << args;

  // Present but empty: no /P at all, even with a password in the file.
  inst.options.env["KORVALIS_1C_PASSWORD"] = "";
  // This run has to overwrite the argument file. Otherwise the /P of the run before would still be
  // found in it.
  inst.index();
  EXPECT_FALSE(contains(files::read_file(inst.args_file), "/P")) << files::read_file(inst.args_file);
}

TEST(Rebuild, SettingsThatStopBeforeThePlatform) {
  struct Case {
    std::string onec;
    std::vector<std::string> args;
    std::string err;
  };
  // The first three rows stop on a setting: no platform path, a path to nothing, and no database
  // named. The last two do not need the platform and stop because the source folder holds no
  // export.
  const Case cases[] = {
      {"", {}, "Не найден 1cv8.exe: путь не задан. Укажите onec.exe в settings.json или выгрузите "
               "конфигурацию вручную и запустите index --skip-dump.\n"},
      {"\"exe\": \"/nonexistent/1cv8\"", {}, "Не найден 1cv8.exe: /nonexistent/1cv8. "},
      {"\"exe\": \"" + FAKE_1CV8.string() + "\"", {},
       "Не указана база 1С: заполните onec.server и onec.base или onec.file в settings.json\n"},
      // Skipped export or manual mode with no export: the folder check, the platform never runs.
      {"\"exe\": \"" + FAKE_1CV8.string() + "\", \"file\": \"/b\"", {"--skip-dump"}, " нет Configuration.xml. "},
      {"\"exe\": \"" + FAKE_1CV8.string() + "\", \"file\": \"/b\", \"mode\": \"manual\"", {}, " нет Configuration.xml. "},
  };
  for (const auto& c : cases) {
    // A new installation for each row, so an argument file or a folder from one case cannot affect
    // the next.
    Installation inst(c.onec);
    const RunResult r = inst.index(c.args);
    EXPECT_EQ(r.code, 1) << c.onec;
    // A search rather than an exact match, since some messages carry paths of the temporary
    // folder.
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    EXPECT_FALSE(fs::exists(inst.args_file)) << c.onec;
    // The data folder is made even when the run is refused.
    EXPECT_TRUE(fs::is_directory(inst.root / "data")) << c.onec;
  }
}

}  // namespace
}  // namespace korvalis::testing

namespace korvalis::testing {
namespace {

// The table name is pasted into the query because SQL takes no parameter there, so it should come
// from a literal in the test. COUNT gives exactly one row even for an empty table, so the result
// of step() needs no check.
int64_t count_rows(const fs::path& db, const std::string& table) {
  auto conn = sqlite::open_read_only(db);
  auto q = conn.prepare("SELECT COUNT(*) FROM " + table);
  q.step();
  return q.integer(0);
}

TEST(Rebuild, ExportRotatesTheSourceAndBuildsEveryDatabase) {
  Installation inst;
  write(inst.root, "src/Configuration.xml", "<old/>");
  // A module that the new export does not contain. If the export were merged into the old folder
  // instead of replacing it, this one would survive.
  write(inst.root, "src/CommonModules/Старый/Ext/Module.bsl", "Процедура Старая()\nКонецПроцедуры");
  // The rotation uses both names, src.new for the incoming export and src.old for the outgoing
  // one. Leftovers under either must neither block it nor end up in the result.
  write(inst.root, "src.old/leftover.txt", "x");
  write(inst.root, "src.new/partial.txt", "x");
  // Leftovers of an interrupted run: removed before the index step.
  write(inst.root, "data/index.building.sqlite3", "not a database");
  write(inst.root, "data/index.building.sqlite3-wal", "garbage");
  write(inst.root, "data/index.building.sqlite3-shm", "garbage");
  // Names the folder that the fake platform delivers as its export.
  inst.options.env["FAKE_1CV8_FIXTURE"] = demo_export().string();

  const RunResult r = inst.index();
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  // The texts run over a line break on purpose: each step's heading must be followed directly by
  // that step's own output, indented by three spaces.
  for (const char* line : {" Индекс: index\n   Индекс: ", " Индекс: dependencies\n   ",
                           " Индекс: метаданные из XML\n   ", " Индексы обновлены. Студия подхватит их без перезапуска.\n"})
    EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
  EXPECT_TRUE(contains(r.out, " Выгрузка завершена за ")) << r.out;

  // The new folder is in place, the old module is gone, and neither helper folder of the rotation
  // remains.
  EXPECT_TRUE(fs::exists(inst.root / "src" / "Catalogs"));
  EXPECT_FALSE(fs::exists(inst.root / "src" / "CommonModules" / "Старый"));
  EXPECT_FALSE(fs::exists(inst.root / "src.old"));
  EXPECT_FALSE(fs::exists(inst.root / "src.new"));
  const fs::path data = inst.root / "data";
  for (const char* leftover : {"index.building.sqlite3", "index.building.sqlite3-wal", "index.building.sqlite3-shm",
                               "dependencies.building.sqlite3"})
    EXPECT_FALSE(fs::exists(data / leftover)) << leftover;
  // Exact counts for the demo export. Changing that fixture means changing these numbers here and
  // in the tests below.
  EXPECT_EQ(count_rows(data / "index.sqlite3", "modules"), 16);
  EXPECT_EQ(count_rows(data / "dependencies.sqlite3", "refs"), 20);
  EXPECT_GT(count_rows(data / "metadata.sqlite3", "objects"), 10);

  const std::string stamp = files::read_file(data / "last_update.json");
  // regex_match has to cover the whole text, so the order of the keys, the blanks and the absence
  // of a final line break all count. Only the time, the duration and the object count may vary.
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\{"finished": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", "seconds": \d+, )"
                                                 R"("build": "full", "modules": 16, "objects": \d+, )"
                                                 R"("problems": \{"error": 0, "warning": 0\}\})")))
      << stamp;
  // The checks ran on the new databases: their line, their findings beside them.
  EXPECT_TRUE(contains(r.out, " Проверки конфигурации: ошибок 0, предупреждений 0\n")) << r.out;
  // No findings still means a file with an empty list, not a missing file.
  EXPECT_EQ(files::read_file(data / "problems.json"), "[]");
  // The platform got the command line of the export.
  const std::string args = files::read_file(inst.args_file);
  // The platform writes into src.new, not src, which is why a failed export cannot harm the live
  // folder. Comparing the full text also shows that no login arguments are passed when the
  // settings name no user.
  EXPECT_EQ(args, "DESIGNER\n/F/bases/demo\n/DisableStartupDialogs\n/DisableStartupMessages\n/Out" +
                      (inst.root / "logs" / "dump.log").string() + "\n/DumpConfigToFiles\n" +
                      (inst.root / "src.new").string() + "\n");
}

// The extensions come with a second run of the platform into a folder of
// their own, rotated as the export is; none, or a platform that refuses
// the flag, is one line and the rebuild goes on.
TEST(Rebuild, ExtensionsExportedBesideTheConfiguration) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* line;
    int64_t extensions;       // rows of `extensions` after the run
    bool old_folder_kept;     // the previous extensions folder stays
  };
  // The first row replaces the earlier extensions with three, the second removes them, and in the
  // third the platform refuses and the earlier folder stays in use.
  const Case cases[] = {
      {"three", {{"FAKE_1CV8_EXTENSIONS", demo_extensions().string()}}, " Выгружено расширений: 3\n", 3, false},
      {"none", {}, " Расширений в базе нет\n", 0, false},
      {"refused",
       {{"FAKE_1CV8_EXTENSIONS", demo_extensions().string()}, {"FAKE_1CV8_EXTENSIONS_REFUSE", "1"}},
       " Расширения не выгружены (код 1): Неверный параметр командной строки: -AllExtensions. Индекс строится без "
       "новых расширений.\n",
       1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    inst.options.env["FAKE_1CV8_FIXTURE"] = demo_export().string();
    // The second run of the platform records its arguments in a file of its own, so both command
    // lines can be checked.
    const fs::path ext_args = inst.dir.path() / "extensions.args";
    inst.options.env["FAKE_1CV8_EXTENSIONS_ARGS"] = ext_args.string();
    // Put on top of the common settings, so a row names only what differs from them.
    for (const auto& [k, v] : c.env) inst.options.env[k] = v;
    // An extension of an earlier export.
    fs::create_directories(inst.root / "src_extensions" / "Дополнения");
    fs::copy(demo_extensions() / "Дополнения", inst.root / "src_extensions" / "Дополнения", fs::copy_options::recursive);
    const RunResult r = inst.index();
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_TRUE(contains(r.out, c.line)) << r.out;
    EXPECT_TRUE(contains(r.out, " Индексы обновлены. Студия подхватит их без перезапуска.\n")) << r.out;
    // The command line is that of the main export, apart from its own log, its own target folder
    // and the final flag.
    EXPECT_EQ(files::read_file(ext_args),
              "DESIGNER\n/F/bases/demo\n/DisableStartupDialogs\n/DisableStartupMessages\n/Out" +
                  (inst.root / "logs" / "dump_extensions.log").string() + "\n/DumpConfigToFiles\n" +
                  (inst.root / "src_extensions.new").string() + "\n-AllExtensions\n");
    // The configuration's export kept its own arguments and log.
    EXPECT_TRUE(contains(files::read_file(inst.args_file), "/Out" + (inst.root / "logs" / "dump.log").string() + "\n"));
    // Checked in the refused case too: the failed attempt leaves no half-filled folder behind.
    EXPECT_FALSE(fs::exists(inst.root / "src_extensions.new"));
    EXPECT_FALSE(fs::exists(inst.root / "src_extensions.old"));
    // The folder exists for two different reasons: the old one was kept, or the new export
    // contains an extension of the same name. Only the row without extensions makes both sides
    // false.
    EXPECT_EQ(fs::exists(inst.root / "src_extensions" / "Дополнения"), c.old_folder_kept || c.extensions == 3);
    const fs::path data = inst.root / "data";
    EXPECT_EQ(count_rows(data / "index.sqlite3", "extensions"), c.extensions);
    // The configuration has 16 modules. Three extensions add 5 and make 21; the kept one alone
    // adds 2 and makes 18; without extensions it stays at 16.
    EXPECT_EQ(count_rows(data / "index.sqlite3", "modules"), 16 + (c.extensions == 3 ? 5 : c.extensions == 1 ? 2 : 0));
  }
}

// onec.extensions false: one run of the platform, no extensions read.
TEST(Rebuild, ExtensionsTurnedOff) {
  Installation inst("\"exe\": \"" + FAKE_1CV8.string() + "\", \"file\": \"/bases/demo\", \"extensions\": false");
  inst.options.env["FAKE_1CV8_FIXTURE"] = demo_export().string();
  inst.options.env["FAKE_1CV8_EXTENSIONS"] = demo_extensions().string();
  const fs::path ext_args = inst.dir.path() / "extensions.args";
  inst.options.env["FAKE_1CV8_EXTENSIONS_ARGS"] = ext_args.string();
  // The extensions are already on disk, so the zero count at the end shows that the setting also
  // stops them from being read, not just from being exported.
  fs::copy(demo_extensions(), inst.root / "src_extensions", fs::copy_options::recursive);
  const RunResult r = inst.index();
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_FALSE(fs::exists(ext_args));
  // The stem matches several forms of the word, so none of the messages about extensions may
  // appear.
  EXPECT_FALSE(contains(r.out, "Расширени")) << r.out;
  EXPECT_EQ(count_rows(inst.root / "data" / "index.sqlite3", "extensions"), 0);
}

TEST(Rebuild, SkippedExportAndAFailingStepKeepWhatWasFinished) {
  Installation inst("\"mode\": \"manual\"");
  fs::copy(demo_export(), inst.root / "src", fs::copy_options::recursive);
  // Manual mode needs no flag here: with an export in src the rebuild goes straight to the
  // indexes.
  ASSERT_EQ(inst.index().code, 0);
  EXPECT_FALSE(fs::exists(inst.args_file));  // the platform never ran
  const fs::path data = inst.root / "data";
  const std::string stamp = files::read_file(data / "last_update.json");

  // A second run whose metadata step cannot write its file: the new code
  // index and reference map stay, the old metadata and last_update.json stay.
  const std::string metadata_before = files::read_file(data / "metadata.sqlite3");
  // One module more than before, so the count tells the new code index, 17, from the old one, 16.
  // It calls nothing, so the reference count stays the same.
  write(inst.root, "src/CommonModules/Новый/Ext/Module.bsl", "Процедура Новая()\nКонецПроцедуры");
  // A folder with content stands where the metadata step wants its temporary file, so that step
  // fails while the two before it have already finished.
  fs::create_directories(data / "metadata.building" / "blocked");
  const RunResult r = inst.index({"--skip-dump"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("Шаг «Индекс: метаданные из XML» завершился с ошибкой:\n")) << r.err;
  EXPECT_EQ(count_rows(data / "index.sqlite3", "modules"), 17);
  EXPECT_EQ(count_rows(data / "dependencies.sqlite3", "refs"), 20);
  // Compared byte by byte: the old metadata was not even partly rewritten.
  EXPECT_EQ(files::read_file(data / "metadata.sqlite3"), metadata_before);
  // The stamp still describes the last complete run, so it does not vouch for this mixture of new
  // and old databases.
  EXPECT_EQ(files::read_file(data / "last_update.json"), stamp);
}

TEST(Rebuild, AFolderThatCannotBeReadIsNamedAndTheRunSaysSo) {
  Installation inst("\"mode\": \"manual\"");
  fs::copy(demo_export(), inst.root / "src", fs::copy_options::recursive);
  const fs::path closed = inst.root / "src" / "CommonModules" / "Закрытый";
  write(closed, "Ext/Module.bsl", "Процедура Скрытая()\nКонецПроцедуры");
  fs::permissions(closed, fs::perms::none);
  // Root reads any folder: the run goes without the capabilities that let it.
  RunOptions o = inst.options;
  std::vector<std::string> args{"index", "--skip-dump"};
  // Permission bits do not stop root, so without this branch the folder would be read and the test
  // would fail under root. A program started by root can regain capabilities from the bounding and
  // the inheritable set, so they are dropped from both. The final arguments are the options of
  // setpriv, then the korvalis program, then index --skip-dump.
  if (::geteuid() == 0) {
    o.exe = "/usr/bin/setpriv";
    args.insert(args.begin(), {"--bounding-set=-dac_override,-dac_read_search",
                               "--inh-caps=-dac_override,-dac_read_search", KORVALIS_EXE});
  }
  const RunResult r = run(args, o);
  // Restored straight after the run, before any check, so that the temporary folder can be deleted
  // however the test ends.
  fs::permissions(closed, fs::perms::owner_all);
  // An incomplete result is reported as a failure, although the databases were replaced.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, "   Не удалось прочитать папку: CommonModules/Закрытый: Permission denied\n")) << r.out;
  // The closed folder counts as one, however many files it holds. Its name goes to standard
  // output; standard error has just this summary.
  EXPECT_EQ(r.err,
            "Индексы обновлены не полностью: не удалось прочитать папок и файлов выгрузки: 1 (названы выше). "
            "Студия подхватит индексы без перезапуска.\n");
  // Everything else of the export is in: every module of the demo, and its
  // references.
  const fs::path data = inst.root / "data";
  EXPECT_EQ(count_rows(data / "index.sqlite3", "modules"), 16);
  EXPECT_EQ(count_rows(data / "dependencies.sqlite3", "refs"), 20);
  // Unlike a failing step, an unreadable folder does not hold back the stamp.
  EXPECT_TRUE(fs::exists(data / "last_update.json"));
}

TEST(Rebuild, ListingFilesOfKilledRunsAreRemovedByTheNext) {
  Installation inst("\"mode\": \"manual\"");
  fs::copy(demo_export(), inst.root / "src", fs::copy_options::recursive);
  const fs::path data = inst.root / "data";
  // The names share a shape: a known prefix, then a number, and for the last one also a suffix.
  // The numbers are arbitrary, so the cleanup cannot depend on this process's own.
  const char* left[] = {".listing.482913", ".listing-folders.17", ".listing-part.990011", ".changes.5512",
                        ".progress.77", ".spared_state.31", ".checks.sqlite3.4242.building"};
  for (const char* name : left) write(data, name, "korvalis listing 1\n");
  write(data, ".listing.мой", "не список");  // no name a run makes
  // Like the last name in the list but without ".building", so it does not match and must stay.
  // Together with the name that ends in letters it marks the limit of what the cleanup may delete.
  write(data, ".checks.sqlite3.4242", "");
  ASSERT_EQ(inst.index({"--skip-dump"}).code, 0);
  for (const char* name : left) EXPECT_FALSE(fs::exists(data / name)) << name;
  EXPECT_TRUE(fs::exists(data / ".listing.мой"));
  EXPECT_TRUE(fs::exists(data / ".checks.sqlite3.4242"));
}

TEST(Rebuild, KilledInTheMiddleLeavesTheOldDatabasesUsable) {
  Installation inst("\"mode\": \"manual\"");
  fs::copy(demo_export(), inst.root / "src", fs::copy_options::recursive);
  ASSERT_EQ(inst.index().code, 0);
  // Enough modules for the index step to take a while.
  const std::string body = "Процедура П()\n" + std::string(20000, 'x') + "\nКонецПроцедуры\n";
  for (int i = 0; i < 3000; ++i) write(inst.root, "src/CommonModules/М" + std::to_string(i) + "/Ext/Module.bsl", body);

  // The rebuild and its child in a session of their own, killed together.
  RunOptions o = inst.options;
  o.exe = "/bin/sh";
  // The program is passed as $0, so its path needs no quoting inside the script. setsid makes the
  // rebuild the leader of a new process group, and the minus before the pid sends the signal to
  // that whole group, so a child cannot finish the work after its parent is gone.
  const RunResult killed = run({"-c", "setsid \"$0\" index & pid=$!; sleep 0.5; kill -KILL -$pid; wait", KORVALIS_EXE}, o);
  (void)killed;
  const fs::path data = inst.root / "data";
  const int64_t modules = count_rows(data / "index.sqlite3", "modules");
  // The signal may arrive before or after the index is swapped in, so both counts are right: the
  // old 16, or 16 + 3000 = 3016. A number in between would mean that a half-built database had
  // become visible.
  EXPECT_TRUE(modules == 16 || modules == 3016) << modules;
  // The added modules contain no calls, so this count is 20 whether or not the reference map was
  // rebuilt.
  EXPECT_EQ(count_rows(data / "dependencies.sqlite3", "refs"), 20);

  // Whatever the killed run left behind must not stop the next one, and that one has to pick up
  // all the modules.
  const RunResult again = inst.index();
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(count_rows(data / "index.sqlite3", "modules"), 3016);
}

TEST(Rebuild, ASecondRunWhileOneRunsIsRefusedAndTouchesNothing) {
  Installation inst;
  write(inst.root, "src/Configuration.xml", "<old/>");
  inst.options.env["FAKE_1CV8_FIXTURE"] = demo_export().string();
  // "filled" is the signal from the fake platform that src.new has content; "second" is the common
  // start of the names under which the second run leaves its output, exit code and arguments.
  const fs::path filled = inst.dir.path() / "filled", second = inst.dir.path() / "second";

  // The first run waits inside the export with src.new filled; the second
  // starts then, and the first is killed with its children afterwards.
  RunOptions o = inst.options;
  o.exe = "/bin/sh";
  o.env["FAKE_1CV8_FILLED"] = filled.string();
  o.env["SECOND"] = second.string();
  // The pause is set for the first command alone, so the second would not wait if it did reach the
  // platform. The loop polls for the signal file instead of guessing a delay. The second run gets
  // its own argument file, because the first has already written to the shared one.
  run({"-c",
       "FAKE_1CV8_PAUSE=60 setsid \"$0\" index >/dev/null 2>&1 & pid=$!; "
       "while [ ! -e \"$FAKE_1CV8_FILLED\" ]; do sleep 0.05; done; "
       "FAKE_1CV8_ARGS=\"$SECOND.args\" \"$0\" index >\"$SECOND.out\" 2>\"$SECOND.err\"; echo $? >\"$SECOND.code\"; "
       "kill -KILL -$pid; wait",
       KORVALIS_EXE},
      o);
  const fs::path lock = inst.root / "data" / "index.lock";
  // The line break comes from echo in the script.
  EXPECT_EQ(files::read_file(second.string() + ".code"), "1\n");
  EXPECT_EQ(files::read_file(second.string() + ".err"),
            "Индекс уже перестраивается другим запуском (файл блокировки " + lock.string() +
                "). Дождитесь его окончания.\n");
  EXPECT_FALSE(fs::exists(second.string() + ".args"));  // the platform never ran for it
  // The first run's export and the live source stay as they were.
  EXPECT_TRUE(fs::exists(inst.root / "src.new" / "Configuration.xml"));
  EXPECT_EQ(files::read_file(inst.root / "src" / "Configuration.xml"), "<old/>");
  // The first run was killed during its export and the second was refused, so neither reached the
  // index step.
  EXPECT_FALSE(fs::exists(inst.root / "data" / "index.sqlite3"));

  // The killed holder left no lock behind: the next run does the whole rebuild.
  const RunResult again = inst.index();
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(count_rows(inst.root / "data" / "index.sqlite3", "modules"), 16);
  // The src.new of the killed run was still full, so this also shows that the next export clears
  // it and rotates as usual.
  EXPECT_FALSE(fs::exists(inst.root / "src.new"));
  // A run that ends normally removes its lock file.
  EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
}  // namespace korvalis::testing
