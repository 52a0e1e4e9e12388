// The history: versions written to a bare repository, change trees between
// them, diffs, the versions of a file or a method, pruning, a user's own
// work tree, a comparison of two folders, and a writer killed mid-commit.
// After every test that wrote a repository, Debian's git reads it without a
// complaint.

#include "history/history.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "base/errors.h"
#include "base/files.h"
#include "base/listing.h"
#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace korvalis::history {
namespace {

using json::Json;
using testing::write;

// Debian's git, run on a repository or a work tree.
testing::RunResult git(const std::vector<std::string>& args, const fs::path& cwd = {}, const fs::path& index = {}) {
  testing::RunOptions o;
  o.exe = "/usr/bin/git";
  o.cwd = cwd;
  for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY"}) o.env[v] = std::nullopt;
  if (!index.empty()) o.env["GIT_INDEX_FILE"] = index.string();
  o.env["GIT_CONFIG_NOSYSTEM"] = "1";
  o.env["HOME"] = cwd.empty() ? "/nonexistent" : cwd.string();
  return testing::run(args, o);
}

// git fsck, log and show of the repository: each ends well and says nothing
// on its error output.
void expect_git_reads(const fs::path& repository) {
  const std::string dir = "--git-dir=" + repository.string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{dir, "fsck", "--strict", "--no-progress", "--no-dangling"},
        std::vector<std::string>{dir, "log", "--format=%H %an <%ae> %s"},
        std::vector<std::string>{dir, "show", "--stat", "HEAD"}}) {
    const testing::RunResult r = git(args);
    EXPECT_EQ(r.code, 0) << args[1] << ": " << r.err;
    EXPECT_EQ(r.err, "") << args[1];
  }
}

// A binary template: a NUL among its first bytes.
std::string binary(char fill) { return std::string("\x01\x00\x02", 3) + std::string(64, fill); }

const char* const MODULE_V1 =
    "Процедура А()\n\tА = 1;\nКонецПроцедуры\n\n"
    "Функция Б(Х) Экспорт\n\tВозврат Х;\nКонецФункции\n\n"
    "Процедура В()\nКонецПроцедуры\n";

// An export in a temporary folder, written step by step, and its history.
struct Steps : ::testing::Test {
  files::TempDir dir;
  fs::path src = dir.path() / "src";
  fs::path repo = dir.path() / "data" / "history.git";
  Location at{repo, "", true};
  std::time_t clock = 1798761600;  // 2027-01-01 00:00 UTC; each version an hour later

  void SetUp() override {
    // The messages and times below are of the local clock: UTC here.
    setenv("TZ", "UTC", 1);
    tzset();
    write(src, "Configuration.xml", "<Configuration/>");
    write(src, "ConfigDumpInfo.xml", "<ConfigDumpInfo v='1'/>");
    write(src, "Catalogs/Товары.xml", "<Catalog/>");
    write(src, "Catalogs/Товары/Ext/ObjectModule.bsl", MODULE_V1);
    write(src, "CommonModules/Общий.xml", "<CommonModule/>");
    write(src, "CommonModules/Общий/Ext/Module.bsl", "Процедура Общая() Экспорт\nКонецПроцедуры\n");
    write(src, "Documents/Заказ.xml", "<Document/>");
    write(src, "Documents/Заказ/Templates/Макет/Ext/Template.bin", binary('a'));
  }
  void TearDown() override {
    if (fs::exists(repo / "refs" / "heads" / "main")) expect_git_reads(repo);
  }

  std::optional<Recorded> record() {
    clock += 3600;
    return record_export(repo, src, listing::list(src), clock);
  }
  // The change tree of the newest version, without its ids.
  Json newest_changes() {
    Json c = Json::parse(json::dump(changes(at, "", "")));
    c.erase("from");
    c.erase("to");
    return c;
  }
};

Json counts(int oa, int orm, int oc, int ma, int mr, int mc, int xa, int xr, int xc, int fa, int fr, int fc) {
  auto c = [](int a, int r, int ch) { return Json{{"added", a}, {"removed", r}, {"changed", ch}}; };
  return {{"objects", c(oa, orm, oc)}, {"modules", c(ma, mr, mc)}, {"methods", c(xa, xr, xc)}, {"files", c(fa, fr, fc)}};
}

