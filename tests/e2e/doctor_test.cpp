// `korvalis doctor` on prepared installations, with the fake model server and
// the fake BSL Language Server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "base/sqlite.h"
#include "tests/support/fake_ollama.h"
#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

// Runs the command end to end on throwaway installations and compares its report and exit code
// with the expected ones. An installation starts out healthy; a test then alters its settings,
// environment or database files and calls doctor(), which saves the settings and starts the
// command. A change to `settings` or `options` therefore counts only from the next doctor() call.
// Expected text is put together by line() in the report's own layout, where a ✗ goes with exit
// code 1 and a report with only ✓ and ! lines exits with 0. The databases are built once and
// copied into each installation, so a test may damage its copy without touching the others.
bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

const fs::path FAKE_BSL_LS = fs::path(KORVALIS_SOURCE_DIR) / "tests" / "fakes" / "bsl-language-server";

// Secrets placed in every installation; none may be printed.
const std::string AI_KEY = "sk-doctor-7Qx31";
const std::string STUDIO_PASSWORD = "пароль-студии-9Kz";
const std::string ONEC_PASSWORD = "пароль-1С-3Wv";

// A socket on 127.0.0.1, listening or not; closed with the object.
struct Socket {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  explicit Socket(bool listening) {
    // The port stays zero here, which makes bind() pick a free one; getsockname() below then reads
    // back which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    // A socket that is bound but not listening refuses connections, so only the listening form
    // looks like a running server.
    if (listening) {
      EXPECT_EQ(::listen(fd, 4), 0);
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // The address holds the port in network byte order, so it is converted before it is used in
    // settings or URLs.
    port = ntohs(a.sin_port);
  }
  ~Socket() { ::close(fd); }
};

// A port that nothing listens on.
int free_port() { return Socket(false).port; }

// The three databases built once by the real components from the demo export.
const fs::path& built_databases() {
  // Both statics last until the process ends, so the folder stays there for every test that copies
  // from it.
  static files::TempDir dir;
  // The lambda runs only on the first call; later calls return the stored path without running the
  // three components again.
  static const fs::path data = [] {
    const fs::path d = dir.path() / "data";
    const std::string src = demo_export().string();
    // The first list spells out its type so that the element type of the outer braces can be
    // deduced; the other two convert to it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"__indexer", "index", "--root", src, "--db", (d / "index.sqlite3").string()},
          {"__dependencies", "--source", src, "--out", (d / "dependencies.sqlite3").string()},
          {"__metadata", "--source", src, "--out", (d / "metadata.sqlite3").string()}}) {
      const RunResult r = run(args);
      // EXPECT and not ASSERT, because a failed ASSERT returns without a value and this lambda has
      // to return a path.
      EXPECT_EQ(r.code, 0) << r.err;
    }
    return d;
  }();
  return data;
}

// An installation in which every check passes, until a test changes it.
struct Installation {
  // The order of these members matters: `root` is computed from `dir` and `data` from `root`, and
  // members are initialised in the order of declaration.
  files::TempDir dir;
  fs::path root = dir.path() / "inst";
  fs::path data = root / "data";
  // With an empty script the fake gives its default answers, which the good report shows as one
  // model.
  FakeOllama ollama{json::Json::object()};
  json::Json settings;
  RunOptions options;

