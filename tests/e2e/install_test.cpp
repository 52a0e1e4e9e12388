// The installation kit as a user gets it: `cmake --install` into a prefix,
// then install.sh and update-index.sh from there, with and without a terminal.

#include <gtest/gtest.h>

#include <set>

#include "base/errors.h"
#include "base/platform.h"
#include "cli/settings.h"

#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

const fs::path SOURCE = KORVALIS_SOURCE_DIR;
const fs::path FAKE_1CV8 = SOURCE / "tests" / "fakes" / "1cv8";
const fs::path TTY_ANSWER = SOURCE / "tests" / "support" / "tty_answer.py";
// Starts with a space because the tests put "В " and the path of the src folder in front of it.
// The result is compared with the program's whole error output, so any change to the program's
// wording has to be made here too.
const std::string CONFIGURATION_MISSING =
    " нет Configuration.xml. Выгрузите конфигурацию в эту папку (Конфигуратор → Конфигурация → "
    "Выгрузить конфигурацию в файлы).\n";

// The kit installed from the build into a fresh prefix.
struct Kit {
  // Must stay the first member: prefix and inst are initialised from dir.path(), and members are
  // initialised in the order they are declared.
  files::TempDir dir;
  fs::path prefix = dir.path() / "kit";
  fs::path inst = dir.path() / "inst";  // where install.sh puts the installation
  // Copied into each script and terminal run, so a variable set here by a test stays in force for
  // its later runs until it is changed.
  RunOptions options;

  Kit() {
    // These entries carry no value, so that a developer's own settings do not decide what the
    // scripts ask or write. Tests fill in the ones they need.
    options.env["KORVALIS_SETTINGS"] = std::nullopt;
    options.env["KORVALIS_1C_PASSWORD"] = std::nullopt;
    for (const char* v : {"KORVALIS_INSTALL_DIR", "KORVALIS_1CV8", "KORVALIS_1C_USER", "KORVALIS_1C_FILE",
                          "KORVALIS_1C_SERVER", "KORVALIS_1C_BASE", "KORVALIS_BSL_LS"})
      options.env[v] = std::nullopt;
  }
  // Uses fresh options, so the variables of a test do not reach cmake. The ASSERT needs a void
  // function and leaves only this one: after a failed install the calling test still goes on, and
  // its later checks fail as well.
  void install_kit() {
    RunOptions o;
    o.exe = KORVALIS_CMAKE;
    const RunResult r = run({"--install", KORVALIS_BUILD_DIR, "--prefix", prefix.string()}, o);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
  RunResult script(const fs::path& file, std::vector<std::string> args) {
    RunOptions o = options;
    o.exe = file;
    return run(args, o);
  }
  // The script on a terminal, answering PROMPT ANSWER pairs.
  RunResult on_terminal(const fs::path& file, const std::vector<std::string>& answers,
                        const std::vector<std::string>& args = {}) {
    RunOptions o = options;
    o.exe = "/usr/bin/env";
    std::vector<std::string> all{"python3", TTY_ANSWER.string()};
    // The command becomes python3 tty_answer.py PROMPT ANSWER ... -- script args. The "--" is
    // needed because the number of pairs varies and the script's own arguments follow them.
    all.insert(all.end(), answers.begin(), answers.end());
    all.push_back("--");
    all.push_back(file.string());
    all.insert(all.end(), args.begin(), args.end());
    return run(all, o);
  }
};

// Paths are relative to root with forward slashes, so they compare directly with literals. Only
// regular files are listed, so an empty folder goes unnoticed.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), root).generic_string());
  return names;
}