TEST_F(Steps, EachStepsChangeTree) {
  const auto first = record();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message, "Выгрузка 01.01.2027 01:00: первая версия, 2 модуля в 4 объектах");
  // Every file but ConfigDumpInfo.xml, as it is.
  const testing::RunResult listed = git({"-c", "core.quotePath=false", "--git-dir=" + repo.string(), "ls-tree", "-r", "--name-only", "HEAD"});
  EXPECT_EQ(listed.out,
            "Catalogs/Товары.xml\nCatalogs/Товары/Ext/ObjectModule.bsl\nCommonModules/Общий.xml\n"
            "CommonModules/Общий/Ext/Module.bsl\nConfiguration.xml\nDocuments/Заказ.xml\n"
            "Documents/Заказ/Templates/Макет/Ext/Template.bin\n");
  EXPECT_EQ(git({"--git-dir=" + repo.string(), "show", "-s", "--format=%an <%ae>|%cn|%at", "HEAD"}).out,
            "Korvalis <korvalis@localhost>|Korvalis|" + std::to_string(clock) + "\n");
  EXPECT_EQ(files::read_file(repo / "HEAD"), "ref: refs/heads/main\n");
  // A blob's id is git's own.
  EXPECT_EQ(git({"--git-dir=" + repo.string(), "rev-parse", "HEAD:Documents/Заказ/Templates/Макет/Ext/Template.bin"}).out,
            git({"hash-object", (src / files::utf8_path("Documents/Заказ/Templates/Макет/Ext/Template.bin")).string()}).out);

  // Unchanged, or only ConfigDumpInfo.xml changed: no commit.
  EXPECT_FALSE(record());
  write(src, "ConfigDumpInfo.xml", "<ConfigDumpInfo v='2'/>");
  EXPECT_FALSE(record());

  struct Step {
    const char* what;
    std::function<void(const fs::path&)> change;
    const char* message;
    Json tree;
  };
  const Step steps[] = {
      {"an object added",
       [](const fs::path& s) {
         write(s, "Catalogs/Склады.xml", "<Catalog/>");
         write(s, "Catalogs/Склады/Ext/ManagerModule.bsl", "Функция Список() Экспорт\nКонецФункции\n");
       },
       "Выгрузка 01.01.2027 04:00: изменён 1 модуль в 1 объекте",
       {{"counts", counts(1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0)},
        {"objects", Json::parse(R"([{"category": "Catalogs", "name": "Склады", "status": "added",
            "modules": [{"path": "Catalogs/Склады/Ext/ManagerModule.bsl", "status": "added", "methods": []}],
            "files": [{"path": "Catalogs/Склады.xml", "status": "added", "binary": false}]}])")},
        {"truncated", false}}},
      {"a module edited in one method",
       [](const fs::path& s) {
         std::string text = MODULE_V1;
         text.replace(text.find("Возврат Х;"), std::string("Возврат Х;").size(), "Возврат Х * 2;");
         write(s, "Catalogs/Товары/Ext/ObjectModule.bsl", text);
       },
       "Выгрузка 01.01.2027 05:00: изменён 1 модуль в 1 объекте",
       {{"counts", counts(0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0)},
        {"objects", Json::parse(R"([{"category": "Catalogs", "name": "Товары", "status": "changed",
            "modules": [{"path": "Catalogs/Товары/Ext/ObjectModule.bsl", "status": "changed",
                         "methods": [{"name": "Б", "status": "changed", "old_line": 5, "new_line": 5}]}],
            "files": []}])")},
        {"truncated", false}}},
      {"a method moved, its text the same",
       [](const fs::path& s) {
         write(s, "Catalogs/Товары/Ext/ObjectModule.bsl",
               "Процедура В()\nКонецПроцедуры\n\n"
               "Функция Б(Х) Экспорт\n\tВозврат Х * 2;\nКонецФункции\n\n"
               "Процедура А()\n\tА = 1;\nКонецПроцедуры\n");
       },
       "Выгрузка 01.01.2027 06:00: изменён 1 модуль в 1 объекте",
       {{"counts", counts(0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0)},
        {"objects", Json::parse(R"([{"category": "Catalogs", "name": "Товары", "status": "changed",
            "modules": [{"path": "Catalogs/Товары/Ext/ObjectModule.bsl", "status": "changed", "methods": []}],
            "files": []}])")},
        {"truncated", false}}},
      {"an object removed",
       [](const fs::path& s) {
         fs::remove(s / files::utf8_path("CommonModules/Общий.xml"));
         fs::remove_all(s / files::utf8_path("CommonModules/Общий"));
       },
       "Выгрузка 01.01.2027 07:00: изменён 1 модуль в 1 объекте",
       {{"counts", counts(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0)},
        {"objects", Json::parse(R"([{"category": "CommonModules", "name": "Общий", "status": "removed",
            "modules": [{"path": "CommonModules/Общий/Ext/Module.bsl", "status": "removed", "methods": []}],
            "files": [{"path": "CommonModules/Общий.xml", "status": "removed", "binary": false}]}])")},
        {"truncated", false}}},
      {"a binary template changed",
       [](const fs::path& s) { write(s, "Documents/Заказ/Templates/Макет/Ext/Template.bin", binary('b')); },
       "Выгрузка 01.01.2027 08:00: изменено 0 модулей в 1 объекте",
       {{"counts", counts(0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1)},
        {"objects", Json::parse(R"([{"category": "Documents", "name": "Заказ", "status": "changed", "modules": [],
            "files": [{"path": "Documents/Заказ/Templates/Макет/Ext/Template.bin", "status": "changed",
                       "binary": true}]}])")},
        {"truncated", false}}},
  };
  for (const Step& s : steps) {
    s.change(src);
    const auto made = record();
    ASSERT_TRUE(made) << s.what;
    EXPECT_EQ(made->message, s.message) << s.what;
    EXPECT_EQ(newest_changes(), s.tree) << s.what;
  }

  // The versions, newest first, with their counts; a page from an offset.
  const Json all = Json::parse(json::dump(versions(at, 0, 50)));
  ASSERT_EQ(all["total"], 6);
  EXPECT_EQ(all["versions"][0]["message"], std::string(steps[4].message));
  EXPECT_EQ(all["versions"][0]["time"], "2027-01-01T08:00:00+00:00");
  EXPECT_EQ(all["versions"][5]["counts"], Json::parse(R"({"objects": 4, "modules": 2, "files": 5})"));
  const Json page = Json::parse(json::dump(versions(at, 4, 50)));
  EXPECT_EQ(page["versions"].size(), 2u);
  EXPECT_EQ(page["versions"][0]["id"], all["versions"][4]["id"]);

  // Between any two versions: the first and the newest.
  const std::string oldest = all["versions"][5]["id"], newest = all["versions"][0]["id"];
  const Json across = Json::parse(json::dump(changes(at, oldest.substr(0, 8), newest)));
  EXPECT_EQ(across["from"], oldest);
  EXPECT_EQ(across["counts"], counts(1, 1, 2, 1, 1, 1, 0, 0, 1, 1, 1, 1));
  // The first version against nothing: everything added.
  EXPECT_EQ(Json::parse(json::dump(changes(at, "", oldest)))["counts"], counts(4, 0, 0, 2, 0, 0, 0, 0, 0, 5, 0, 0));
  EXPECT_THROW(changes(at, "", "0123456789"), NotFound);
  EXPECT_THROW(changes(at, "", "не версия"), NotFound);
}

