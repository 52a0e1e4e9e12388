// The studio under faults: rebuilds killed at each step or run while clients
// keep asking, a model server that misbehaves, drafts that cannot be written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/sqlite.h"
#include "llm/client.h"
#include "tests/support/fake_ollama.h"
#include "tests/support/fixture.h"
#include "tests/support/http.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

using json::Json;
using json::OrderedJson;

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }


const std::string KONTRAGENTY = "CommonModules/КонтрагентыСобытия/Ext/Module.bsl";

// Every byte of `s` as %XX.
std::string percent(const std::string& s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += '%';
    out += HEX[c >> 4];
    out += HEX[c & 15];
  }
  return out;
}

// An installation with the demo export in src, indexed once, and its studio.
struct Installation {
  files::TempDir dir;
  fs::path root = dir.path() / "inst";
  fs::path src = root / "src";
  fs::path data = root / "data";
  int port = free_port();
  RunOptions options;
  std::unique_ptr<Process> serve;

  // `shell`: a /bin/sh command line that runs the studio as "$0" serve.
  explicit Installation(const std::string& ai_url = "http://127.0.0.1:9", const std::string& shell = {}) {
    write(root, "settings.json", R"({"data_dir": "data", "onec": {"mode": "manual"}})");
    fs::copy(demo_export(), src, fs::copy_options::recursive);
    options = studio_options(root / "settings.json", port);
    options.env["KORVALIS_AI_URL"] = ai_url;
    const RunResult first = run({"index"}, options);
    EXPECT_EQ(first.code, 0) << first.err;
    if (shell.empty()) {
      serve = std::make_unique<Process>(std::vector<std::string>{"serve"}, options);
    } else {
      RunOptions o = options;
      o.exe = "/bin/sh";
      serve = std::make_unique<Process>(std::vector<std::string>{"-c", shell, KORVALIS_EXE}, o);
    }
    EXPECT_TRUE(serve->wait_for_output("Черновики: ")) << serve->out() << serve->err();
  }

  // `count` more common modules and catalogs, large enough that every step
  // of a rebuild takes a while.
  void grow(int count, const std::string& tag) {
    const std::string body = "Процедура П()\n" + std::string(8000, 'x') + "\nКонецПроцедуры\n";
    const std::string xml = files::read_file(demo_export() / "Catalogs" / "Контрагенты.xml");
    for (int i = 0; i < count; ++i) {
      const std::string name = tag + std::to_string(i);
      write(src, "CommonModules/" + name + "/Ext/Module.bsl", body);
      std::string object = xml;
      for (size_t at; (at = object.find("Контрагенты")) != std::string::npos;)
        object.replace(at, std::string("Контрагенты").size(), name);
      write(src, "Catalogs/" + name + ".xml", object);
    }
  }

  int64_t module_id(const std::string& slashed) const {
    const HttpAnswer a = get(port, "/api/resolve?path=" + percent(slashed));
    EXPECT_EQ(a.status, 200) << slashed << " " << a.body;
    return a.status == 200 ? Json::parse(a.body)["id"].get<int64_t>() : 0;
  }
  // An ask with one module marked, so that it always reaches the model server.
  std::string question() const {
    return json::dump(Json{{"question", "Как проверяется контрагент?"},
                           {"model", "qwen2.5-coder:7b"},
                           {"ids", {module_id(KONTRAGENTY)}},
                           {"auto", false}});
  }

  Json status() const {
    const HttpAnswer a = get(port, "/api/status");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? Json::parse(a.body) : Json::object();
  }
  // The status of the object card of the catalog Контрагенты.
  int card_status(const std::string& name = "Контрагенты") const {
    return get(port, "/api/meta?category=Catalogs&name=" + percent(name)).status;
  }
};

// The command line of the process at /proc/PID, its arguments joined by
// spaces; empty when it has ended meanwhile (a read then fails).
std::string command_line(const fs::path& proc) {
  std::string s;
  const int fd = open((proc / "cmdline").c_str(), O_RDONLY);
  if (fd < 0) return s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  close(fd);
  for (char& c : s)
    if (c == '\0') c = ' ';
  return s;
}

