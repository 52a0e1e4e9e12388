// The extension workshop through the studio: `korvalis serve` on a small
// indexed installation, with the fake model server and the fake BSL
// Language Server, spoken to over HTTP as the page speaks to it.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "base/files.h"
#include "base/json.h"
#include "base/sqlite.h"
#include "tests/studio/fixture.h"
#include "tests/support/fake_ollama.h"
#include "tests/support/fixture.h"
#include "tests/support/http.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

using json::Json;

// Starts a real `korvalis serve` process on a small indexed installation and talks to it over
// HTTP. Studio prepares the folder, the settings and the port; JobStudio adds the fake model
// server and the running process. For jobs, stream() posts a task and turns each line of the reply
// into an event and a short text, and the tests compare the list of these texts, which fixes the
// order of stages, rounds and results. The settings and environment must be complete before the
// process starts, and requests may follow only after it has printed "Черновики: ".
bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }


const fs::path FAKE_BSL_LS = fs::path(KORVALIS_SOURCE_DIR) / "tests" / "fakes" / "bsl-language-server";

// The fixture's module form: "Catalogs/Товары/Ext/ObjectModule.bsl".
const std::string GOODS = "Catalogs/Товары/Ext/ObjectModule.bsl";
// The form's name contains Товары but its owner is Номенклатура, so a draft named after the wrong
// part of the path would be noticed.
const std::string GOODS_FORM = "Catalogs/Номенклатура/Forms/ТоварыФорма/Ext/Form/Module.bsl";
// A module with a function, Текст, needed for the rule that &После cannot be applied to functions.
const std::string REPORT = "Documents/Отчёт/Ext/ManagerModule.bsl";

// The files and the port of a studio, but not its process: each test starts that itself, so it can
// choose the environment first.
struct Studio {
  StudioFixture fixture;
  int port = free_port();

  explicit Studio(const std::string& settings = R"({"data_dir": "data"})") {
    write(fixture.root, "settings.json", settings);
  }

  RunOptions options(std::map<std::string, std::optional<std::string>> extra = {}) const {
    RunOptions o = studio_options(fixture.root / "settings.json", port);
    // The extras are applied last and so replace a default of the same name.
    for (auto& [k, v] : extra) o.env[k] = v;
    return o;
  }

  // Ids are given by the database when the fixture is built, so they are looked up by path and
  // never written into a test. An unknown path throws, since an invented id would only lead to a
  // confusing refusal later.
  int64_t id(const std::string& slashed) const {
    auto db = sqlite::Db::open(fixture.db.index);
    auto q = db.prepare("SELECT id FROM modules WHERE path = ?");
    q.bind(1, module_path(slashed));
    // step() must come before the column is read, and its false result is the only sign that no
    // row matched.
    if (!q.step()) throw std::runtime_error("no module " + slashed);
    return q.integer(0);
  }
};

// Directory order is unspecified, so the result is sorted. A missing folder gives an empty list,
// which lets a test ask whether anything was saved without creating the folder.
std::vector<fs::path> draft_folders(const fs::path& data) {
  std::vector<fs::path> out;
  if (fs::exists(data / "drafts" / "extensions"))
    for (const auto& e : fs::directory_iterator(data / "drafts" / "extensions")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExtensionStudio, FeaturesFollowTheDiskWithoutARestart) {
  // Five fix rounds are asked for, but the answer below says 2: the setting has an upper limit,
  // and the page is told the limited number.
  Studio st(R"({"data_dir": "data", "extension_prefix": "Мой_", "extension_fix_rounds": 5, "ai_key": "k"})");
  files::TempDir tools;
  // The server is given this path while no file exists there yet; the copy is made later, with the
  // process already running.
  const fs::path bsl_ls = tools.path() / "bsl-ls";
  Process serve({"serve"}, st.options({{"KORVALIS_BSL_LS", bsl_ls.string()}}));
  // Without this wait the first request could arrive before the server accepts connections.
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();

  HttpAnswer a = get(st.port, "/api/features");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"metadata":false,"bsl_ls":false,"prefix":"Мой_","remote_ai":true,"fix_rounds":2})");

  // Both files appear while the server runs, and both flags must turn true at the next request. A
  // value remembered from the start would fail here.
  fs::copy_file(FAKE_BSL_LS, bsl_ls);
  write(st.fixture.data, "metadata.sqlite3", "");
  a = get(st.port, "/api/features");
  EXPECT_EQ(a.body, R"({"metadata":true,"bsl_ls":true,"prefix":"Мой_","remote_ai":true,"fix_rounds":2})");
  // An interrupt is the normal way to stop the studio, so it must end with code 0.
  EXPECT_EQ(serve.interrupt(), 0);
}

