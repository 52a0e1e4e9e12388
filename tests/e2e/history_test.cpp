// The history as a user meets it: `korvalis index` writing versions,
// `history prune`, `compare`, a user's own git work tree, and the studio's
// history addresses. Debian's git reads every repository written here.

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "tests/support/fixture.h"
#include "tests/support/http.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

using json::Json;

// Runs the built program against small hand-written exports and checks its printed text, exit
// codes and JSON answers, then has the system's git confirm that the repositories are well formed.
// Each test makes its own Installation, whose temporary folder holds the settings, the export and
// the history, so tests share no state. Versions come from running `index`, so a test that needs
// two of them edits the export between two runs. The studio tests index first, start `serve` on a
// free port, and wait for its line of output before sending requests.
bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// The machine's own git setup must not change results: GIT_DIR is dropped so that the arguments or
// `cwd` choose the repository, and system and home configuration are shut out. With no
// configuration left, a commit needs the name and email given here. They go in front of `args`
// because git takes `-c` before the subcommand.
RunResult git(std::vector<std::string> args, const fs::path& cwd = {}) {
  RunOptions o;
  o.exe = "/usr/bin/git";
  o.cwd = cwd;
  o.env["GIT_DIR"] = std::nullopt;
  o.env["GIT_CONFIG_NOSYSTEM"] = "1";
  o.env["HOME"] = "/nonexistent";
  args.insert(args.begin(), {"-c", "user.name=Разработчик", "-c", "user.email=dev@example.com", "-c",
                             "core.quotePath=false"});
  return run(args, o);
}

// A clean exit is not enough: stderr must be empty too, so a mere warning from `fsck --strict`
// fails the test. `--no-progress` keeps fsck's progress off that stream. `log` and `show` start
// from HEAD, so the repository needs at least one commit.
void expect_git_reads(const fs::path& repository) {
  for (const char* command : {"fsck", "log", "show"}) {
    std::vector<std::string> args{"--git-dir=" + repository.string(), command};
    if (std::string(command) == "fsck") args.insert(args.end(), {"--strict", "--no-progress"});
    const RunResult r = git(args);
    EXPECT_EQ(r.code, 0) << command << ": " << r.err;
    EXPECT_EQ(r.err, "") << command;
  }
}

const char* const MODULE = "Процедура А()\n\tА = 1;\nКонецПроцедуры\n\nФункция Б() Экспорт\n\tВозврат 2;\nКонецФункции\n";

// An installation whose export is written by hand (onec.mode "manual").
struct Installation {
  // Declared first because `root`, and through it `repo`, are initialised from it in order of
  // declaration.
  files::TempDir dir;
  fs::path root = dir.path() / "inst";
  fs::path src;
  fs::path repo = root / "data" / "history.git";
  RunOptions options;

  // `more` is pasted as it stands before the closing brace of the settings, so it must begin with
  // a comma, as in `, "history": false`. An empty `source` puts the export under `root`.
  explicit Installation(const std::string& more = "", const fs::path& source = {}) {
    src = source.empty() ? root / "src" : source;
    write(root, "settings.json",
          "{\"onec\": {\"mode\": \"manual\"}, \"source_dir\": \"" + src.string() + "\"" + more + "}");
    options.env["KORVALIS_SETTINGS"] = (root / "settings.json").string();
    for (const char* v : {"ONEC_ANALYSIS", "ONEC_STUDIO_HOST", "ONEC_STUDIO_PASSWORD", "KORVALIS_AI_URL", "OLLAMA_URL"})
      options.env[v] = std::nullopt;
    write(src, "Configuration.xml", "<Configuration/>");
    write(src, "ConfigDumpInfo.xml", "<ConfigDumpInfo/>");
    write(src, "Catalogs/Товары.xml", "<Catalog/>");
    write(src, "Catalogs/Товары/Ext/ObjectModule.bsl", MODULE);
  }
  RunResult korvalis(const std::vector<std::string>& args) { return run(args, options); }
  // Counts the commits reachable from HEAD. If git prints no number, for instance because there is
  // no repository, `stoi` throws and the test fails.
  int versions() { return std::stoi(git({"--git-dir=" + repo.string(), "rev-list", "--count", "HEAD"}).out); }
};