// Waits for the step `component` of a rebuild writing into `data` and kills
// it; false when the rebuild `ended` before the step was seen.
bool kill_step(const std::string& component, const fs::path& data, const std::atomic<bool>& ended) {
  while (!ended) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
      const std::string cmd = command_line(it->path());
      if (contains(cmd, " " + component + " ") && contains(cmd, data.string())) {
        kill(std::stoi(name), SIGKILL);
        return true;
      }
    }
  }
  return false;
}

TEST(Faults, RebuildKilledAtEachStepWhileTheStudioRuns) {
  Installation inst;
  const Json before = inst.status();
  ASSERT_EQ(before.value("modules", 0), 16);
  struct Case {
    const char* component;
    const char* step;
  };
  const Case cases[] = {{"__indexer", "Индекс: index"},
                        {"__dependencies", "Индекс: dependencies"},
                        {"__metadata", "Индекс: метаданные из XML"}};
  int grown = 0;
  for (const Case& c : cases) {
    inst.grow(400, "Доп" + std::to_string(grown++) + "_");
    const std::string stamp = files::read_file(inst.data / "last_update.json");
    // The history's version comes only with the databases: a failed run
    // leaves its newest version where it was.
    const fs::path newest = inst.data / "history.git" / "refs" / "heads" / "main";
    const std::string version = files::read_file(newest);
    const Json old = inst.status();
    std::atomic<bool> ended = false;
    RunResult r;
    std::thread rebuild([&] {
      r = run({"index"}, inst.options);
      ended = true;
    });
    const bool killed = kill_step(c.component, inst.data, ended);
    rebuild.join();
    ASSERT_TRUE(killed) << c.component << " ended before it was seen\n" << r.out;
    EXPECT_EQ(r.code, 1) << c.component << "\n" << r.out;
    EXPECT_TRUE(r.err.starts_with(std::string("Шаг «") + c.step + "» завершился с ошибкой:")) << r.err;
    EXPECT_EQ(files::read_file(inst.data / "last_update.json"), stamp) << c.component;
    EXPECT_EQ(files::read_file(newest), version) << c.component;

    // The studio answers from whole databases: the ones before the run,
    // or, for the steps already finished, the new ones.
    const Json now = inst.status();
    if (std::string_view(c.component) == "__indexer") {
      EXPECT_EQ(now, old) << c.component;
    } else {
      EXPECT_EQ(now["refs"], old["refs"]) << c.component;
      EXPECT_GT(now["modules"].get<int64_t>(), old["modules"].get<int64_t>()) << c.component;
    }
    // The steps run at once, but a database goes live only after the ones
    // before it: the metadata stays the old one whichever step failed.
    EXPECT_EQ(inst.card_status("Доп" + std::to_string(grown - 1) + "_0"), 404) << c.component;
    for (const char* path : {"/api/tree?category=CommonModules", "/api/search?q=%D0%9F", "/api/categories",
                             "/api/deps?q=%D0%A2%D0%BE%D0%B2%D0%B0%D1%80%D1%8B"})
      EXPECT_EQ(get(inst.port, path).status, 200) << c.component << " " << path;
    EXPECT_EQ(inst.card_status(), 200) << c.component;
  }

  // The next rebuild finishes and the studio sees all of it.
  const RunResult again = run({"index"}, inst.options);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(inst.status()["modules"], 16 + 3 * 400);
  EXPECT_EQ(inst.card_status("Доп2_0"), 200);
  for (const char* leftover : {"index.building.sqlite3", "dependencies.building.sqlite3", "metadata.building"})
    EXPECT_FALSE(fs::exists(inst.data / leftover)) << leftover;
}