TEST(ExtensionStudio, SaveWritesTheDraftWithChecksRunAgain) {
  Studio st;
  Process serve({"serve"}, st.options());
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();

  // The id is sent as a string and the method in lower case; both are accepted, and the draft uses
  // the spelling found in the module.
  const Json request = {
      {"module_id", std::to_string(st.id(GOODS_FORM))},
      {"method", "приоткрытии"},
      {"mode", "Вместо"},
      {"task", "Показать остаток"},
      {"code", "&НаКлиенте\n&Вместо(\"ПриОткрытии\")\nПроцедура Расш1_ПриОткрытии(Отказ)\n\tПродолжитьВызов(Отказ);\n"
               "КонецПроцедуры\n"},
      {"explanation", "Вызов сохранён."},
      // The page's own checks are not taken: the studio runs them again.
      {"checks", {{{"level", "error"}, {"text", "Со страницы"}}}},
      {"bsl", {{"status", "ok"},
               {"diagnostics", {{{"line", 4}, {"col", 2}, {"severity", "Warning"}, {"code", "C"}, {"message", "м"}}}},
               {"message", ""}}},
  };
  const HttpAnswer a = post(st.port, "/api/extension_save", json::dump(request));
  ASSERT_EQ(a.status, 200) << a.body;
  const auto folders = draft_folders(st.fixture.data);
  // Exactly one folder, and the next lines read it, so a failure has to stop the test.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(a.body, json::dump(Json{{"path", folders[0].string()}}));
  // Eight digits of date, six of time, then the object and the method. The method is spelled
  // ПриОткрытии, not as the request spelled it.
  EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("\\d{8}_\\d{6}_Номенклатура_ПриОткрытии")));
  // The code is stored under the module's own path, unchanged except for the UTF-8 byte order mark
  // put before it.
  EXPECT_EQ(files::read_file(folders[0] / GOODS_FORM), "\xEF\xBB\xBF" + request["code"].get<std::string>());
  const std::string readme = files::read_file(folders[0] / "README.md");
  EXPECT_TRUE(contains(readme, "# Доработка в расширении: Номенклатура, ПриОткрытии\n")) << readme;
  EXPECT_TRUE(contains(readme, "Модуль: `" + module_path(GOODS_FORM) + "`\n")) << readme;
  EXPECT_TRUE(contains(readme, "## Пояснение ИИ (не проверено)\n\nВызов сохранён.\n")) << readme;
  // The text sent as the page's own check must not reach the draft; the section below is filled
  // from the studio's checks.
  EXPECT_FALSE(contains(readme, "Со страницы")) << readme;
  EXPECT_TRUE(contains(readme, "## Проверки\n\n- ✓ ")) << readme;
  // Unlike the checks, the language server's result is taken from the request: the one remark sent
  // above is counted and printed with its line and code.
  EXPECT_TRUE(contains(readme, "BSL Language Server: замечаний 1\n- Warning, строка 4: м (C)\n")) << readme;
  EXPECT_TRUE(contains(readme, "3. Откройте модуль формы ТоварыФорма этого объекта")) << readme;

  // Without "bsl" the draft says the server did not run.
  Json without = request;
  without.erase("bsl");
  const HttpAnswer b = post(st.port, "/api/extension_save", json::dump(without));
  ASSERT_EQ(b.status, 200) << b.body;
  const std::string second = Json::parse(b.body)["path"];
  // The time in the name is only exact to a second, and both saves can fall within the same one;
  // the second must still get a folder of its own instead of writing over the first.
  EXPECT_NE(second, folders[0].string());
  EXPECT_TRUE(contains(files::read_file(fs::path(second) / "README.md"), "\nBSL Language Server: не запускался\n"));
}