TEST_F(Steps, DiffsAndTheVersionsOfFilesAndMethods) {
  const auto v1 = record();
  std::string text = MODULE_V1;
  text.replace(text.find("Возврат Х;"), std::string("Возврат Х;").size(), "Возврат Х * 2;");
  write(src, "Catalogs/Товары/Ext/ObjectModule.bsl", text);
  const auto v2 = record();
  // А removed, В moved to the top with its text the same.
  const size_t from = text.find("Функция Б");
  write(src, "Catalogs/Товары/Ext/ObjectModule.bsl",
        "Процедура В()\nКонецПроцедуры\n\n" + text.substr(from, text.find("\nПроцедура В") - from));
  const auto v3 = record();
  write(src, "Documents/Заказ/Templates/Макет/Ext/Template.bin", binary('b'));
  const auto v4 = record();
  ASSERT_TRUE(v1 && v2 && v3 && v4);

  const Json d = Json::parse(json::dump(diff(at, "Catalogs\\Товары\\Ext\\ObjectModule.bsl", v1->id, v2->id)));
  EXPECT_EQ(d["status"], "changed");
  EXPECT_EQ(d["binary"], false);
  EXPECT_EQ(d["old_text"], MODULE_V1);
  EXPECT_EQ(d["new_text"], text);
  EXPECT_EQ(d["hunks"], Json::parse(R"J([{"old_start": 3, "old_lines": 7, "new_start": 3, "new_lines": 7, "lines": [
      {"kind": " ", "old": 3, "new": 3, "text": "КонецПроцедуры"},
      {"kind": " ", "old": 4, "new": 4, "text": ""},
      {"kind": " ", "old": 5, "new": 5, "text": "Функция Б(Х) Экспорт"},
      {"kind": "-", "old": 6, "new": null, "text": "\tВозврат Х;"},
      {"kind": "+", "old": null, "new": 6, "text": "\tВозврат Х * 2;"},
      {"kind": " ", "old": 7, "new": 7, "text": "КонецФункции"},
      {"kind": " ", "old": 8, "new": 8, "text": ""},
      {"kind": " ", "old": 9, "new": 9, "text": "Процедура В()"}]}])J"));
  // A binary file is named, never shown; `from` empty is the version before.
  const Json b = Json::parse(json::dump(diff(at, "Documents/Заказ/Templates/Макет/Ext/Template.bin", "", "")));
  EXPECT_EQ(b["from"], v3->id);
  EXPECT_EQ(b["binary"], true);
  EXPECT_FALSE(b.contains("old_text"));
  EXPECT_EQ(b["hunks"], Json::array());
  EXPECT_THROW(diff(at, "Catalogs/Нет.xml", "", ""), NotFound);

  auto listed = [](const json::OrderedJson& j) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& v : j["versions"]) out.emplace_back(v["id"], v["status"]);
    return out;
  };
  const std::string module = "Catalogs/Товары/Ext/ObjectModule.bsl";
  using Seen = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(listed(file_history(at, module)), (Seen{{v3->id, "changed"}, {v2->id, "changed"}, {v1->id, "added"}}));
  EXPECT_EQ(listed(file_history(at, "Documents/Заказ.xml")), (Seen{{v1->id, "added"}}));
  // Б changed in v2; В moved in v3 with its text the same; А removed in v3.
  EXPECT_EQ(listed(method_history(at, module, "б")), (Seen{{v2->id, "changed"}, {v1->id, "added"}}));
  EXPECT_EQ(listed(method_history(at, module, "В")), (Seen{{v1->id, "added"}}));
  const json::OrderedJson a = method_history(at, module, "А");
  EXPECT_EQ(listed(a), (Seen{{v3->id, "removed"}, {v1->id, "added"}}));
  EXPECT_EQ(a["versions"][0]["line"], 1);  // where it stood in the version before
}