TEST(Faults, RebuildUnderLoad) {
  Installation inst;
  inst.grow(300, "Нагр");
  const int64_t old_modules = inst.status()["modules"].get<int64_t>();
  const int64_t new_modules = old_modules + 300;

  std::atomic<bool> ended = false;
  std::thread rebuild([&] {
    const RunResult r = run({"index"}, inst.options);
    EXPECT_EQ(r.code, 0) << r.err;
    ended = true;
  });
  // Four clients, each at most 3000 requests, until the rebuild is over.
  const std::string targets[] = {"/api/status", "/api/tree?category=CommonModules", "/api/search?q=%D0%9F",
                                 "/api/module?id=1"};
  std::atomic<int> failures = 0, answers = 0;
  std::mutex mutex;
  std::set<int64_t> seen;
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 3000 && !ended; ++i) {
        const std::string& target = targets[(i + t) % 4];
        const HttpAnswer a = get(inst.port, target);
        ++answers;
        if (a.status != 200) {
          if (failures++ < 5) ADD_FAILURE() << target << " " << a.status << " " << a.body;
          continue;
        }
        if (target == "/api/status") {
          const Json s = Json::parse(a.body);
          std::lock_guard lock(mutex);
          seen.insert(s["modules"].get<int64_t>());
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  rebuild.join();
  EXPECT_EQ(failures, 0) << answers << " answers";
  for (int64_t n : seen) EXPECT_TRUE(n == old_modules || n == new_modules) << n;
  EXPECT_EQ(inst.status()["modules"], new_modules);
}

// Reads a stream answer into its events.
std::vector<Json> events(const HttpAnswer& a) {
  std::vector<Json> out;
  std::istringstream lines(a.body);
  for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
  return out;
}

std::string piece_line(const std::string& piece) {
  return json::dump(Json{{"model", "m"}, {"message", {{"role", "assistant"}, {"content", piece}}}, {"done", false}});
}

TEST(Faults, ModelServerThatMisbehaves) {
  struct Case {
    const char* what;
    Json answer;
  };
  const Case cases[] = {
      {"drops the connection mid-stream", {{"pieces", {"Нача", "ло", "конец"}}, {"drop", 2}}},
      {"sends garbage after a piece", {{"lines", {piece_line("Нача"), "\x01\xff garbage {", piece_line("x")}}}},
      {"sends a line of another shape", {{"lines", {piece_line("Нача"), "[1, 2]"}}}},
  };
  for (const Case& c : cases) {
    FakeOllama fake(Json{{"chat", Json::array({c.answer})}});
    Installation inst(fake.url());
    const HttpAnswer a = post(inst.port, "/api/ask_stream", inst.question());
    ASSERT_EQ(a.status, 200) << c.what << a.body;
    const auto evs = events(a);
    ASSERT_GE(evs.size(), 2u) << c.what << a.body;
    int errors = 0, dones = 0;
    for (const auto& e : evs) {
      errors += e["type"] == "error";
      dones += e["type"] == "done";
    }
    EXPECT_EQ(errors, 1) << c.what << a.body;
    EXPECT_EQ(dones, 0) << c.what << a.body;
    EXPECT_EQ(evs.back()["type"], "error") << c.what << a.body;
    EXPECT_TRUE(!evs.back()["error"].get<std::string>().empty()) << c.what;
    // And the studio keeps serving.
    EXPECT_EQ(get(inst.port, "/api/status").status, 200) << c.what;
  }
}

TEST(Faults, ModelServerSlowerThanTheWaitLimit) {
  // The first piece comes, the next only after the limit: the reader gives up.
  FakeOllama slow(Json{{"chat", {{{"pieces", {"Нача", "ло"}}, {"delay", 4}}}}});
  std::string got;
  try {
    llm::chat_stream(llm::ai_server(slow.url(), ""), OrderedJson{{"model", "m"}, {"messages", Json::array()}},
                     [&](const std::string& piece) { got += piece; }, std::chrono::seconds(1));
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_EQ(llm::ai_error(e), "ИИ-сервер недоступен: нет ответа дольше 1 с");
  }
  EXPECT_EQ(got, "Нача");

  // A studio whose model server hangs still answers everyone else.
  FakeOllama silent(Json{{"chat", {{{"hang", 20}}}}});
  Installation inst(silent.url());
  SilentClient waiting(inst.port);
  const std::string ask = inst.question();
  std::thread asking([&] {
    (void)post(inst.port, "/api/ask_stream", ask);  // ends when the studio stops
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(get(inst.port, "/api/status").status, 200);
  inst.serve->interrupt();
  asking.join();
}

TEST(Faults, DraftsThatCannotBeWritten) {
  Installation inst;
  // A file where the drafts folder should be: every draft write fails.
  write(inst.data, "drafts", "not a folder");
  const HttpAnswer draft =
      post(inst.port, "/api/draft", R"({"title": "Заголовок", "question": "Вопрос", "answer": "Ответ"})");
  EXPECT_EQ(draft.status, 400) << draft.body;
  EXPECT_EQ(draft.header("content-type"), "application/json; charset=utf-8");
  const Json error = draft.status == 400 ? Json::parse(draft.body) : Json::object();
  EXPECT_TRUE(contains(error.value("error", ""), "drafts")) << draft.body;
  EXPECT_FALSE(error.contains("path")) << draft.body;
  EXPECT_EQ(files::read_file(inst.data / "drafts"), "not a folder");

  // An extension draft the same way; nothing else appears in the data folder.
  const int64_t id = inst.module_id(KONTRAGENTY);
  const std::string code =
      "&После(\"ПередЗаписьюКонтрагента\")\nПроцедура Расш1_ПередЗаписьюКонтрагента(Источник, Отказ)\nКонецПроцедуры\n";
  const HttpAnswer ext = post(inst.port, "/api/extension_save",
                              json::dump(Json{{"module_id", id}, {"method", "ПередЗаписьюКонтрагента"}, {"mode", "После"},
                                              {"code", code}, {"task", "Задание"}}));
  EXPECT_EQ(ext.status, 400) << ext.body;
  EXPECT_FALSE(contains(ext.body, "\"path\"")) << ext.body;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(inst.data)) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with("-wal") && !name.ends_with("-shm")) names.insert(name);  // the readers' own
  }
  EXPECT_EQ(names, (std::set<std::string>{"checks.sqlite3", "dependencies.sqlite3", "drafts", "history.git",
                                          "index.sqlite3",
                                          "last_build.sqlite3",
                                          "last_update.json", "metadata.sqlite3", "problems.json"}));
  EXPECT_EQ(get(inst.port, "/api/status").status, 200);
}