TEST(InstallKit, LayoutAndAWorkingProgram) {
  Kit kit;
  // An install over an installation keeps its settings.
  write(kit.prefix, "settings.json", "{\"port\": 9000}");
  kit.install_kit();
  // An exact match: a file added to the kit must be added here as well, and a stray one fails the
  // test. The settings.json in the list is the one written above, before the install.
  EXPECT_EQ(files_under(kit.prefix),
            (std::set<std::string>{"app/korvalis", "settings.example.json", "settings.json", "install.ps1",
                                   "update-index.ps1", "studio.ps1", "uninstall.ps1", "tasks/update-index.xml",
                                   "tasks/studio.xml", "install.sh", "update-index.sh", "uninstall.sh"}));
  EXPECT_EQ(files::read_file(kit.prefix / "settings.json"), "{\"port\": 9000}");
  for (const char* sh : {"install.sh", "update-index.sh", "uninstall.sh"})
    EXPECT_NE(fs::status(kit.prefix / sh).permissions() & fs::perms::owner_exec, fs::perms::none) << sh;
  // Windows PowerShell 5.1 reads a script without a byte-order mark in the ANSI code page.
  for (const char* ps : {"install.ps1", "update-index.ps1", "studio.ps1", "uninstall.ps1", "tasks/update-index.xml",
                         "tasks/studio.xml"})
    EXPECT_TRUE(files::read_file(kit.prefix / ps).starts_with("\xEF\xBB\xBF")) << ps;

  RunOptions o = kit.options;
  o.exe = kit.prefix / "app" / "korvalis";
  RunResult r = run({"--help"}, o);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Korvalis: обслуживание установки")) << r.out;

  // The sample settings load as they are: the rebuild gets as far as the missing export.
  o.env["KORVALIS_SETTINGS"] = (kit.prefix / "settings.example.json").string();
  // With --skip-dump nothing is exported from 1C, so the program goes straight to the src folder
  // beside the settings file. The prefix has none, hence code 1 and exactly this one message.
  r = run({"index", "--skip-dump"}, o);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "В " + (kit.prefix / "src").string() + CONFIGURATION_MISSING);

  // The installation check takes the sample as it is and reports on it to the end.
  r = run({"doctor"}, o);
  // No index has been built in the prefix, so the check has to end with code 1. The first and last
  // lines of the report are pinned as well, to show that it did not stop at the first problem.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.starts_with("Korvalis: проверка установки\n\n ✓ Настройки: " +
                                (kit.prefix / "settings.example.json").string() + "\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, " ✗ index.sqlite3 не найден\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("Есть проблемы: исправьте пункты с ✗ и запустите проверку снова.\n")) << r.out;
}

