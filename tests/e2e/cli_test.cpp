// The user command line as a user meets it: help, usage errors, settings.

#include <gtest/gtest.h>

#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// An installation with the program copied into app/, as install.ps1 lays it out.
struct Installation {
  files::TempDir dir;
  fs::path root = dir.path() / "inst";
  fs::path exe = root / "app" / "korvalis";
  Installation() {
    fs::create_directories(exe.parent_path());
    fs::copy_file(KORVALIS_EXE, exe);
  }
  RunResult run(const std::vector<std::string>& args, RunOptions o = {}) {
    o.exe = exe;
    if (!o.env.count("KORVALIS_SETTINGS")) o.env["KORVALIS_SETTINGS"] = std::nullopt;
    return testing::run(args, o);
  }
};

TEST(CommandLine, HelpAndUsageNeedNoSettings) {
  Installation inst;
  const RunResult help = inst.run({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* text : {"Korvalis: обслуживание установки", "Выгрузить конфигурацию и перестроить индексы",
                           "Запустить студию", "Проверить установку", "Запустить MCP-сервер"})
    EXPECT_TRUE(contains(help.out, text)) << text;

  const RunResult index_help = inst.run({"index", "--help"});
  EXPECT_EQ(index_help.code, 0);
  EXPECT_TRUE(contains(index_help.out, "Не выгружать, использовать содержимое папки src"));

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case usage[] = {
      {{}, "Укажите команду"},
      {{"reindex"}, "Неизвестная команда: reindex"},
      {{"index", "--fast"}, "--fast"},
      {{"serve", "extra"}, "extra"},
  };
  for (const auto& c : usage) {
    const RunResult r = inst.run(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "Использование:")) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
}

TEST(CommandLine, SettingsLookup) {
  Installation inst;
  const RunResult none = inst.run({"doctor"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err,
            "Не найден settings.json. Запустите install.ps1 или создайте файл по образцу "
            "settings.example.json.\n");

  // The folder above app/ is found; a KORVALIS_SETTINGS that names no file is passed over.
  write(inst.root, "settings.json", "{}");
  RunOptions o;
  o.env["KORVALIS_SETTINGS"] = (inst.dir.path() / "none.json").string();
  const RunResult found = inst.run({"mcp"}, o);
  EXPECT_EQ(found.code, 0) << found.err;  // the MCP server, at once at the end of its input
  EXPECT_EQ(found.out, "");
  EXPECT_TRUE(contains(found.err, "Korvalis MCP ")) << found.err;

  // A file that is not JSON stops the command with its name.
  write(inst.dir.path(), "broken.json", "{not json");
  o.env["KORVALIS_SETTINGS"] = (inst.dir.path() / "broken.json").string();
  const RunResult broken = inst.run({"index", "--skip-dump"}, o);
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(contains(broken.err, (inst.dir.path() / "broken.json").string())) << broken.err;
}

// A raw line break inside onec.password breaks the file: each command names
// the file and the place, and none shows the password.
TEST(CommandLine, BrokenSettingsNeverShowThePassword) {
  Installation inst;
  write(inst.root, "settings.json", "{\"onec\": {\"password\": \"Секрет-42\nпродолжение\"}}");
  const std::string message =
      "Файл настроек " + (inst.root / "settings.json").string() + " не является корректным JSON: строка 1, столбец 33\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"doctor"}, {"index", "--skip-dump"}, {"serve"}}) {
    const RunResult r = inst.run(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, message) << args[0];
    EXPECT_FALSE(contains(r.out + r.err, "Секрет")) << args[0];
  }
}

TEST(CommandLine, ComponentCommandsNeedNoSettings) {
  Installation inst;
  const RunResult r = inst.run({"__indexer", "stats", "--db", (inst.dir.path() / "none.sqlite3").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Ошибка: База индекса ещё не создана. Сначала запустите index.\n");
}

}  // namespace
}  // namespace korvalis::testing