  Installation() {
    fs::create_directories(data);
    for (const char* name : {"index.sqlite3", "dependencies.sqlite3", "metadata.sqlite3"})
      fs::copy_file(built_databases() / name, data / name);
    // An empty file is enough here: the 1cv8.exe check is expected to pass with it.
    write(root, "1cv8.exe", "");
    // The slash added to the address must not show in the report, where the tests expect it as
    // ollama.url() returns it. The port comes from a socket that is closed again by the time the
    // command runs, so the port check finds it free.
    settings = {{"ai_url", ollama.url() + "/"},
                {"ai_key", AI_KEY},
                {"password", STUDIO_PASSWORD},
                {"port", free_port()},
                {"bsl_ls_path", FAKE_BSL_LS.string()},
                {"onec", {{"exe", (root / "1cv8.exe").string()}, {"user", "Админ"}, {"password", ONEC_PASSWORD}}}};
    options.env["KORVALIS_SETTINGS"] = (root / "settings.json").string();
    // The studio's overrides must not reach the check.
    options.env["KORVALIS_AI_URL"] = "http://127.0.0.1:1";
    options.env["OLLAMA_URL"] = "http://127.0.0.1:1";
    options.env["KORVALIS_AI_KEY"] = "ключ-из-окружения";
    options.env["KORVALIS_BSL_LS"] = "/нет/bsl-ls";
    options.env["ONEC_STUDIO_HOST"] = "0.0.0.0";
    options.env["ONEC_STUDIO_PASSWORD"] = std::nullopt;
    options.env["FAKE_BSL_LS_MODE"] = std::nullopt;
  }
  fs::path db(const std::string& name) const { return data / (name + ".sqlite3"); }
  // Writes settings.json anew on each call, so one installation can be run several times with
  // different settings. The search for secrets covers both output streams and happens on every
  // run, including those that are meant to fail.
  RunResult doctor() {
    write(root, "settings.json", json::dump(settings));
    RunResult r = run({"doctor"}, options);
    for (const std::string& secret : {AI_KEY, STUDIO_PASSWORD, ONEC_PASSWORD})
      EXPECT_FALSE(contains(r.out + r.err, secret)) << r.out;
    return r;
  }
};

// One check line in its printed form.
std::string line(const std::string& mark, const std::string& text, const std::string& hint = "") {
  // For example, line("!", "a", "b") gives " ! a\n     → b\n", while an empty hint leaves just the
  // first line.
  return " " + mark + " " + text + "\n" + (hint.empty() ? "" : "     → " + hint + "\n");
}

// Both closing texts start with a newline, which sets them off from the checks by an empty line.
constexpr const char* SUCCESS = "\nВсё готово к работе.\n";
constexpr const char* PROBLEMS = "\nЕсть проблемы: исправьте пункты с ✗ и запустите проверку снова.\n";

// Maps each name directly inside `dir` to its time of last change. Comparing two such maps shows
// files that were added, removed or written; subfolders are not entered.
std::map<std::string, fs::file_time_type> folder_state(const fs::path& dir) {
  std::map<std::string, fs::file_time_type> state;
  for (const auto& e : fs::directory_iterator(dir)) state[e.path().filename().string()] = e.last_write_time();
  return state;
}

TEST(Doctor, AllGoodWithTheFakes) {
  Installation inst;
  const fs::path record = inst.dir.path() / "bsl.json";
  inst.options.env["FAKE_BSL_LS_RECORD"] = record.string();
  // Taken before the run, so that even a side file left by opening the databases would make the
  // final comparison fail.
  const auto before = folder_state(inst.data);

  const RunResult r = inst.doctor();
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string port = std::to_string(inst.settings["port"].get<int>());
  // The whole output is compared, not parts of it, so this also fixes the order of the checks and
  // rules out extra lines.
  EXPECT_EQ(r.out, "Korvalis: проверка установки\n\n" +
                       line("✓", "Настройки: " + (inst.root / "settings.json").string()) +
                       line("✓", "index.sqlite3: 16 записей, обновлён 0 дн. назад") +
                       line("✓", "dependencies.sqlite3: 20 записей, обновлён 0 дн. назад") +
                       line("✓", "metadata.sqlite3: 20 записей, обновлён 0 дн. назад") +
                       line("✓", "ИИ-сервер " + inst.ollama.url() + ": моделей 1") +
                       line("✓", "BSL Language Server отвечает") +
                       line("✓", "1cv8.exe: " + (inst.root / "1cv8.exe").string()) +
                       line("✓", "Порт " + port + " свободен") + SUCCESS);
  EXPECT_EQ(r.err, "");

  // Only the model list was asked for, with the file's key.
  const auto requests = inst.ollama.requests();
  // ASSERT stops the test here if the count is wrong, since the lines below read the first
  // request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/api/tags");
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer " + AI_KEY);

  // The server analysed the two-line test module under its module path.
  const json::Json got = json::Json::parse(files::read_file(record));
  EXPECT_EQ(got["files"], json::Json({{"CommonModules/Тест/Ext/Module.bsl", "Процедура Тест()\nКонецПроцедуры\n"}}));

  // Nothing in the data folder changed or appeared.
  EXPECT_EQ(folder_state(inst.data), before);
}