TEST_F(Steps, ChangesSinceAVersionOrATime) {
  const auto v1 = record();  // 01:00
  write(src, "Catalogs/Склады.xml", "<Catalog/>");
  const auto v2 = record();  // 02:00
  write(src, "Catalogs/Цены.xml", "<Catalog/>");
  record();                  // 03:00
  auto names = [](const json::OrderedJson& j) {
    std::vector<std::string> out;
    for (const auto& o : j["objects"]) out.push_back(o["name"]);
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(changes_since(at, v2->id, 50)), (Names{"Цены"}));
  EXPECT_EQ(names(changes_since(at, v1->id.substr(0, 12), 50)), (Names{"Склады", "Цены"}));
  EXPECT_EQ(names(changes_since(at, "2027-01-01 02:30", 50)), (Names{"Цены"}));
  EXPECT_EQ(names(changes_since(at, "2027-01-01T02:00:00", 50)), (Names{"Цены"}));
  // Before the first version: from nothing, bounded.
  const json::OrderedJson bounded = changes_since(at, "2026-12-31", 2);
  EXPECT_EQ(bounded["from"], nullptr);
  EXPECT_EQ(names(bounded).size(), 2u);
  EXPECT_EQ(bounded["truncated"], true);
  EXPECT_THROW(changes_since(at, "вчера", 50), UserError);
}

TEST_F(Steps, PruneKeepsTheNewestVersionsAndDropsTheRest) {
  const auto v1 = record();
  fs::remove_all(src / files::utf8_path("CommonModules"));
  const auto v2 = record();
  write(src, "Catalogs/Склады.xml", "<Catalog/>");
  record();
  write(src, "Catalogs/Цены.xml", "<Catalog/>");
  record();
  const std::string removed_blob =
      git({"--git-dir=" + repo.string(), "rev-parse", v1->id + ":CommonModules/Общий/Ext/Module.bsl"}).out.substr(0, 40);

  EXPECT_EQ(git({"--git-dir=" + repo.string(), "cat-file", "-e", removed_blob}).code, 0);
  EXPECT_THROW(prune(repo, 0), UserError);
  const Pruned p = prune(repo, 2);
  EXPECT_EQ(p.kept, 2);
  EXPECT_EQ(p.removed, 2);
  const Json left = Json::parse(json::dump(versions(at, 0, 50)));
  ASSERT_EQ(left["total"], 2);
  EXPECT_EQ(left["versions"][1]["time"], "2027-01-01T03:00:00+00:00");
  // The oldest kept one stands first: everything in it added.
  EXPECT_EQ(Json::parse(json::dump(changes(at, "", left["versions"][1]["id"].get<std::string>())))["counts"]["objects"]["added"], 4);
  EXPECT_EQ(git({"--git-dir=" + repo.string(), "cat-file", "-e", removed_blob}).code, 1);
  EXPECT_EQ(git({"--git-dir=" + repo.string(), "count-objects", "-v"}).out.substr(0, 8), "count: 0");
  // Pruning again keeps what is there; recording goes on after it.
  EXPECT_EQ(prune(repo, 5).kept, 2);
  write(src, "Catalogs/Остатки.xml", "<Catalog/>");
  EXPECT_TRUE(record());
}