TEST(HistoryCli, IndexWritesAVersionOnlyWhenTheExportChanged) {
  Installation inst;
  RunResult r = inst.korvalis({"index"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "История: запись версии выгрузки\n")) << r.out;
  EXPECT_TRUE(contains(r.out, ": первая версия, 1 модуль в 2 объектах\n")) << r.out;
  EXPECT_EQ(inst.versions(), 1);

  r = inst.korvalis({"index"});
  EXPECT_TRUE(contains(r.out, "История: выгрузка не изменилась, новая версия не записана.\n")) << r.out;
  EXPECT_EQ(inst.versions(), 1);

  // Appending a third method touches one module of one object, which is what the message must
  // count.
  write(inst.src, "Catalogs/Товары/Ext/ObjectModule.bsl", std::string(MODULE) + "\nПроцедура В()\nКонецПроцедуры\n");
  r = inst.korvalis({"index"});
  EXPECT_TRUE(contains(r.out, ": изменён 1 модуль в 1 объекте\n")) << r.out;
  EXPECT_EQ(inst.versions(), 2);
  EXPECT_EQ(git({"--git-dir=" + inst.repo.string(), "log", "-1", "--format=%an|%cn", "HEAD"}).out, "Korvalis|Korvalis\n");
  expect_git_reads(inst.repo);

  // prune: the newest version kept, the rest gone.
  r = inst.korvalis({"history", "prune", "--keep", "1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "История: оставлено версий 1, удалено 1; объектов в репозитории ")) << r.out;
  // Counting from HEAD also shows that the kept commit no longer leads to the removed one; the git
  // check after it would report a parent that is named but absent.
  EXPECT_EQ(inst.versions(), 1);
  expect_git_reads(inst.repo);
  // Mistakes on the command line give 2: no `--keep`, a `--keep` of zero, and `history` without a
  // subcommand.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"history", "prune"},
                                              std::vector<std::string>{"history", "prune", "--keep", "0"},
                                              std::vector<std::string>{"history"}})
    EXPECT_EQ(inst.korvalis(bad).code, 2) << bad.back();
}

TEST(HistoryCli, TheSettingTurnsItOff) {
  Installation off(", \"history\": false");
  RunResult r = off.korvalis({"index"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "История"));
  EXPECT_FALSE(fs::exists(off.repo));

  // A string where a boolean is due is an error in the settings, which exits with 1, unlike the 2
  // of a wrong command line.
  Installation wrong(", \"history\": \"да\"");
  r = wrong.korvalis({"index"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "значение \"history\" должно быть true или false.")) << r.err;
}

TEST(HistoryCli, AUsersWorkTreeIsLeftAloneAndRead) {
  files::TempDir work;
  const fs::path top = work.path() / "repo";
  // The constructor writes the export under `top`, so the folder exists by the time git runs in
  // it. Settings and data stay in `inst.root`, outside the work tree, and cannot show up in its
  // status.
  Installation inst("", top / "conf");
  ASSERT_EQ(git({"init", "-q", "-b", "main"}, top).code, 0);
  ASSERT_EQ(git({"add", "."}, top).code, 0);
  ASSERT_EQ(git({"commit", "-q", "-m", "Выгрузка от поставщика"}, top).code, 0);
  const std::string head = git({"rev-parse", "HEAD"}, top).out;

  const RunResult r = inst.korvalis({"index"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "История: папка выгрузки находится в репозитории git ")) << r.out;
  EXPECT_FALSE(fs::exists(inst.repo));
  EXPECT_EQ(git({"rev-parse", "HEAD"}, top).out, head);
  // An unchanged HEAD rules out a new commit; empty status output also rules out changed, staged
  // or untracked files.
  EXPECT_EQ(git({"status", "--porcelain"}, top).out, "");

  // The studio reads it.
  const int port = free_port();
  Process serve({"serve"}, studio_options(inst.root / "settings.json", port));
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();
  const Json listed = Json::parse(get(port, "/api/history").body);
  EXPECT_EQ(listed["own"], false);
  ASSERT_EQ(listed["total"], 1);
  EXPECT_EQ(listed["versions"][0]["message"], "Выгрузка от поставщика");
  expect_git_reads(top / ".git");
}