// A missing or stale database can be a mere warning: without metadata.sqlite3 the command still
// exits with 0, without index.sqlite3 it exits with 1. For age, 13 days still passes and 20 days
// warns. An empty, unreadable or incomplete database fails.
TEST(Doctor, Databases) {
  const auto sql = [](const char* statements) {
    // The connection is a temporary that is gone at the end of the statement, before the command
    // opens the same file. Only the pointer to the statements is captured, which is enough for
    // string literals.
    return [statements](const fs::path& file) { sqlite::Db::open(file).exec(statements); };
  };
  const struct Case {
    std::string db;
    std::function<void(const fs::path&)> prepare;
    std::string expected;
    int code;
  } cases[] = {
      {"metadata", [](const fs::path& f) { fs::remove(f); },
       line("!", "metadata.sqlite3 не найден", "Запустите update-index.ps1"), 0},
      {"index", [](const fs::path& f) { fs::remove(f); },
       line("✗", "index.sqlite3 не найден", "Запустите update-index.ps1"), 1},
      {"index",
       [](const fs::path& f) { fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(24 * 20)); },
       line("!", "index.sqlite3: 16 записей, обновлён 20 дн. назад", "Индекс пуст или устарел: запустите update-index.ps1"), 0},
      {"metadata",
       [](const fs::path& f) { fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(24 * 13)); },
       line("✓", "metadata.sqlite3: 20 записей, обновлён 13 дн. назад"), 0},
      {"dependencies", sql("DELETE FROM refs"),
       line("✗", "dependencies.sqlite3: 0 записей, обновлён 0 дн. назад", "Индекс пуст или устарел: запустите update-index.ps1"), 1},
      {"index", [](const fs::path& f) { write(f.parent_path(), f.filename(), std::string(4096, 'x')); },
       line("✗", "index.sqlite3 повреждён: SQLite: file is not a database", "Удалите файл и запустите update-index.ps1"), 1},
      {"dependencies", sql("DROP TABLE refs"),
       line("✗", "dependencies.sqlite3 повреждён: SQLite: no such table: refs", "Удалите файл и запустите update-index.ps1"), 1},
  };
  for (const Case& c : cases) {
    // A fresh installation for each case, because `prepare` removes or damages its files.
    Installation inst;
    c.prepare(inst.db(c.db));
    const RunResult r = inst.doctor();
    EXPECT_EQ(r.code, c.code) << c.expected << r.out;
    EXPECT_TRUE(contains(r.out, c.expected)) << r.out;
    // The exit code also selects the closing text: a report with warnings only still ends with the
    // success line.
    EXPECT_TRUE(r.out.ends_with(c.code ? PROBLEMS : SUCCESS)) << r.out;
  }
}