TEST(Faults, DiskFullWhileADraftIsWritten) {
  // Files of the studio may not grow past 16 KB, as on a disk that is full;
  // the signal of that limit is ignored, so a write just fails.
  Installation inst("http://127.0.0.1:9", "ulimit -f 32; trap '' XFSZ; exec \"$0\" serve");
  std::string big;
  for (int i = 0; i < 13000; ++i) big += "я";  // 26 KB
  // A reader of the code index kept open here, so that the studio's
  // readers find its shared-memory file (32 KB) ready and need not grow it.
  auto reader = sqlite::open_read_only(inst.data / "index.sqlite3");
  reader.prepare("SELECT COUNT(*) FROM modules").step();

  const HttpAnswer small = post(inst.port, "/api/draft", R"({"title": "Малый", "answer": "Ответ"})");
  ASSERT_EQ(small.status, 200) << small.body;
  const fs::path kept = files::utf8_path(Json::parse(small.body)["path"].get<std::string>());

  const HttpAnswer draft = post(inst.port, "/api/draft", json::dump(Json{{"title", "Большой"}, {"answer", big}}));
  EXPECT_EQ(draft.status, 400) << draft.body;
  EXPECT_TRUE(contains(draft.body, "Не удалось записать файл ")) << draft.body;

  const std::string code = "&После(\"ПередЗаписьюКонтрагента\")\nПроцедура Расш1_ПередЗаписьюКонтрагента(Источник, Отказ)\n//" +
                           big + "\nКонецПроцедуры\n";
  const HttpAnswer ext = post(inst.port, "/api/extension_save",
                              json::dump(Json{{"module_id", inst.module_id(KONTRAGENTY)},
                                              {"method", "ПередЗаписьюКонтрагента"}, {"mode", "После"}, {"code", code}}));
  EXPECT_EQ(ext.status, 400) << ext.body;
  EXPECT_TRUE(contains(ext.body, "Не удалось записать файл ")) << ext.body;

  // Only the small draft is there; no half-written file or folder.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(inst.data / "drafts"))
    left.push_back(e.path().lexically_relative(inst.data / "drafts").string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{kept.filename().string(), "extensions"}));
  EXPECT_EQ(get(inst.port, "/api/status").status, 200);
}

}  // namespace
}  // namespace korvalis::testing