TEST(HistoryCli, CompareWithAnotherExport) {
  Installation inst;
  files::TempDir other;
  // The release sits one level down so that `other` itself has no Configuration.xml and can serve
  // as the bad input at the end.
  const fs::path release = other.path() / "release";
  write(release, "Configuration.xml", "<Configuration/>");
  write(release, "Catalogs/Товары.xml", "<Catalog/>");
  write(release, "Catalogs/Товары/Ext/ObjectModule.bsl",
        "Процедура А()\n\tА = 10;\nКонецПроцедуры\n\nФункция Б() Экспорт\n\tВозврат 2;\nКонецФункции\n");
  write(release, "Catalogs/Склады.xml", "<Catalog/>");

  RunResult r = inst.korvalis({"compare", release.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Сравнение выгрузок: " + inst.src.string() + " → " + release.string() + "\n" +
                       "Объекты: добавлено 1, удалено 0, изменено 1\n"
                       "Модули: добавлено 0, удалено 0, изменено 1\n"
                       "Методы: добавлено 0, удалено 0, изменено 1\n"
                       "Другие файлы: добавлено 1, удалено 0, изменено 0\n\n"
                       "Catalogs.Склады — добавлен\n"
                       "  Catalogs/Склады.xml — добавлен\n"
                       "Catalogs.Товары — изменён\n"
                       "  Catalogs/Товары/Ext/ObjectModule.bsl — изменён\n"
                       "    А — изменён (строка 1)\n");

  r = inst.korvalis({"compare", release.string(), "--format", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["from"], inst.src.string());
  EXPECT_EQ(j["to"], release.string());
  EXPECT_EQ(j["counts"]["objects"], Json::parse(R"({"added": 1, "removed": 0, "changed": 1})"));
  // Index 1, because Склады is listed before Товары.
  EXPECT_EQ(j["objects"][1]["modules"][0]["methods"][0]["name"], "А");

  // The same export: no differences, still 0.
  r = inst.korvalis({"compare", inst.src.string()});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.ends_with("\nРазличий нет.\n")) << r.out;

  // Bad input: 2.
  r = inst.korvalis({"compare", other.path().string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "В " + other.path().string() + " нет Configuration.xml: это не выгрузка конфигурации.\n");
  EXPECT_EQ(inst.korvalis({"compare", release.string(), "--format", "xml"}).code, 2);
  EXPECT_EQ(inst.korvalis({"compare"}).code, 2);
}

TEST(HistoryCli, TheStudiosHistoryAddresses) {
  Installation inst;
  ASSERT_EQ(inst.korvalis({"index"}).code, 0);
  write(inst.src, "Catalogs/Товары/Ext/ObjectModule.bsl",
        "Процедура А()\n\tА = 1;\nКонецПроцедуры\n\nФункция Б() Экспорт\n\tВозврат 3;\nКонецФункции\n");
  // The length is given because the first byte is zero, where a plain C string would end and leave
  // the file empty.
  write(inst.src, "Catalogs/Товары/Templates/Макет/Ext/Template.bin", std::string("\0\1\2", 3));
  ASSERT_EQ(inst.korvalis({"index"}).code, 0);

  const int port = free_port();
  Process serve({"serve"}, studio_options(inst.root / "settings.json", port));
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();

  const Json listed = Json::parse(get(port, "/api/history").body);
  ASSERT_EQ(listed["total"], 2);
  EXPECT_EQ(listed["own"], true);
  // The newest version comes first. The template belongs to Товары, so module and template
  // together still make one changed object.
  EXPECT_EQ(listed["versions"][0]["counts"], Json::parse(R"({"objects": 1, "modules": 1, "files": 1})"));
  EXPECT_EQ(Json::parse(get(port, "/api/history?offset=1").body)["versions"].size(), 1u);
  const std::string newest = listed["versions"][0]["id"], oldest = listed["versions"][1]["id"];

  // With no versions named, the newest is compared with the one before it.
  const Json changed = Json::parse(get(port, "/api/changes").body);
  EXPECT_EQ(changed["from"], oldest);
  EXPECT_EQ(changed["to"], newest);
  EXPECT_EQ(changed["objects"], Json::parse(R"([{"category": "Catalogs", "name": "Товары", "status": "changed",
      "modules": [{"path": "Catalogs/Товары/Ext/ObjectModule.bsl", "status": "changed",
                   "methods": [{"name": "Б", "status": "changed", "old_line": 5, "new_line": 5}]}],
      "files": [{"path": "Catalogs/Товары/Templates/Макет/Ext/Template.bin", "status": "added", "binary": true}]}])"));
  // An empty `from` compares with nothing, so both objects of the first version count as added.
  // `to` accepts the first seven characters of an id.
  EXPECT_EQ(Json::parse(get(port, "/api/changes?from=&to=" + oldest.substr(0, 7)).body)["counts"]["objects"]["added"], 2);

  const std::string module = url_encode("Catalogs/Товары/Ext/ObjectModule.bsl");
  const Json d = Json::parse(get(port, "/api/diff?path=" + module).body);
  EXPECT_EQ(d["status"], "changed");
  EXPECT_EQ(d["hunks"][0]["lines"][3], Json::parse(R"({"kind": "-", "old": 6, "new": null, "text": "\tВозврат 2;"})"));
  const Json bin = Json::parse(get(port, "/api/diff?path=" + url_encode("Catalogs/Товары/Templates/Макет/Ext/Template.bin")).body);
  EXPECT_EQ(bin["binary"], true);
  EXPECT_EQ(bin["status"], "added");

  EXPECT_EQ(Json::parse(get(port, "/api/file_history?path=" + module).body)["versions"].size(), 2u);
  const Json resolved = Json::parse(get(port, "/api/resolve?path=" + module).body);
  const std::string id = std::to_string(resolved["id"].get<int64_t>());
  // Any line inside a method will do: 6 falls within Б, which starts at 5.
  const Json b = Json::parse(get(port, "/api/method_history?module_id=" + id + "&line=6").body);
  EXPECT_EQ(b["method"], "Б");
  EXPECT_EQ(b["module_id"], resolved["id"]);
  ASSERT_EQ(b["versions"].size(), 2u);
  EXPECT_EQ(b["versions"][0]["status"], "changed");
  EXPECT_EQ(Json::parse(get(port, "/api/method_history?module_id=" + id + "&line=2").body)["versions"].size(), 1u);

  struct Failure {
    std::string target;
    int status;
    // Null means that just the status is checked, not the text of the error.
    const char* error;
  };
  const Failure failures[] = {
      {"/api/changes?to=0000000", 404, "Версия не найдена"},
      {"/api/diff?path=" + url_encode("Нет/Такого.bsl"), 404, "Файл не найден в этих версиях"},
      {"/api/method_history?module_id=" + id + "&line=4", 404, "Метод не найден"},
      {"/api/method_history?module_id=99999&line=1", 404, "Модуль не найден"},
      {"/api/method_history?module_id=x&line=1", 400, nullptr},
  };
  for (const Failure& f : failures) {
    const HttpAnswer a = get(port, f.target);
    EXPECT_EQ(a.status, f.status) << f.target;
    if (f.error) EXPECT_EQ(Json::parse(a.body)["error"], f.error) << f.target;
  }
  expect_git_reads(inst.repo);
}

}  // namespace
}  // namespace korvalis::testing