TEST(ExtensionStudio, SaveRefusals) {
  Studio st;
  Process serve({"serve"}, st.options());
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();
  // A body that would be accepted. Each case replaces one value in it, so the refusal can only
  // come from that value. The id is a number here and a string in the test above: both forms are
  // valid.
  const Json good = {{"module_id", st.id(GOODS)}, {"method", "ПередЗаписью"}, {"mode", "Перед"},
                     {"code", "&Перед(\"ПередЗаписью\")\nПроцедура Расш1_ПередЗаписью(Отказ)\nКонецПроцедуры"}};
  struct Case {
    const char* key;
    Json value;
    std::string error;
  };
  // A number with no module and a null id share one message, while text that is no number is
  // quoted back. The last row passes the earlier checks and fails on an incomplete remark, which
  // is why the absence of a draft is checked after the loop.
  const Case cases[] = {
      {"module_id", 99999, "Модуль не найден"},
      {"module_id", nullptr, "Модуль не найден"},
      {"module_id", "abc", "Не целое число: \"abc\""},
      {"method", "Нет", "Нечего сохранять"},
      {"mode", "Около", "Нечего сохранять"},
      {"code", " \n\t", "Нечего сохранять"},
      {"bsl", {{"status", "ok"}, {"diagnostics", {{{"line", 1}}}}},
       "Некорректный результат BSL Language Server: у замечания нет \"severity\""},
  };
  for (const auto& c : cases) {
    Json body = good;
    body[c.key] = c.value;
    const HttpAnswer a = post(st.port, "/api/extension_save", json::dump(body));
    EXPECT_EQ(a.status, 400) << c.key;
    EXPECT_EQ(a.body, json::dump(Json{{"error", c.error}})) << c.key;
  }
  // The refused "bsl" got as far as the module file; no half draft stays.
  EXPECT_TRUE(draft_folders(st.fixture.data).empty());
}

// --- The extension stream ---------------------------------------------------

const std::string CTX = "stage Собираю метаданные и контекст";
// The studio's own checks, announced in each round that gets a full answer, with or without code
// in it.
const std::string CHK = "stage Проверяю аннотацию, сигнатуру и тело";
// Announced only when the answer held code, but even if no language server is set up.
const std::string BSL = "stage BSL Language Server анализирует код";
const std::string R1 = "round 1 Пишу код";
// Fix rounds share one text and differ only in the number, so the number is what shows how far a
// job went.
const std::string R2 = "round 2 Исправляю по замечаниям проверки";
const std::string R3 = "round 3 Исправляю по замечаниям проверки";

const std::string GOOD_CODE =
    "&Перед(\"ПередЗаписью\")\nПроцедура Расш1_ПередЗаписью(Отказ)\n\tОтказ = Ложь;\nКонецПроцедуры";
// An answer with the code in a fence, in three pieces.
const Json GOOD = {{"pieces", {"Вот код:\n```bsl\n", GOOD_CODE + "\n```\n", "Проверено."}}};
// An answer with no code fence: the round fails its checks, and the language server has nothing to
// analyse.
const Json NO_CODE = {{"pieces", {"Не понимаю задачу."}}};