// The tree Debian's git makes of the export folder `src` without its
// ConfigDumpInfo.xml, its objects written into the bare repository `scratch`.
std::string git_tree_of(const fs::path& src, const fs::path& scratch) {
  if (!fs::exists(scratch / "HEAD")) git({"init", "-q", "--bare", scratch.string()});
  const fs::path index = scratch / "bench.index";
  fs::remove(index);
  const std::vector<std::string> at{"--git-dir=" + scratch.string(), "--work-tree=" + src.string(), "-c",
                                    "core.bare=false"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), at.begin(), at.end());
    const testing::RunResult r = git(args, {}, index);
    EXPECT_EQ(r.code, 0) << args[4] << ": " << r.err;
    return r.out;
  };
  with({"add", "-A"});
  with({"rm", "-q", "--cached", "--ignore-unmatch", "ConfigDumpInfo.xml"});
  return with({"write-tree"}).substr(0, 40);
}

std::string head_tree(const fs::path& repository) {
  return git({"--git-dir=" + repository.string(), "rev-parse", "HEAD^{tree}"}).out.substr(0, 40);
}

// A file's time set an hour and `n` seconds back: past the moment a tick of
// the clock could still give it again, as an export's files mostly are.
void age(const fs::path& file, int n) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1) - std::chrono::seconds(n));
}
void age_all(const fs::path& root) {
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) age(e.path(), ++n);
}

// Each version's tree, made from the last one by its changed paths with
// what the writer recorded of the files, is the tree of the whole export as
// git makes it, through a random sequence of edits: texts changed (some to
// the same size), files added in new folders and removed, a folder emptied,
// a file put in the place of a folder and a folder in that of a file, times
// changed alone, files rewritten at once after a version.
TEST_F(Steps, EachVersionsTreeIsTheWholeExportsTree) {
  const fs::path scratch = dir.path() / "scratch.git";
  age_all(src);
  ASSERT_TRUE(record());
  EXPECT_TRUE(fs::exists(repo / "korvalis-files"));
  EXPECT_EQ(head_tree(repo), git_tree_of(src, scratch));
  std::mt19937 random(20270102);
  auto pick = [&](const std::vector<fs::path>& items) {
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(random)];
  };
  int stamp = 10000, versions = 0;
  std::set<int> kinds;
  for (int step = 0; step < 60; ++step) {
    std::vector<fs::path> all;
    for (const auto& e : fs::recursive_directory_iterator(src))
      if (e.is_regular_file() && e.path().filename() != "Configuration.xml") all.push_back(e.path());
    std::sort(all.begin(), all.end());
    const int kind = std::uniform_int_distribution<int>(0, 7)(random);
    kinds.insert(kind);
    const fs::path some = pick(all);
    switch (kind) {
      case 0: {  // the same size, other bytes
        std::string text = files::read_file(some);
        text.back() = text.back() == 'x' ? 'y' : 'x';
        files::write_file(some, text);
        age(some, ++stamp);
        break;
      }
      case 1:  // longer
        files::write_file(some, files::read_file(some) + "\n// " + std::to_string(step));
        age(some, ++stamp);
        break;
      case 2: {  // a new file in new folders
        const fs::path made = src / files::utf8_path("Catalogs/Новый" + std::to_string(step) + "/Ext/ObjectModule.bsl");
        write(src, fs::relative(made, src), "Процедура П" + std::to_string(step) + "()\nКонецПроцедуры\n");
        age(made, ++stamp);
        break;
      }
      case 3:  // a file gone (its folder left empty, perhaps)
        if (all.size() > 4) fs::remove(some);
        break;
      case 4:  // a folder gone whole
        if (all.size() > 4 && some.parent_path() != src) fs::remove_all(some.parent_path());
        break;
      case 5: {  // a file where a folder was, and a folder where that file was
        const fs::path folder = some.parent_path();
        if (folder == src) break;
        fs::remove_all(folder);
        files::write_file(folder, "вместо папки " + std::to_string(step));
        age(folder, ++stamp);
        const fs::path inside = some.parent_path() / "Ext" / "Module.bsl";
        fs::remove(inside.parent_path().parent_path());
        write(src, fs::relative(inside, src), "// " + std::to_string(step));
        age(inside, ++stamp);
        break;
      }
      case 6:  // only its time
        age(some, ++stamp);
        break;
      default: {  // rewritten at once, to the same size, and again after the version
        std::string text = files::read_file(some);
        text.back() = text.back() == '1' ? '2' : '1';
        files::write_file(some, text);
        if (record()) ++versions;
        text.back() = text.back() == '1' ? '2' : '1';
        files::write_file(some, text);
        break;
      }
    }
    if (record()) ++versions;
    ASSERT_EQ(head_tree(repo), git_tree_of(src, scratch)) << "step " << step << ", kind " << kind;
  }
  EXPECT_EQ(kinds.size(), 8u);
  EXPECT_GE(versions, 40);
}