TEST(InstallKit, ScriptsWithoutATerminal) {
  Kit kit;
  kit.install_kit();
  kit.options.env["KORVALIS_INSTALL_DIR"] = kit.inst.string();
  // The folder and the infobase come from the environment, the user and the program from the
  // command line, so both ways in are covered. The quotes in the path must be written to
  // settings.json as \" or the file would not load.
  kit.options.env["KORVALIS_1C_FILE"] = "/bases/Торговля \"новая\"";
  RunResult r = kit.script(kit.prefix / "install.sh", {"--user", "Админ", "--exe", FAKE_1CV8.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "update-index.sh")) << r.out;
  for (const char* f : {"app/korvalis", "update-index.sh", "settings.example.json", "settings.json"})
    EXPECT_TRUE(fs::is_regular_file(kit.inst / f)) << f;
  EXPECT_TRUE(fs::is_directory(kit.inst / "data"));

  const cli::Settings s = cli::load_settings(kit.inst / "settings.json");
  // Compared as parsed JSON, so spacing in the file does not matter. The path of the fake goes
  // into the literal unescaped, so the source folder must not have a quote or backslash in its
  // name.
  EXPECT_EQ(s.values["onec"], json::Json::parse(R"({"exe": ")" + FAKE_1CV8.string() +
                                                R"(", "file": "/bases/Торговля \"новая\"", "user": "Админ", "mode": "auto"})"));
  EXPECT_EQ(s.data_dir, kit.inst / "data");
  // Every top-level key of the sample but the server variant.
  const json::Json example = json::Json::parse(files::read_file(SOURCE / "settings.example.json"));
  // Walks the sample itself rather than a fixed list, so a key added there later is checked
  // without touching this test.
  for (const auto& [key, value] : example.items()) {
    if (key == "onec_server_example") continue;
    EXPECT_TRUE(s.values.contains(key)) << key;
  }
  EXPECT_FALSE(s.values.contains("onec_server_example"));

  // The program's exit code comes through.
  const fs::path update = kit.inst / "update-index.sh";
  r = kit.script(update, {"--skip-dump"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "В " + (kit.inst / "src").string() + CONFIGURATION_MISSING);

  // Supplies the export whose absence was just reported, so the same command now has to succeed
  // and leave its databases in data.
  fs::copy(demo_export(), kit.inst / "src", fs::copy_options::recursive);
  r = kit.script(update, {"--skip-dump"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* f : {"index.sqlite3", "dependencies.sqlite3", "metadata.sqlite3", "last_update.json"})
    EXPECT_TRUE(fs::is_regular_file(kit.inst / "data" / f)) << f;
  // A bad command line gives 2, while work that fails gives 1. The install.sh call with a --user
  // that lacks its value, below, follows the same rule.
  EXPECT_EQ(kit.script(update, {"--no-such"}).code, 2);

  // A second install keeps the settings as they are.
  const std::string before = files::read_file(kit.inst / "settings.json");
  // Another user name is given on purpose: if the settings were rewritten, the comparison of the
  // whole text below would show it.
  r = kit.script(kit.prefix / "install.sh", {"--user", "Другой"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(files::read_file(kit.inst / "settings.json"), before);
  EXPECT_EQ(kit.script(kit.prefix / "install.sh", {"--user"}).code, 2);
}

// --schedule and --autostart write systemd user units that systemd itself
// accepts; with the user's systemd answering they are enabled, and
// uninstall.sh disables and removes them, and the folders when asked.
TEST(InstallKit, SystemdUserUnitsAndUninstall) {
  Kit kit;
  kit.install_kit();
  const fs::path config = kit.dir.path() / "config", units = config / "systemd" / "user";
  const fs::path bin = kit.dir.path() / "bin", calls = kit.dir.path() / "systemctl.calls";
  // The user's systemd, answering and noting what it is asked.
  write(bin, "systemctl", "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n");
  // Without the execute bit the shell would pass over this file and go on to a real systemctl
  // further along PATH.
  fs::permissions(bin / "systemctl", fs::perms::owner_all);
  kit.options.env["XDG_CONFIG_HOME"] = config.string();
  kit.options.env["PATH"] = bin.string() + ":" + platform::get_env("PATH").value_or("/usr/bin:/bin");
  // A space, Cyrillic letters and a percent sign in one name put the quoting and escaping in the
  // unit files to the test.
  kit.options.env["KORVALIS_INSTALL_DIR"] = (kit.dir.path() / "Моя установка 100%").string();
  const fs::path inst = kit.dir.path() / "Моя установка 100%";
  // There is no hour 25, so the install must fail. It must also not have called systemctl, because
  // the exact content of the call log is compared after the next run.
  EXPECT_EQ(kit.script(kit.prefix / "install.sh", {"--schedule", "25:00"}).code, 1);
  RunResult r = kit.script(kit.prefix / "install.sh", {"--schedule", "3:05", "--autostart", "--file", "/bases/t"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "не может спросить пароль пользователя 1С")) << r.out;
  EXPECT_EQ(files::read_file(calls), "--user daemon-reload\n--user enable --now korvalis-update.timer korvalis-studio.service\n");
  // The hour is padded and seconds are added: 3:05 on the command line becomes 03:05:00 in the
  // timer.
  EXPECT_TRUE(contains(files::read_file(units / "korvalis-update.timer"), "\nOnCalendar=*-*-* 03:05:00\n"));
  const std::string studio = files::read_file(units / "korvalis-studio.service");
  // "%" is systemd's specifier: written twice.
  const std::string escaped = (kit.dir.path() / "Моя установка 100%%").string();
  // The program path is in quotes because it contains a space; the log path below is expected
  // without them.
  EXPECT_TRUE(contains(studio, "\nExecStart=\"" + escaped + "/app/korvalis\" serve\n")) << studio;
  EXPECT_TRUE(contains(studio, "\nStandardOutput=append:" + escaped + "/logs/studio.log\n")) << studio;

  // systemd's own reading of the units: every key known, every program there.
  const fs::path runtime = kit.dir.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  RunOptions verify;
  verify.exe = "/usr/bin/systemd-analyze";
  verify.env["XDG_RUNTIME_DIR"] = runtime.string();
  verify.env["XDG_CONFIG_HOME"] = config.string();
  for (const char* unit : {"korvalis-update.service", "korvalis-update.timer", "korvalis-studio.service"}) {
    const RunResult v = run({"--user", "verify", (units / unit).string()}, verify);
    EXPECT_EQ(v.code, 0) << unit << ": " << v.out << v.err;
    // A warning, such as one about an unknown key, need not change the exit code, so the error
    // output has to be empty too.
    EXPECT_EQ(v.err, "") << unit;
  }

  // Without the user's systemd the units are written and the way to enable them said.
  write(bin, "systemctl", "#!/bin/sh\nexit 1\n");
  // A systemctl that fails must not fail the install. Only --autostart is given this time, so the
  // hint names the studio service alone.
  r = kit.script(kit.prefix / "install.sh", {"--autostart"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "systemctl --user daemon-reload && systemctl --user enable --now korvalis-studio.service"))
      << r.out;

  write(bin, "systemctl", "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n");
  // Drops the calls logged by the install, so what is read below comes from the uninstall.
  fs::remove(calls);
  // Nothing has been exported in this test, so src is made by hand to give --remove-folders
  // something to remove.
  fs::create_directories(inst / "src");
  r = kit.script(inst / "uninstall.sh", {});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(units / "korvalis-studio.service"));
  EXPECT_FALSE(fs::exists(units / "korvalis-update.timer"));
  // The update service is named too, although enabling listed only its timer and the studio
  // service.
  EXPECT_TRUE(contains(files::read_file(calls),
                       "--user disable --now korvalis-studio.service korvalis-update.timer korvalis-update.service\n"));
  EXPECT_TRUE(fs::is_directory(inst / "data"));
  // Runs the installed script a second time, so a plain uninstall has to leave uninstall.sh in
  // place along with data. Even with the folders gone, settings.json must remain.
  r = kit.script(inst / "uninstall.sh", {"--remove-folders"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* d : {"app", "data", "logs", "src"}) EXPECT_FALSE(fs::exists(inst / d)) << d;
  EXPECT_TRUE(fs::is_regular_file(inst / "settings.json"));
}

TEST(InstallKit, QuestionsOnATerminalAndAHiddenPassword) {
  Kit kit;
  kit.install_kit();
  // Each prompt is paired with its answer. Naming a server and a base gives "server" and "base" in
  // the settings instead of the "file" seen in the test without a terminal.
  RunResult r = kit.on_terminal(kit.prefix / "install.sh",
                                {"Путь к 1cv8", FAKE_1CV8.string(), "Сервер 1С", "srv", "Имя базы", "trade",
                                 "Пользователь 1С", "Админ", "BSL Language Server", "bsl/ls.jar"},
                                {"--target", kit.inst.string()});
  ASSERT_EQ(r.code, 0) << r.out;
  const cli::Settings s = cli::load_settings(kit.inst / "settings.json");
  EXPECT_EQ(s.values["onec"], json::Json::parse(R"({"exe": ")" + FAKE_1CV8.string() +
                                                R"(", "server": "srv", "base": "trade", "user": "Админ", "mode": "auto"})"));
  // The answer bsl/ls.jar was relative, and it resolves against the installation folder, not the
  // folder the script was started from.
  EXPECT_EQ(s.bsl_ls_path, kit.inst / "bsl" / "ls.jar");

  // The export asks for the password that the settings lack; it reaches the platform only.
  const fs::path args_file = kit.dir.path() / "1cv8.args";
  kit.options.env["FAKE_1CV8_ARGS"] = args_file.string();
  kit.options.env["FAKE_1CV8_FIXTURE"] = demo_export().string();
  const std::string secret = "секрет-42";
  const fs::path update = kit.inst / "update-index.sh";
  r = kit.on_terminal(update, {"Пароль пользователя 1С", secret});
  EXPECT_EQ(r.code, 0) << r.out;
  // The prompt has to appear and the typed answer must not, which shows that the terminal's echo
  // was off while it was entered.
  EXPECT_TRUE(contains(r.out, "Пароль пользователя 1С (не отображается): ")) << r.out;
  EXPECT_FALSE(contains(r.out, secret)) << r.out;
  // /P is the platform's password switch. The line breaks on both sides make this match a whole
  // argument, not part of a longer one.
  EXPECT_TRUE(contains(files::read_file(args_file), "\n/P" + secret + "\n"));
  EXPECT_TRUE(fs::is_regular_file(kit.inst / "data" / "metadata.sqlite3"));
  // Looks for the password in the settings, logs and everything else under the installation,
  // leaving out the database files.
  for (const auto& f : files_under(kit.inst)) {
    if (f.ends_with(".sqlite3")) continue;
    EXPECT_FALSE(contains(files::read_file(kit.inst / f), secret)) << f;
  }

  // No question when nothing is exported or the password is already given.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env_password;
    std::string file_password;
    // Empty means that the platform must not be started at all.
    std::string platform_gets;
  };
  const std::string settings = files::read_file(kit.inst / "settings.json");
  for (const Case& c : {Case{{"--skip-dump"}, std::nullopt, "", ""},
                        Case{{}, "из-окружения", "", "из-окружения"},
                        Case{{}, std::nullopt, "из-файла", "из-файла"}}) {
    std::string changed = settings;
    // Replacing zero characters inserts: "mode": "auto" becomes "password": "из-файла", "mode":
    // "auto". Each round starts from the saved text, so a password from an earlier case does not
    // linger. If "mode" were not found, replace would throw.
    if (!c.file_password.empty())
      changed.replace(changed.find("\"mode\""), 0, "\"password\": \"" + c.file_password + "\", ");
    files::write_file(kit.inst / "settings.json", changed);
    // Removed before each run so that its presence afterwards proves this run started the
    // platform. Removing a file that is not there is no error.
    fs::remove(args_file);
    kit.options.env["KORVALIS_1C_PASSWORD"] = c.env_password;
    // An answer is on offer although no question is expected, so a needless prompt would show up
    // in the output checked below. An answer left unused must not turn the exit code into a
    // failure.
    r = kit.on_terminal(update, {"Пароль пользователя 1С", secret}, c.args);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "Пароль")) << r.out;
    if (c.platform_gets.empty()) {
      EXPECT_FALSE(fs::exists(args_file));
    } else {
      EXPECT_TRUE(contains(files::read_file(args_file), "\n/P" + c.platform_gets + "\n"));
    }
  }
}

}  // namespace
}  // namespace korvalis::testing