// One reply of the stream. The two lists run in parallel: shape[i] is the short form of events[i],
// so an index counted in one can be used in the other.
struct Stream {
  HttpAnswer answer;
  std::vector<Json> events;
  // "stage <text>", "round <n> <text>", "delta", "checks <round>", "result <status>", "done", "error <text>"
  std::vector<std::string> shape;
  // Searches from the end, because a job with several rounds sends "checks" more than once and the
  // final one is wanted.
  const Json& last(const std::string& type) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if ((*it)["type"] == type) return *it;
    throw std::runtime_error("no " + type);
  }
};

// Posts the task and reads the reply as one JSON object per line. A refusal is not a stream, so
// for any status but 200 the lists stay empty and the caller looks at the answer alone.
Stream stream(int port, const Json& body) {
  Stream s;
  s.answer = post(port, "/api/extension_stream", json::dump(body));
  if (s.answer.status != 200) return s;
  size_t from = 0;
  while (from < s.answer.body.size()) {
    const size_t end = s.answer.body.find('\n', from);
    // If the last line has no line break, end is npos and the length becomes larger than what is
    // left; substr then takes the rest, and the next line ends the loop.
    const Json e = Json::parse(s.answer.body.substr(from, end - from));
    from = end == std::string::npos ? s.answer.body.size() : end + 1;
    const std::string type = e["type"];
    // A round event with n = 2 becomes "round 2 " and its text. A delta keeps only its type, so
    // the shape shows how many pieces came but not what was in them.
    std::string shape = type;
    if (type == "stage") shape += " " + e["text"].get<std::string>();
    if (type == "round") shape += " " + std::to_string(e["n"].get<int>()) + " " + e["text"].get<std::string>();
    if (type == "checks") shape += " " + std::to_string(e["round"].get<int>());
    if (type == "result") shape += " " + e["status"].get<std::string>();
    if (type == "error") shape += " " + e["error"].get<std::string>();
    s.events.push_back(e);
    s.shape.push_back(shape);
  }
  return s;
}

using Shape = std::vector<std::string>;

// Members are destroyed in reverse order, so the process goes first, while the model server and
// the folder it uses still exist.
struct JobStudio {
  FakeOllama fake;
  Studio st;
  std::unique_ptr<Process> serve;

  JobStudio(const Json& script, const std::string& settings, std::map<std::string, std::optional<std::string>> env)
      : fake(script), st(settings) {
    // The address is known only once the fake has been constructed, so it is added here and not by
    // the tests.
    env["KORVALIS_AI_URL"] = fake.url();
    serve = std::make_unique<Process>(std::vector<std::string>{"serve"}, st.options(env));
    // ASSERT macros cannot be used in a constructor; an exception stops the test instead and
    // carries the server's output.
    if (!serve->wait_for_output("Черновики: ")) throw std::runtime_error(serve->out() + serve->err());
  }
  // A complete, acceptable task for the fake's model. Tests change single fields of it to cause a
  // refusal or a different prompt.
  Json task(const std::string& slashed, const std::string& method, const std::string& mode) const {
    return {{"module_id", st.id(slashed)}, {"method", method}, {"mode", mode}, {"task", "Не записывать без кода"},
            {"model", "qwen2.5-coder:7b"}, {"auto", false}};
  }
  // The model server is also asked for its list of models; those requests are left out, so the
  // size of the result is the number of rounds sent to the model.
  std::vector<Json> chats() const {
    std::vector<Json> out;
    for (const auto& r : fake.requests())
      if (r["path"] == "/api/chat") out.push_back(r["body"]);
    return out;
  }
};

// The diagnostics are the JSON list that the fake is to report; the default list is empty, that
// is, code without remarks.
std::map<std::string, std::optional<std::string>> with_bsl_ls(const std::string& diagnostics = "[]") {
  return {{"KORVALIS_BSL_LS", FAKE_BSL_LS.string()}, {"FAKE_BSL_LS_DIAGNOSTICS", diagnostics}};
}