// The record stands for the files of the newest version only: trusted, an
// edit that keeps a file's size and time goes unseen (the limit of any such
// record); a record altered, or of another version, is not read, and every
// file is.
TEST_F(Steps, TheRecordIsTrustedForTheNewestVersionOnly) {
  const fs::path module = src / files::utf8_path("Catalogs/Товары/Ext/ObjectModule.bsl");
  age_all(src);
  ASSERT_TRUE(record());
  const auto time = fs::last_write_time(module);
  // The same size and time: unseen while the record holds.
  auto edit_unseen = [&](char c) {
    std::string text = files::read_file(module);
    text[0] = c;
    files::write_file(module, text);
    fs::last_write_time(module, time);
  };
  edit_unseen('#');
  EXPECT_FALSE(record());

  // A byte of the record altered: it is not read.
  std::string kept = files::read_file(repo / "korvalis-files");
  std::string altered = kept;
  altered[altered.size() / 2] ^= 1;
  files::write_file(repo / "korvalis-files", altered);
  EXPECT_TRUE(record());
  EXPECT_EQ(git({"--git-dir=" + repo.string(), "show", "HEAD:Catalogs/Товары/Ext/ObjectModule.bsl"}).out,
            files::read_file(module));

  // The record of the version before put back: not of the newest one.
  const std::string newest = files::read_file(repo / "korvalis-files");
  files::write_file(repo / "korvalis-files", kept);
  edit_unseen('$');
  EXPECT_TRUE(record());
  EXPECT_EQ(head_tree(repo), git_tree_of(src, dir.path() / "scratch.git"));
  EXPECT_NE(files::read_file(repo / "korvalis-files"), newest);
}

// A file whose time is that of the moment its version was recorded is
// read again by the next one: a rewrite within the same tick of the clock,
// to the same size, is seen.
TEST_F(Steps, AFileOfTheRecordingsOwnMomentIsReadAgain) {
  const fs::path module = src / files::utf8_path("Catalogs/Товары/Ext/ObjectModule.bsl");
  age_all(src);
  files::write_file(module, MODULE_V1);
  const auto time = fs::last_write_time(module);
  ASSERT_TRUE(record());
  std::string text = MODULE_V1;
  text[0] = '#';
  files::write_file(module, text);
  fs::last_write_time(module, time);
  EXPECT_TRUE(record());
  EXPECT_EQ(git({"--git-dir=" + repo.string(), "show", "HEAD:Catalogs/Товары/Ext/ObjectModule.bsl"}).out, text);
}

TEST_F(Steps, AWriterKilledAtAnyMomentLeavesAValidRepository) {
  ASSERT_TRUE(record());
  // Enough files for a commit to take a while.
  for (int i = 0; i < 300; ++i)
    write(src, "CommonModules/Модуль" + std::to_string(i) + "/Ext/Module.bsl", std::string(20000, 'x') + std::to_string(i));
  // Each round a version of 30 new files; the children are killed at any
  // moment of it, between two versions or inside one.
  int round = 0;
  testing::kill_at_random(
      [&] {
        ++round;
        for (int i = 0; i < 30; ++i)
          write(src, "CommonModules/Модуль" + std::to_string(i) + "/Ext/Module.bsl",
                std::to_string(::getpid()) + "." + std::to_string(round) + std::string(20000, 'y'));
        record_export(repo, src, listing::list(src), clock + round);
      },
      40, 150000);
  expect_git_reads(repo);
  // Some of the children got as far as a version.
  EXPECT_GT(std::stoi(git({"--git-dir=" + repo.string(), "rev-list", "--count", "HEAD"}).out), 1);
  // The next writer clears what the killed ones left and records.
  write(src, "Catalogs/Склады.xml", "<Catalog/>");
  EXPECT_TRUE(record());
  expect_git_reads(repo);
}