TEST(Doctor, ModelServer) {
  // The hint depends on the kind of failure: 401 and 403 point to the key, 500 to the limit or the
  // server, and an answer that cannot be used to the network settings.
  const std::string hint_key = "Ключ не принят: проверьте ai_key";
  const std::string hint_limit = "Лимит исчерпан или сервер недоступен";
  const std::string hint_net = "Проверьте интернет, прокси и адрес ai_url";
  // The padded answer uses 9 << 20 = 9437184, which is above the 8 MB named in its message. The
  // answer with 100000 nested brackets is balanced, yet it is expected to be reported as not being
  // JSON.
  const struct Case {
    json::Json script;
    std::string expected;  // "{url}" stands for the fake's address
  } cases[] = {
      {{{"tags", {{"status", 401}, {"body", "{\"error\": \"bad key\"}"}}}}, line("✗", "ИИ-сервер {url} ответил 401", hint_key)},
      {{{"tags", {{"status", 403}, {"body", ""}}}}, line("✗", "ИИ-сервер {url} ответил 403", hint_key)},
      {{{"tags", {{"status", 500}, {"body", "oops"}}}}, line("✗", "ИИ-сервер {url} ответил 500", hint_limit)},
      {{{"models", json::Json::array()}}, line("✗", "ИИ-сервер {url}: моделей 0", "На сервере нет моделей")},
      {{{"tags", {{"status", 200}, {"body", "{\"other\": 1}"}}}}, line("✗", "ИИ-сервер {url}: моделей 0", "На сервере нет моделей")},
      {{{"tags", {{"status", 200}, {"body", "<html>"}}}}, line("✗", "ИИ-сервер {url} недоступен: ответ не в формате JSON", hint_net)},
      {{{"tags", {{"status", 200}, {"body", "[{\"name\": \"m\"}]"}}}},
       line("✗", "ИИ-сервер {url} недоступен: ответ не является объектом JSON", hint_net)},
      {{{"tags", {{"status", 200}, {"pad", 9 << 20}, {"body", "{\"models\": [{\"name\": \"m\"}]}"}}}},
       line("✗", "ИИ-сервер {url} недоступен: ответ больше 8 МБ", hint_net)},
      {{{"tags", {{"status", 200}, {"body", "{\"models\": " + std::string(100000, '[') + std::string(100000, ']') + "}"}}}},
       line("✗", "ИИ-сервер {url} недоступен: ответ не в формате JSON", hint_net)},
  };
  for (const Case& c : cases) {
    Installation inst;
    // This fake stands beside the installation's own one, and the changed ai_url sends the command
    // to it.
    FakeOllama fake(c.script);
    inst.settings["ai_url"] = fake.url();
    std::string expected = c.expected;
    // The address is known only once the fake runs, so it is filled in here. Each case contains
    // the placeholder, whose length is the 5 passed to replace().
    expected.replace(expected.find("{url}"), 5, fake.url());
    const RunResult r = inst.doctor();
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.out, expected)) << expected << r.out;
  }

  Installation inst;
  // Nothing listens: the reason comes from the connection.
  const std::string closed = "http://127.0.0.1:" + std::to_string(free_port());
  inst.settings["ai_url"] = closed;
  RunResult r = inst.doctor();
  EXPECT_EQ(r.code, 1);
  // Only the text around the reason is compared, because the reason itself comes from the failed
  // connection.
  EXPECT_TRUE(contains(r.out, " ✗ ИИ-сервер " + closed + " недоступен: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n     → " + hint_net + "\n")) << r.out;

  // No address in the file (the environment's address does not count).
  inst.settings.erase("ai_url");
  r = inst.doctor();
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, line("✗", "Не задан ai_url", "Укажите адрес ИИ-сервера в settings.json"))) << r.out;

  // Credentials inside the address are not shown.
  inst.settings["ai_url"] = "http://gate:тайна@" + inst.ollama.url().substr(7) + "//";
  r = inst.doctor();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, line("✓", "ИИ-сервер http://***@" + inst.ollama.url().substr(7) + ": моделей 1"))) << r.out;
  EXPECT_FALSE(contains(r.out, "тайна"));
}

// One installation goes through several states in turn. Leaving the analyser unset only warns,
// while a path that is set but does not work fails.
TEST(Doctor, BslLanguageServer) {
  const std::string hint = "Проверьте bsl_ls_path; для .jar нужна Java 21+";
  Installation inst;
  // The environment still names another path in KORVALIS_BSL_LS, yet the check must report the
  // analyser as not set up.
  inst.settings["bsl_ls_path"] = "";
  RunResult r = inst.doctor();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, line("!", "BSL Language Server не настроен: доработки проверяются без него",
                                   "Укажите bsl_ls_path в settings.json (install.ps1 не меняет уже созданный settings.json)")))
      << r.out;
  // Pasted with Explorer's "Copy as path", quotes and all.
  inst.settings["bsl_ls_path"] = "\"" + FAKE_BSL_LS.string() + "\"";
  r = inst.doctor();
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, line("✗", "BSL Language Server: путь в bsl_ls_path взят в кавычки",
                                   "Уберите кавычки вокруг пути в bsl_ls_path в settings.json")))
      << r.out;

  // A report that is not JSON fails this check; the later checks still run.
  inst.settings["bsl_ls_path"] = FAKE_BSL_LS.string();
  inst.options.env["FAKE_BSL_LS_MODE"] = "invalid-json";
  r = inst.doctor();
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, " ✗ BSL Language Server: Отчёт BSL LS не прочитан")) << r.out;
  // The hint and the 1cv8.exe line are matched as one string, which proves that the next check ran
  // directly after the failed one.
  EXPECT_TRUE(contains(r.out, "\n     → " + hint + "\n ✓ 1cv8.exe: ")) << r.out;
  EXPECT_TRUE(contains(r.out, " свободен\n" + std::string(PROBLEMS))) << r.out;

  inst.options.env["FAKE_BSL_LS_MODE"] = "no-report";
  // What the fake writes to its error stream is expected at the end of the message, so that the
  // user sees the cause.
  inst.options.env["FAKE_BSL_LS_STDERR"] = "Нет Java";
  r = inst.doctor();
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, line("✗", "BSL LS не создал отчёт. Нет Java", hint))) << r.out;
}