TEST(ExtensionStream, CorrectFirstAnswer) {
  JobStudio js({{"chat", {GOOD}}}, R"({"data_dir": "data"})", with_bsl_ls());
  // The method is given in lower case; the result below must name it as the module does.
  const Stream s = stream(js.st.port, js.task(GOODS, "передзаписью", "Перед"));
  EXPECT_EQ(s.answer.status, 200);
  EXPECT_EQ(s.answer.header("content-type"), "application/x-ndjson; charset=utf-8");
  // This header tells an nginx proxy in front of the studio not to hold the reply back, so the
  // events reach the page as they are sent.
  EXPECT_EQ(s.answer.header("x-accel-buffering"), "no");
  // Three deltas for the three pieces of the scripted answer: the text is passed on piece by
  // piece. The checks find nothing, so no second round follows.
  EXPECT_EQ(s.shape, (Shape{CTX, R1, "delta", "delta", "delta", CHK, BSL, "checks 1", "result ok", "done"}))
      << s.answer.body;
  EXPECT_EQ(s.events[2]["text"], "Вот код:\n```bsl\n");
  // The checks are compared with the last "checks" event and then removed, which allows the rest
  // of the result to be compared as a whole.
  Json result = s.last("result");
  EXPECT_EQ(result["checks"], s.last("checks")["checks"]);
  result.erase("checks");
  // The code is what stood inside the fence. The explanation is the text around it: "Вот код:"
  // before and "Проверено." after, with a blank line where the code was.
  EXPECT_EQ(result, (Json{{"type", "result"}, {"code", GOOD_CODE}, {"explanation", "Вот код:\n\nПроверено."},
                          {"bsl", {{"status", "ok"}, {"diagnostics", Json::array()}, {"message", ""}}},
                          {"status", "ok"}, {"module_id", js.st.id(GOODS)}, {"module_path", module_path(GOODS)},
                          {"object_name", "Товары"}, {"method", "ПередЗаписью"}, {"method_line", 1},
                          {"mode", "Перед"}, {"prefix", "Расш1_"}}));
  const auto chats = js.chats();
  // One round means one request to the model.
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0]["model"], "qwen2.5-coder:7b");
  EXPECT_EQ(chats[0]["stream"], true);
  EXPECT_EQ(chats[0]["options"], (Json{{"temperature", 0.15}, {"num_predict", 2600}}));
  ASSERT_EQ(chats[0]["messages"].size(), 2u);
  // "auto" false: no code of other modules in the prompt.
  EXPECT_FALSE(contains(chats[0]["messages"][1]["content"], "ПУТЬ: ")) << chats[0]["messages"][1]["content"];
  // The process is stopped first, and its log is read after that.
  EXPECT_EQ(js.serve->interrupt(), 0);
  EXPECT_TRUE(contains(js.serve->out(), "\"POST /api/extension_stream HTTP/1.1\" 200 -\n")) << js.serve->out();
}