TEST(History, AUsersWorkTreeIsReadWhereTheExportIs) {
  files::TempDir dir;
  const fs::path top = dir.path() / "work";
  const fs::path src = top / "conf" / "src";
  write(src, "Configuration.xml", "<Configuration/>");
  write(src, "Catalogs/Товары/Ext/ObjectModule.bsl", "Процедура А()\nКонецПроцедуры\n");
  auto g = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "user.name=Разработчик", "-c", "user.email=dev@example.com"});
    const testing::RunResult r = git(args, top);
    ASSERT_EQ(r.code, 0) << r.err;
  };
  g({"init", "-q", "-b", "main"});
  g({"add", "."});
  g({"commit", "-q", "-m", "Первая выгрузка"});
  write(top, "README.txt", "не выгрузка");
  g({"add", "."});
  g({"commit", "-q", "-m", "Заметки"});
  write(src, "Catalogs/Товары/Ext/ObjectModule.bsl", "Процедура А()\n\tА = 1;\nКонецПроцедуры\n");
  g({"commit", "-q", "-am", "Правка А"});

  const auto found = user_work_tree(src);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->prefix, "conf/src");
  EXPECT_FALSE(found->own);
  EXPECT_EQ(locate(dir.path() / "data", src).repository, found->repository);
  EXPECT_FALSE(user_work_tree(dir.path()));  // outside any work tree
  EXPECT_EQ(locate(dir.path() / "data", dir.path()).repository, dir.path() / "data" / "history.git");

  // Only the commits that changed the export's folder are versions.
  const Json listed = Json::parse(json::dump(versions(*found, 0, 50)));
  ASSERT_EQ(listed["total"], 2);
  EXPECT_EQ(listed["own"], false);
  EXPECT_EQ(listed["versions"][0]["message"], "Правка А");
  EXPECT_EQ(listed["versions"][1]["message"], "Первая выгрузка");
  const Json c = Json::parse(json::dump(changes(*found, "", "")));
  EXPECT_EQ(c["objects"][0]["modules"][0]["methods"],
            Json::parse(R"([{"name": "А", "status": "changed", "old_line": 1, "new_line": 1}])"));
  EXPECT_EQ(method_history(*found, "Catalogs/Товары/Ext/ObjectModule.bsl", "А")["versions"].size(), 2u);
  // Read only: the user's repository is as git left it.
  EXPECT_EQ(git({"status", "--porcelain"}, top).out, "");
  expect_git_reads(found->repository);
}

TEST(History, TwoFoldersCompared) {
  files::TempDir dir;
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  for (const fs::path& root : {a, b}) {
    write(root, "Configuration.xml", "<Configuration/>");
    write(root, "Catalogs/Товары.xml", "<Catalog/>");
  }
  write(a, "Catalogs/Товары/Ext/ObjectModule.bsl", "Процедура А()\nКонецПроцедуры\n");
  write(b, "Catalogs/Товары/Ext/ObjectModule.bsl", "Процедура А()\n\tА = 1;\nКонецПроцедуры\n\nПроцедура Б()\nКонецПроцедуры\n");
  write(b, "Ext/SessionModule.bsl", "Процедура УстановкаПараметровСеанса()\nКонецПроцедуры\n");
  const ChangeTree tree = compare_folders(a, b);
  EXPECT_EQ(to_text(tree),
            "Объекты: добавлено 1, удалено 0, изменено 1\n"
            "Модули: добавлено 1, удалено 0, изменено 1\n"
            "Методы: добавлено 1, удалено 0, изменено 1\n"
            "Другие файлы: добавлено 0, удалено 0, изменено 0\n\n"
            "Catalogs.Товары — изменён\n"
            "  Catalogs/Товары/Ext/ObjectModule.bsl — изменён\n"
            "    А — изменён (строка 1)\n"
            "    Б — добавлен (строка 5)\n"
            "Ext.SessionModule — добавлен\n"
            "  Ext/SessionModule.bsl — добавлен\n");
  EXPECT_EQ(to_text(compare_folders(a, a)), "Различий нет.\n");
}

TEST(History, MethodsOfAText) {
  const std::string text =
      "Процедура А()\n"          // 1
      "КонецПроцедуры // А\n"    // 2
      "&НаСервере\n"             // 3
      "Функция а(Х)\n"           // 4
      "\tВозврат Х;\n"           // 5
      "КонецФункции\n"           // 6
      "Procedure Без()\n"        // 7: no end before the next declaration
      "\tX = 1;\n"               // 8
      "Процедура Последняя()\n"  // 9: no end at all
      "\tY = 2;";                // 10
  const std::vector<MethodText> m = methods_of(text);
  ASSERT_EQ(m.size(), 4u);
  struct Expected {
    const char* name;
    const char* key;
    int64_t line, end;
  };
  const Expected expected[] = {{"А", "а", 1, 2}, {"а", "а#2", 4, 6}, {"Без", "без", 7, 8}, {"Последняя", "последняя", 9, 10}};
  for (size_t i = 0; i < m.size(); ++i) {
    EXPECT_EQ(m[i].name, expected[i].name);
    EXPECT_EQ(m[i].key, expected[i].key);
    EXPECT_EQ(m[i].line, expected[i].line) << m[i].name;
    EXPECT_EQ(m[i].end, expected[i].end) << m[i].name;
  }
  EXPECT_EQ(m[1].text, "Функция а(Х)\n\tВозврат Х;\nКонецФункции");
}