TEST(Doctor, ExportPortAndNetwork) {
  const std::string open_net = line("✗", "Студия открыта в сеть без пароля", "Задайте password в settings.json");
  const struct Case {
    json::Json changes;     // merged into the settings
    std::string expected;   // present in the report, or absent when `absent` is set
    int code;
    // False unless a case sets it, so cases normally expect their text to be present.
    bool absent = false;
  } cases[] = {
      {{{"onec", {{"mode", "manual"}}}},
       line("!", "Выгрузка конфигурации вручную (onec.mode = manual)") + " ✓ Порт ", 0},
      {{{"onec", {{"exe", nullptr}}}},
       line("✗", "1cv8.exe: не задан", "Укажите onec.exe или переключите onec.mode на manual"), 1},
      {{{"onec", {{"exe", "/нет/1cv8.exe"}, {"mode", "auto"}}}},
       line("✗", "1cv8.exe: /нет/1cv8.exe", "Укажите onec.exe или переключите onec.mode на manual"), 1},
      {{{"onec", {{"exe", "\"/нет/1cv8.exe\""}}}},
       line("✗", "1cv8.exe: \"/нет/1cv8.exe\" (путь в кавычках)", "Уберите кавычки вокруг пути в onec.exe в settings.json"), 1},
      {{{"host", "0.0.0.0"}, {"password", ""}}, open_net, 1},
      {{{"host", "0.0.0.0"}}, "Студия открыта", 0, true},
      {{{"host", "localhost"}, {"password", nullptr}}, "Студия открыта", 0, true},
      {{{"port", "8767"}}, line("✗", "Неверный port в settings.json: \"8767\"", "Укажите port числом от 1 до 65535"), 1},
      {{{"ai_url", 5}}, "значение \"ai_url\" должно быть строкой.\n ✓ BSL Language Server отвечает\n", 1},
  };
  for (const Case& c : cases) {
    Installation inst;
    // A merge patch changes only the keys it names and removes those set to null. So {"onec":
    // {"exe": null}} drops the path but keeps the user and password beside it.
    inst.settings.merge_patch(c.changes);
    const RunResult r = inst.doctor();
    EXPECT_EQ(r.code, c.code) << c.changes << "\n" << r.out;
    // With `absent` set, the right side is false and the text must not be found; otherwise it must
    // be.
    EXPECT_EQ(contains(r.out, c.expected), !c.absent) << c.changes << "\n" << r.out;
  }

  // A listening socket on the port only warns.
  Installation inst;
  // Has to stay open until the command has finished, since its destructor releases the port.
  const Socket studio(true);
  inst.settings["port"] = studio.port;
  const RunResult r = inst.doctor();
  EXPECT_EQ(r.code, 0) << r.out;
  // The closing text follows the port line directly, so this also checks that the port is the last
  // item and that the warning leaves the result a success.
  EXPECT_TRUE(contains(r.out, line("!", "Порт " + std::to_string(studio.port) + " занят (возможно, студия уже запущена)") +
                                  SUCCESS))
      << r.out;
}

}  // namespace
}  // namespace korvalis::testing