TEST(ExtensionStream, AnswerWithoutCodeThenAFix) {
  // The scripted answers are given in order: the first round gets no code, the second gets the
  // correct method.
  JobStudio js({{"chat", {NO_CODE, GOOD}}}, R"({"data_dir": "data"})", with_bsl_ls());
  Json task = js.task(GOODS, "ПередЗаписью", "Перед");
  task["auto"] = true;
  task["task"] = "Проверять товары при записи";
  const Stream s = stream(js.st.port, task);
  // The first round goes from its checks directly to "checks 1" without the language server stage,
  // since there was no code to analyse.
  EXPECT_EQ(s.shape, (Shape{CTX, R1, "delta", CHK, "checks 1", R2, "delta", "delta", "delta", CHK, BSL, "checks 2",
                            "result ok", "done"}))
      << s.answer.body;
  // Event 4 is "checks 1", after the context stage, the round, its delta and the check stage.
  EXPECT_TRUE(contains(json::dump(s.events[4]["checks"]), "В ответе нет блока кода")) << s.events[4];
  // A server is set up in this test, but it did not run in this round, and that is reported as
  // "missing" too.
  EXPECT_EQ(s.events[4]["bsl"]["status"], "missing");
  const auto chats = js.chats();
  ASSERT_EQ(chats.size(), 2u);
  const Json& messages = chats[1]["messages"];
  // The conversation grows: the two messages of the first request, the model's failed answer, and
  // a new request that lists what was wrong.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], chats[0]["messages"][0]);
  EXPECT_EQ(messages[2], (Json{{"role", "assistant"}, {"content", "Не понимаю задачу."}}));
  EXPECT_EQ(messages[3]["role"], "user");
  EXPECT_TRUE(contains(messages[3]["content"], "- В ответе нет блока кода")) << messages[3];
  // "auto" true: other modules' code comes in, the job's own module never.
  const std::string prompt = messages[1]["content"];
  EXPECT_TRUE(contains(prompt, "ПУТЬ: ")) << prompt;
  EXPECT_FALSE(contains(prompt, "ПУТЬ: " + module_path(GOODS))) << prompt;
}

TEST(ExtensionStream, RoundLimit) {
  struct Case {
    std::string settings;
    Shape shape;
  };
  const std::string none = "checks 1";
  // The setting counts fixes, not rounds. 0 and -3 both give the first attempt alone; 5 is cut to
  // 2, so three rounds run in all. When the last allowed round still fails, the job ends normally
  // with the status "errors".
  const Case cases[] = {
      {R"({"data_dir": "data", "extension_fix_rounds": 0})", {CTX, R1, "delta", CHK, "checks 1", "result errors", "done"}},
      {R"({"data_dir": "data", "extension_fix_rounds": -3})", {CTX, R1, "delta", CHK, "checks 1", "result errors", "done"}},
      {R"({"data_dir": "data", "extension_fix_rounds": 5})",
       {CTX, R1, "delta", CHK, "checks 1", R2, "delta", CHK, "checks 2", R3, "delta", CHK, "checks 3", "result errors",
        "done"}},
  };
  for (const auto& c : cases) {
    // The single scripted answer serves each round, so no round can succeed and only the limit
    // ends the job.
    JobStudio js({{"chat", {NO_CODE}}}, c.settings, {});
    const Stream s = stream(js.st.port, js.task(GOODS, "ПередЗаписью", "Перед"));
    EXPECT_EQ(s.shape, c.shape) << c.settings << "\n" << s.answer.body;
    // Each round adds four entries (round, delta, check stage, checks); the context stage, the
    // result and "done" are the other three. For 15 entries this gives (15 - 3) / 4 = 3 requests,
    // for 7 entries one.
    EXPECT_EQ(js.chats().size(), (c.shape.size() - 3) / 4) << c.settings;
  }
}

TEST(ExtensionStream, BlankSecondAttemptKeepsTheFirstBslResult) {
  // One error reported for the code of the first attempt, in the form the fake server writes into
  // its report.
  const std::string diagnostics = R"([{"range": {"start": {"line": 1, "character": 0}, "end": {"line": 1, "character": 5}},
      "severity": "Error", "code": "ParseError", "source": "bsl-language-server", "message": "Ошибка разбора"}])";
  JobStudio js({{"chat", {GOOD, NO_CODE}}}, R"({"data_dir": "data"})", with_bsl_ls(diagnostics));
  const Stream s = stream(js.st.port, js.task(GOODS, "ПередЗаписью", "Перед"));
  // The settings name no number of fix rounds, and the job stops after the second round with
  // errors still present, so one fix is the default.
  EXPECT_EQ(s.shape, (Shape{CTX, R1, "delta", "delta", "delta", CHK, BSL, "checks 1", R2, "delta", CHK, "checks 2",
                            "result errors", "done"}))
      << s.answer.body;
  // Event 7 is "checks 1", the first event that carries the language server's result.
  const Json first = s.events[7]["bsl"];
  EXPECT_EQ(first["status"], "ok");
  ASSERT_EQ(first["diagnostics"].size(), 1u);
  // The second round had no code and did not run the server. The earlier result is carried on
  // through the checks and the final result, so its remarks are not lost.
  EXPECT_EQ(s.last("checks")["bsl"], first);
  EXPECT_EQ(s.last("result")["bsl"], first);
  EXPECT_EQ(s.last("result")["code"], "");
  // The first attempt's diagnostic was sent back for a fix.
  EXPECT_TRUE(contains(js.chats()[1]["messages"][3]["content"], "Ошибка разбора"));
}