TEST(History, VersionMessages) {
  std::tm t{};
  t.tm_year = 127;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  struct Case {
    int64_t modules, objects;
    bool first;
    const char* message;
  };
  const Case cases[] = {
      {12, 5, false, "Выгрузка 02.01.2027 03:00: изменено 12 модулей в 5 объектах"},
      {1, 1, false, "Выгрузка 02.01.2027 03:00: изменён 1 модуль в 1 объекте"},
      {3, 21, false, "Выгрузка 02.01.2027 03:00: изменено 3 модуля в 21 объекте"},
      {11, 2, false, "Выгрузка 02.01.2027 03:00: изменено 11 модулей в 2 объектах"},
      {21, 111, false, "Выгрузка 02.01.2027 03:00: изменён 21 модуль в 111 объектах"},
      {1234, 567, true, "Выгрузка 02.01.2027 03:00: первая версия, 1234 модуля в 567 объектах"},
  };
  for (const Case& c : cases) EXPECT_EQ(version_message(t, c.modules, c.objects, c.first), c.message);
}

TEST(History, TextOrBinary) {
  EXPECT_EQ(text_of("Ext/Template.bin", binary('a')), std::nullopt);
  EXPECT_EQ(text_of("Ext/Module.bsl", std::string("\xEF\xBB\xBF" "А\r\nБ", 9)), "А\nБ");
  // UTF-16 with its mark is text, though it holds NUL bytes.
  EXPECT_EQ(text_of("Ext/Form.xml", std::string("\xFF\xFE" "A\0B\0", 6)), "AB");
  EXPECT_EQ(text_of("Ext/Module.bsl", std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace korvalis::history

namespace korvalis::history {
namespace {

// The hunks of /api/diff as `git diff -U3` writes them ("\ No newline"
// marks aside), for holding them against Debian's git.
std::string unified(const json::OrderedJson& d) {
  auto range = [](int64_t start, int64_t lines) {
    return std::to_string(start) + (lines == 1 ? "" : "," + std::to_string(lines));
  };
  std::string out;
  for (const auto& h : d["hunks"]) {
    out += "@@ -" + range(h["old_start"], h["old_lines"]) + " +" + range(h["new_start"], h["new_lines"]) + " @@";
    out += "\n";
    for (const auto& l : h["lines"]) out += l["kind"].get<std::string>() + l["text"].get<std::string>() + "\n";
  }
  return out;
}

TEST_F(Steps, DiffsAsGitWritesThem) {
  std::string many;
  for (int i = 1; i <= 40; ++i) many += "Строка" + std::to_string(i) + "\n";
  // `base` with line `line` ("Строка<line>") replaced by `text`.
  auto with = [](int line, const std::string& text, std::string base) {
    const std::string from = "Строка" + std::to_string(line) + "\n";
    base.replace(base.find(from), from.size(), text);
    return base;
  };
  struct Case {
    const char* what;
    std::string before, after;
  };
  const Case cases[] = {
      {"the first line", many, with(1, "Первая\n", many)},
      {"the last line", many, with(40, "Последняя\n", many)},
      {"no line end at the end", many, many.substr(0, many.size() - 1) + "!"},
      {"inserted at the top", many, "Новая\n" + many},
      {"removed at the end", many, with(40, "", many)},
      {"two changes far apart", many, with(2, "Начало\n", with(30, "Тридцать\n", many))},
      {"two changes near", many, with(20, "Двадцать\n", with(24, "", many))},
      {"all different", "а\nб\n", "в\nг\n"},
  };
  const std::string path = "CommonModules/Общий/Ext/Module.bsl";
  for (const Case& c : cases) {
    write(src, path, c.before);
    record();
    write(src, path, c.after);
    ASSERT_TRUE(record()) << c.what;
    write(dir.path(), "a.txt", c.before);
    write(dir.path(), "b.txt", c.after);
    const testing::RunResult g = git({"diff", "--no-index", "--no-color", "-U3", "a.txt", "b.txt"}, dir.path());
    std::string expected;
    bool body = false;
    std::istringstream lines(g.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("@@")) {
        body = true;
        line = line.substr(0, line.find(" @@") + 3);
      }
      if (body && !line.starts_with("\\")) expected += line + "\n";
    }
    EXPECT_EQ(unified(diff(at, path, "", "")), expected) << c.what;
  }
}

}  // namespace
}  // namespace korvalis::history