TEST(ExtensionStream, BslLanguageServerMissingOrFailing) {
  {
    // With no language server set up the job still succeeds. The stage is announced, and the
    // result says "missing" with advice on what to configure.
    JobStudio js({{"chat", {GOOD}}}, R"({"data_dir": "data"})", {});
    const Stream s = stream(js.st.port, js.task(GOODS, "ПередЗаписью", "Перед"));
    EXPECT_EQ(s.shape, (Shape{CTX, R1, "delta", "delta", "delta", CHK, BSL, "checks 1", "result ok", "done"}));
    EXPECT_EQ(s.last("result")["bsl"],
              (Json{{"status", "missing"},
                    {"diagnostics", Json::array()},
                    {"message", "BSL Language Server не настроен: укажите bsl_ls_path в settings.json"}}));
  }
  {
    auto env = with_bsl_ls();
    // A server that runs but writes an unreadable report is a different matter from a missing one:
    // the job ends with an error, with no checks, result or "done" after it.
    env["FAKE_BSL_LS_MODE"] = "invalid-json";
    JobStudio js({{"chat", {GOOD}}}, R"({"data_dir": "data"})", env);
    const Stream s = stream(js.st.port, js.task(GOODS, "ПередЗаписью", "Перед"));
    // The size is asserted because entry 7 is read below.
    ASSERT_EQ(s.shape.size(), 8u) << s.answer.body;
    EXPECT_EQ(Shape(s.shape.begin(), s.shape.begin() + 7), (Shape{CTX, R1, "delta", "delta", "delta", CHK, BSL}));
    EXPECT_TRUE(s.shape[7].starts_with("error ")) << s.shape[7];
  }
}

TEST(ExtensionStream, ModelServerFailures) {
  struct Case {
    Json answer;
    Shape shape;
  };
  // The model server's own error text is passed on for 500. For 402 the studio has a message of
  // its own and ignores the body. In the last case the failure comes in the middle of the answer,
  // after one piece has already been shown.
  const Case cases[] = {
      {{{"status", 500}, {"body", R"({"error": "модель упала"})"}}, {CTX, R1, "error модель упала"}},
      {{{"status", 402}, {"body", "нет"}}, {CTX, R1, "error Лимит запросов к ИИ исчерпан. Пополните тариф."}},
      {{{"lines",
         {R"({"message": {"role": "assistant", "content": "Начало"}, "done": false})", R"({"error": "оборвалось"})"}}},
       {CTX, R1, "delta", "error оборвалось"}},
  };
  for (const auto& c : cases) {
    JobStudio js({{"chat", {c.answer}}}, R"({"data_dir": "data"})", {});
    const Stream s = stream(js.st.port, js.task(GOODS, "ПередЗаписью", "Перед"));
    // The model is called only after the reply has begun, so its failures cannot change the
    // status; they arrive as an "error" event, and no "done" follows.
    EXPECT_EQ(s.answer.status, 200);
    EXPECT_EQ(s.shape, c.shape) << s.answer.body;
  }
}

TEST(ExtensionStream, RefusalsBeforeTheStream) {
  JobStudio js({{"chat", {GOOD}}}, R"({"data_dir": "data"})", {});
  const Json good = js.task(GOODS, "ПередЗаписью", "Перед");
  struct Case {
    const char* key;
    Json value;
    std::string error;
  };
  const std::string func = "&После нельзя применить к функции. Выберите &Вместо или &ИзменениеИКонтроль";
  // Unlike the method, the kind of interception must match in case: "перед" is refused. A name
  // with a space, a model that the server does not offer and a name of 121 characters all get the
  // same message.
  const Case cases[] = {
      {"task", " \n ", "Опишите, что нужно изменить"},
      {"mode", "перед", "Выберите вид перехвата"},
      {"model", "qwen coder", "Выбранная модель недоступна"},
      {"model", "llama3:8b", "Выбранная модель недоступна"},
      {"model", std::string(121, 'q'), "Выбранная модель недоступна"},
      {"module_id", 99999, "Модуль не найден"},
      {"module_id", "x1", "Не целое число: \"x1\""},
      {"method", "Нет", "Метод не найден в модуле"},
  };
  for (const auto& c : cases) {
    Json body = good;
    body[c.key] = c.value;
    const Stream s = stream(js.st.port, body);
    // These refusals come before the stream begins, so they have a status of 400 and a plain JSON
    // body, which the page can tell apart from a failed job.
    EXPECT_EQ(s.answer.status, 400) << c.key;
    EXPECT_EQ(s.answer.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(s.answer.body, json::dump(Json{{"error", c.error}})) << c.key;
  }
  // The method exists and the mode is valid; only the combination is refused, because Текст is a
  // function. The same task with &Вместо is accepted below.
  Json function = js.task(REPORT, "Текст", "После");
  EXPECT_EQ(stream(js.st.port, function).answer.body, json::dump(Json{{"error", func}}));
  EXPECT_TRUE(js.chats().empty());  // no refused job reached the model
  function["mode"] = "Вместо";
  EXPECT_EQ(stream(js.st.port, function).answer.status, 200);
}

TEST(ExtensionStream, ModelListUnavailable) {
  // The chosen model is checked against the server's list before the reply starts. If the list
  // cannot be had, the task is refused with 400 instead of ending in an error event.
  JobStudio js({{"tags", {{"status", 503}, {"body", ""}}}}, R"({"data_dir": "data"})", {});
  const Stream s = stream(js.st.port, js.task(GOODS, "ПередЗаписью", "Перед"));
  EXPECT_EQ(s.answer.status, 400);
  EXPECT_EQ(s.answer.body, R"({"error":"ИИ-сервер ответил ошибкой 503"})");
}

TEST(ExtensionStream, ClientGoneEndsTheJob) {
  Json pieces = Json::array();
  // Forty pieces with a delay of 0.1 s take about four seconds, so the model is still writing when
  // the client leaves.
  for (int i = 0; i < 40; ++i) pieces.push_back("кусок ");
  JobStudio js({{"chat", {{{"pieces", pieces}, {"delay", 0.1}}}}}, R"({"data_dir": "data"})", {});
  const std::string body = json::dump(js.task(GOODS, "ПередЗаписью", "Перед"));
  // A plain socket is used because the post helper returns only with the whole reply, and this
  // client has to leave in the middle of it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(js.st.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Content-Length counts bytes, as size() does; the Cyrillic letters in the task take two bytes
  // each in UTF-8.
  const std::string raw = "POST /api/extension_stream HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(::send(fd, raw.data(), raw.size(), 0), static_cast<ssize_t>(raw.size()));
  std::string got;
  char buf[4096];
  // Waiting for the first delta makes sure the job has reached the model. recv may return any part
  // of an event, so the pieces are collected and the whole text is searched each time.
  while (!contains(got, "\"type\":\"delta\"")) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // The studio must notice the closed connection, stop the job and log it as stopped by the user.
  EXPECT_TRUE(js.serve->wait_for_output("Доработка остановлена пользователем\n")) << js.serve->out();
}

}  // namespace
}  // namespace korvalis::testing
