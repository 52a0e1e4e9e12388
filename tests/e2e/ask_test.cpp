// Questions to the language model as the page and scripts ask them:
// `korvalis serve` on a small indexed installation, the fake model server
// behind it, and the exact requests that reached the model server.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "indexer/code_index.h"
#include "studio/agent.h"
#include "studio/ask.h"
#include "tests/studio/fixture.h"
#include "tests/support/fake_ollama.h"
#include "tests/support/fixture.h"
#include "tests/support/http.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

using json::Json;
using json::OrderedJson;

constexpr const char* MODEL = "qwen2.5-coder:7b";
// Paths are written with slashes here; module_path turns them into the form that the index and the
// answers use. SevenCallsInOneStep writes LONG itself.
const std::string SKLAD = "CommonModules/Склад/Ext/Module.bsl";
const std::string ZAKAZ = "Documents/Заказ/Ext/ObjectModule.bsl";
const std::string LONG = "CommonModules/Длинный/Ext/Module.bsl";

// The studio of StudioFixture with the fake model server as its AI server.
// `prepare` may change the installation before the studio starts.
struct Asking {
  StudioFixture fixture;
  FakeOllama fake;
  int port = free_port();
  // Declared last, so it is destroyed first: the studio goes before the model server and the files
  // it works with.
  std::unique_ptr<Process> serve;

  explicit Asking(const Json& script, const std::function<void(StudioFixture&)>& prepare = {})
      : fake(script) {
    // prepare has to run before the process starts, and the wait for "Черновики: " keeps requests
    // from coming too early. ASSERT contains a return that a constructor does not allow, so a
    // failed start is reported by EXPECT and the test goes on.
    if (prepare) prepare(fixture);
    RunOptions o = studio_options(fixture.root / "settings.json", port);
    o.env["KORVALIS_AI_URL"] = fake.url();
    serve = std::make_unique<Process>(std::vector<std::string>{"serve"}, o);
    EXPECT_TRUE(serve->wait_for_output("Черновики: ")) << serve->out() << serve->err();
  }

  int64_t id(const std::string& slashed) const {
    return studio::resolve_path(fixture.db, module_path(slashed))->at("id").get<int64_t>();
  }
  // Built as OrderedJson because answers are compared as dumped text, where the order of members
  // counts: id, path, reason.
  OrderedJson source(const std::string& slashed, const char* reason) const {
    return OrderedJson{{"id", id(slashed)}, {"path", module_path(slashed)}, {"reason", reason}};
  }
  // The bodies of the chat requests, members in the order they were sent.
  std::vector<OrderedJson> chats() const {
    std::vector<OrderedJson> out;
    // Requests for other paths are left out, so that chats()[k] is the k-th question put to the
    // model, counted from 0.
    for (auto& r : fake.ordered_requests())
      if (r["path"] == "/api/chat") out.push_back(r["body"]);
    return out;
  }
  // One chosen module with auto switched off makes the context predictable: the sources are SKLAD
  // alone, with the reason "Выбран пользователем".
  std::string body(const std::string& question, bool agent = false) const {
    return json::dump(OrderedJson{
        {"question", question}, {"model", MODEL}, {"ids", Json::array({id(SKLAD)})}, {"auto", false}, {"agent", agent}});
  }
};

// Gives the names in the order they were sent, which a Json that sorts its members would lose.
std::vector<std::string> keys(const OrderedJson& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

std::vector<OrderedJson> events(const HttpAnswer& a) {
  std::vector<OrderedJson> out;
  // The stream is one JSON value per line; a line that does not parse throws and fails the test.
  std::istringstream lines(a.body);
  for (std::string line; std::getline(lines, line);) out.push_back(OrderedJson::parse(line));
  return out;
}

std::string types(const std::vector<OrderedJson>& evs) {
  std::string out;
  for (const auto& e : evs) out += (out.empty() ? "" : " ") + e["type"].get<std::string>();
  return out;
}

// Returns the dumped line as a JSON string, not an object: the "lines" of a script are texts,
// which lets one like "<html>" stand beside it.
Json streamed_piece(const std::string& piece) {
  return json::dump(Json{{"model", MODEL}, {"message", {{"role", "assistant"}, {"content", piece}}}, {"done", false}});
}

TEST(Ask, ChatRequestOfAQuestionAndTheWholeAnswer) {
  // The script is used one entry per request. The first comes in two pieces, yet /api/ask must
  // return them as one text, "Ответ готов"; the second is a message without content, for which the
  // studio puts in a text of its own.
  Asking st(Json{{"chat", Json::array({Json{{"pieces", Json::array({"Ответ ", "готов"})}}, Json{{"message", {{"role", "assistant"}}}}})}});
  // The spaces around the question are trimmed: the prompt checked below has it right after
  // "ЗАДАЧА:" with none.
  const HttpAnswer a = post(st.port, "/api/ask", st.body("  Как записываются товары?  "));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(json::dump(OrderedJson::parse(a.body)),
            json::dump(OrderedJson{{"answer", "Ответ готов"},
                                   {"sources", OrderedJson::array({st.source(SKLAD, "Выбран пользователем")})}}));
  // An answer whose message has no content.
  EXPECT_EQ(OrderedJson::parse(post(st.port, "/api/ask", st.body("Товары")).body)["answer"], "(Пустой ответ Ollama)");

  const auto chats = st.chats();
  ASSERT_EQ(chats.size(), 2u);
  const OrderedJson& r = chats[0];
  EXPECT_EQ(keys(r), (std::vector<std::string>{"model", "stream", "messages", "options"}));
  EXPECT_EQ(r["model"], MODEL);
  EXPECT_EQ(r["stream"], false);
  EXPECT_EQ(json::dump(r["options"]), R"({"temperature":0.2,"num_predict":2200})");
  ASSERT_EQ(r["messages"].size(), 2u);
  EXPECT_EQ(keys(r["messages"][0]), (std::vector<std::string>{"role", "content"}));
  EXPECT_EQ(r["messages"][0]["role"], "system");
  EXPECT_EQ(r["messages"][0]["content"], std::string(studio::SYSTEM_PROMPT));
  EXPECT_EQ(r["messages"][1]["role"], "user");
  const std::string user = r["messages"][1]["content"];
  // The excerpts that follow are left open; the question, the module's path and the heading are
  // fixed.
  EXPECT_TRUE(user.starts_with("ЗАДАЧА:\nКак записываются товары?\n\nНАЙДЕННЫЙ КОНТЕКСТ:\nПУТЬ: " +
                               module_path(SKLAD) + "\nОТРЫВКИ С НОМЕРАМИ СТРОК (могут быть неполными):\n"))
      << user;
  // The request went out as UTF-8 with Cyrillic written as is.
  for (auto& req : st.fake.ordered_requests()) {
    if (req["path"] == "/api/chat") {
      EXPECT_EQ(req["headers"]["Content-Type"], "application/json");
    }
  }
}

TEST(Ask, RefusalsBeforeTheStreamAreJsonAnswers) {
  Asking st(Json{{"models", Json::array({MODEL, "llama3:8b"})}});
  struct Case {
    OrderedJson body;
    std::string error;
  };
  const int64_t sklad = st.id(SKLAD);
  // The cases show the order of the checks: a blank question is reported even when the model is
  // bad too, and the form of the name is checked before it is looked up. So 121 letters is a bad
  // name, not an unknown model, while "mistral:7b" is well formed and merely absent. With no ids
  // and auto off there is no code to show the model.
  const Case cases[] = {
      {{{"model", MODEL}, {"ids", Json::array({sklad})}}, "Введите запрос для ИИ"},
      {{{"question", "   "}, {"model", "bad model"}}, "Введите запрос для ИИ"},
      {{{"question", "Товары"}, {"model", "bad model"}}, "Некорректная модель"},
      {{{"question", "Товары"}}, "Некорректная модель"},
      {{{"question", "Товары"}, {"model", std::string(121, 'a')}}, "Некорректная модель"},
      {{{"question", "Товары"}, {"model", "mistral:7b"}, {"ids", Json::array({sklad})}}, "Выбранная модель не найдена в Ollama"},
      {{{"question", "Товары"}, {"model", "llama3:8b"}, {"ids", Json::array()}, {"auto", false}},
       "Не найден релевантный код. Уточните объект 1С либо откройте и отметьте модуль."},
  };
  // Both paths must refuse alike, with a plain 400 and JSON, even the streaming one, because no
  // event has been sent yet.
  for (const char* path : {"/api/ask_stream", "/api/ask"}) {
    for (const auto& c : cases) {
      const HttpAnswer a = post(st.port, path, json::dump(c.body));
      EXPECT_EQ(a.status, 400) << path << " " << c.body;
      EXPECT_EQ(a.header("content-type"), "application/json; charset=utf-8") << c.body;
      EXPECT_EQ(a.body, json::dump(OrderedJson{{"error", c.error}})) << path << " " << c.body;
    }
  }
  // Not one of these refusals may cost a request to the model.
  EXPECT_TRUE(st.chats().empty());
}

TEST(Ask, ModelServerDownOrRefusingBeforeTheStream) {
  // The key is refused while the model list is asked for, before the question is sent, so
  // ask_stream can still answer 400 instead of a stream that ends in an error event.
  Asking st(Json{{"tags", {{"status", 401}, {"body", ""}}}});
  const HttpAnswer a = post(st.port, "/api/ask_stream", st.body("Товары"));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"error":"Ключ Korvalis не принят. Проверьте ai_key в settings.json."})");
  const HttpAnswer m = get(st.port, "/api/models");
  EXPECT_EQ(m.status, 400);
  EXPECT_EQ(m.body, R"({"error":"Ключ Korvalis не принят. Проверьте ai_key в settings.json."})");
}

TEST(Ask, ModelsWithTheirLabels) {
  Asking st(Json{{"models", Json::array({"a:1", "b:2", "c:3"})}}, [](StudioFixture& f) {
    write(f.data, "branding.json",
          json::dump(Json{{"models", {{"b:2", "Быстрая"}, {"c:3", std::string(100, 'x')}, {"zz", "нет"}}}}));
  });
  const HttpAnswer a = get(st.port, "/api/models");
  ASSERT_EQ(a.status, 200) << a.body;
  // A model without a label gets a numbered one, a label of 100 characters is cut to 80, and "zz",
  // which the server does not offer, is not added.
  EXPECT_EQ(a.body, json::dump(OrderedJson{{"models",
                                            {{{"id", "a:1"}, {"label", "ИИ-движок 1"}},
                                             {{"id", "b:2"}, {"label", "Быстрая"}},
                                             {{"id", "c:3"}, {"label", std::string(80, 'x')}}}}}));
}

TEST(Ask, ModelServerDown) {
  // The test starts nothing on this port, so the studio finds no model server there. The address
  // also ends in a slash, unlike a bare host and port.
  const int dead = free_port();
  StudioFixture fixture;
  const int port = free_port();
  RunOptions o = studio_options(fixture.root / "settings.json", port);
  o.env["KORVALIS_AI_URL"] = "http://127.0.0.1:" + std::to_string(dead) + "/";
  Process serve({"serve"}, o);
  ASSERT_TRUE(serve.wait_for_output("Черновики: "));
  const std::string question = json::dump(Json{{"question", "Товары"}, {"model", MODEL}});
  for (const HttpAnswer& a : {get(port, "/api/models"), post(port, "/api/ask_stream", question)}) {
    EXPECT_EQ(a.status, 400);
    EXPECT_TRUE(OrderedJson::parse(a.body)["error"].get<std::string>().starts_with("ИИ-сервер недоступен: ")) << a.body;
  }
}

TEST(AskStream, EventSequences) {
  struct Case {
    const char* what;
    Json answer;
    std::string types;
    std::string last;  // the last event as written, when it tells the outcome
  };
  // Once "sources" has gone out the status is already 200, so a failure of the model server can be
  // told only as an "error" event, which ends the stream. The server's own text is passed on when
  // its body has one ("лимит"); otherwise the status makes the message ("ошибкой 500"). Blank
  // lines are skipped, and an answer that stops without a done line still closes with "done". An
  // empty last means the wording is not compared.
  const Case cases[] = {
      {"success", {{"pieces", Json::array({"Ответ", " готов"})}}, "sources delta delta done", R"({"type":"done"})"},
      {"no done line", {{"pieces", Json::array({"Ответ"})}, {"done", false}}, "sources delta done", R"({"type":"done"})"},
      {"lines after done are ignored",
       {{"lines", Json::array({streamed_piece("а"), "", "   ", R"({"done": true})", streamed_piece("б")})}},
       "sources delta done", R"({"type":"done"})"},
      {"500 without JSON", {{"status", 500}, {"body", "oops"}}, "sources error",
       R"({"type":"error","error":"ИИ-сервер ответил ошибкой 500"})"},
      {"402 with the server's text", {{"status", 402}, {"body", R"({"error": "лимит"})"}}, "sources error",
       R"({"type":"error","error":"лимит"})"},
      {"error line after a piece", {{"lines", Json::array({streamed_piece("Нач"), R"({"error": "модель упала"})", streamed_piece("x")})}},
       "sources delta error", R"({"type":"error","error":"модель упала"})"},
      {"a line that is not JSON", {{"lines", Json::array({streamed_piece("Нач"), "<html>"})}}, "sources delta error", ""},
  };
  for (const auto& c : cases) {
    // Each case has a studio and a model server of its own, so the script's single entry is the
    // one used and chats() holds that case alone.
    Asking st(Json{{"chat", Json::array({c.answer})}});
    const HttpAnswer a = post(st.port, "/api/ask_stream", st.body("Как записываются товары?"));
    ASSERT_EQ(a.status, 200) << c.what;
    EXPECT_EQ(a.header("content-type"), "application/x-ndjson; charset=utf-8");
    // No length is announced: the answer goes out while it is still being made.
    EXPECT_EQ(a.header("content-length"), "");
    const auto evs = events(a);
    EXPECT_EQ(types(evs), c.types) << c.what << "\n" << a.body;
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(json::dump(evs[0]), json::dump(OrderedJson{{"type", "sources"},
                                                         {"sources", OrderedJson::array({st.source(SKLAD, "Выбран пользователем")})}}));
    if (!c.last.empty()) {
      EXPECT_EQ(json::dump(evs.back()), c.last) << c.what;
    }
    // The request is checked in the success case alone. Its members match those of /api/ask,
    // except that stream is true.
    if (c.types == "sources delta delta done") {
      EXPECT_EQ(json::dump(evs[1]), R"({"type":"delta","text":"Ответ"})");
      const auto chats = st.chats();
      ASSERT_EQ(chats.size(), 1u);
      EXPECT_EQ(keys(chats[0]), (std::vector<std::string>{"model", "stream", "messages", "options"}));
      EXPECT_EQ(chats[0]["stream"], true);
    }
  }
}

// Reads the stream until its first delta, then drops the connection.
// Posts `body` to /api/ask_stream, reads until the answer holds `until`,
// then resets the connection.
void abort_after(int port, const std::string& body, const std::string& until) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // An HTTP/1.0 client may not be sent chunks, so the events arrive without chunk sizes between
  // them and the raw bytes can be searched for until.
  const std::string req = "POST /api/ask_stream HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  // What has come is kept whole, since until may be split between two reads. The loop also ends
  // when the server closes or the read fails; the check after it tells that case apart.
  while (got.find(until) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(got.find(until), std::string::npos) << got;
  // With linger on and a time of 0, close discards what is unsent and sends RST. An ordinary close
  // would send FIN, which says only that the client has no more to send.
  linger l{1, 0};  // reset, as a closed browser tab does
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

TEST(AskStream, ClientThatGoesAwayStopsTheAnswer) {
  // Sixty pieces with a delay keep the answer going well after the first delta, so the client
  // leaves in the middle of it and not at the end.
  std::vector<std::string> pieces(60, "кусок ");
  Asking st(Json{{"chat", Json::array({Json{{"pieces", pieces}, {"delay", 0.05}}})}});
  abort_after(st.port, st.body("Как записываются товары?"), R"({"type":"delta")");
  ASSERT_TRUE(st.serve->wait_for_output("Генерация остановлена пользователем\n")) << st.serve->out();
  // The studio goes on serving.
  EXPECT_EQ(get(st.port, "/api/status").status, 200);
  // A client that leaves is a normal end: it is told on the standard output, and nothing goes to
  // the error stream.
  EXPECT_EQ(st.serve->err(), "");
}

TEST(AskStream, AModelServerThatSendsNoLineLetsGoWhenTheUserLeaves) {
  // A byte every 0.2 s for a minute: never a wait long enough to end the
  // exchange, never a whole line to write to the client.
  Asking st(Json{{"chat", Json::array({Json{{"trickle", 60}}})}});
  // No delta will come, so "sources" is the last thing the client can wait for. It leaves while
  // the studio is still waiting for the model server's first whole line.
  abort_after(st.port, st.body("Как записываются товары?"), R"({"type":"sources")");
  ASSERT_TRUE(st.serve->wait_for_output("Генерация остановлена пользователем\n")) << st.serve->out();
  // The model server's exchange has ended with it.
  bool closed = false;
  // The fake notes the end of an exchange as a record with the method CLOSED, which may come a
  // little after the studio's message. It is looked for up to 100 times at 100 ms, about ten
  // seconds in all.
  for (int k = 0; k < 100 && !closed; ++k) {
    for (const Json& r : st.fake.requests()) closed = closed || r["method"] == "CLOSED";
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(get(st.port, "/api/status").status, 200);
}

// Agent: the chat answers are scripted one per request; the last repeats.
Json tool_call(const std::string& name, const Json& arguments) {
  return Json{{"function", {{"name", name}, {"arguments", arguments}}}};
}
Json reply_with_calls(const Json& calls) {
  return Json{{"message", {{"role", "assistant"}, {"content", "ищу"}, {"tool_calls", calls}}}};
}

TEST(Agent, AnswerWithoutTools) {
  Asking st(Json{{"chat", Json::array({Json{{"message", {{"role", "assistant"}, {"content", "Сразу ответ"}}}}})}});
  const HttpAnswer a = post(st.port, "/api/ask_stream", st.body("Как записываются товары?", true));
  const auto evs = events(a);
  // The agent sends sources twice: at the start, and again after the answer, since tools may have
  // opened more modules. Here no tool ran, so the second list holds just the chosen module.
  EXPECT_EQ(types(evs), "sources delta sources done") << a.body;
  EXPECT_EQ(json::dump(evs[1]), R"({"type":"delta","text":"Сразу ответ"})");
  EXPECT_EQ(json::dump(evs[2]["sources"]), json::dump(OrderedJson::array({st.source(SKLAD, "Выбран пользователем")})));

  const auto chats = st.chats();
  ASSERT_EQ(chats.size(), 1u);
  const OrderedJson& r = chats[0];
  // An agent step asks for a whole reply, with stream false, even though the page asked for a
  // stream. It differs from a plain question in the tools, the options and the suffix of the
  // system prompt.
  EXPECT_EQ(keys(r), (std::vector<std::string>{"model", "messages", "tools", "stream", "options"}));
  EXPECT_EQ(r["stream"], false);
  EXPECT_EQ(json::dump(r["options"]), R"({"temperature":0.15,"num_predict":1700})");
  EXPECT_EQ(json::dump(r["tools"]), json::dump(studio::agent_tools()));
  EXPECT_EQ(r["messages"][0]["content"], std::string(studio::SYSTEM_PROMPT) + std::string(studio::AGENT_SUFFIX));
  EXPECT_TRUE(r["messages"][1]["content"].get<std::string>().starts_with("ЗАДАЧА:\nКак записываются товары?\n\n"));
}

TEST(Agent, SevenCallsInOneStep) {
  auto add_long_module = [](StudioFixture& f) {
    std::string code;
    std::string line = "// ";
    for (int i = 0; i < 300; ++i) line += "ж";
    // A line is 3 + 300 characters and a break, so 200 lines make 60,800 characters, well past the
    // 22,000 a tool result may have. ж takes two bytes in UTF-8, so a limit counted in bytes would
    // cut elsewhere.
    for (int i = 0; i < 200; ++i) code += line + "\n";
    write(f.src, LONG, code);
    // The old index does not hold the new module; it is removed and built anew so that LONG gets
    // an id.
    fs::remove(f.db.index);
    std::ostringstream out, err;
    indexer::index(f.src, f.db.index, out, err);
  };
  // Ids are known only once the index is built; the script names modules by
  // their paths through read_module's "module_id" placeholder below.
  StudioFixture probe;
  // The script needs ids before its own studio exists. The same steps on a second fixture are
  // expected to give the same ids, and the ASSERT on st.id(ZAKAZ) checks this for one of them.
  add_long_module(probe);
  const auto id_of = [&](const std::string& p) {
    return studio::resolve_path(probe.db, module_path(p))->at("id").get<int64_t>();
  };
  const int64_t zakaz = id_of(ZAKAZ), sklad = id_of(SKLAD), lng = id_of(LONG);
  // Seven calls in one reply, of which five are run: the reading of SKLAD and the search come
  // sixth and seventh and leave neither an event nor a tool message.
  const Json calls = Json::array({
      tool_call("read_module", {{"module_id", zakaz}}),
      tool_call("read_module", json::dump(Json{{"module_id", zakaz}})),  // a text, the same module again
      tool_call("drop_table", Json::object()),
      tool_call("read_module", "это не JSON"),
      tool_call("read_module", {{"module_id", lng}, {"line_count", 500}}),
      tool_call("read_module", {{"module_id", sklad}}),
      tool_call("search_symbols", {{"query", "Товар"}}),
  });
  Asking st(Json{{"chat", Json::array({reply_with_calls(calls), Json{{"message", {{"role", "assistant"}, {"content", "Итог"}}}}})}},
            add_long_module);
  ASSERT_EQ(st.id(ZAKAZ), zakaz);
  const HttpAnswer a = post(st.port, "/api/ask_stream", st.body("Как записываются товары?", true));
  const auto evs = events(a);
  ASSERT_EQ(types(evs), "sources tool tool tool tool tool delta sources done") << a.body;
  const char* names[] = {"read_module", "read_module", "drop_table", "read_module", "read_module"};
  // evs[0] is sources, so call i is event 1 + i. An unknown tool and bad arguments are announced
  // like the others, under step 1.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(json::dump(evs[1 + i]), json::dump(OrderedJson{{"type", "tool"}, {"name", names[i]}, {"step", 1}}));
  EXPECT_EQ(json::dump(evs[6]), R"({"type":"delta","text":"Итог"})");
  // The modules the model read join the sources once each, after the question's own.
  EXPECT_EQ(json::dump(evs[7]["sources"]),
            json::dump(OrderedJson::array({st.source(SKLAD, "Выбран пользователем"),
                                           st.source(ZAKAZ, "Открыто ИИ через инструмент"),
                                           st.source(LONG, "Открыто ИИ через инструмент")})));

  const auto chats = st.chats();
  ASSERT_EQ(chats.size(), 2u);
  const OrderedJson& msgs = chats[1]["messages"];
  // The system and user messages, the model's reply and five tool results: 2 + 1 + 5 = 8. Results
  // keep the order of the calls, so msgs[3 + i] belongs to call i.
  ASSERT_EQ(msgs.size(), 2u + 1 + 5);
  // The model's reply goes back exactly as it came.
  EXPECT_EQ(json::dump(msgs[2]), json::dump(OrderedJson::parse(json::dump(reply_with_calls(calls)["message"]))));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(keys(msgs[3 + i]), (std::vector<std::string>{"role", "tool_name", "content"}));
    EXPECT_EQ(msgs[3 + i]["role"], "tool");
    EXPECT_EQ(msgs[3 + i]["tool_name"], names[i]);
  }
  const auto content = [&](int i) { return msgs[3 + i]["content"].get<std::string>(); };
  const Json first = Json::parse(content(0));
  EXPECT_EQ(first["path"], module_path(ZAKAZ));
  EXPECT_EQ(content(1), content(0));  // the text argument worked the same
  EXPECT_EQ(content(2), R"({"error":"Неизвестный инструмент"})");
  // A text that is not JSON runs the tool without arguments: the required
  // module_id is missing, and the model is told so.
  const Json bad = Json::parse(content(3));
  EXPECT_TRUE(bad.contains("error") && bad["error"].is_string() && !bad["error"].get<std::string>().empty()) << bad;
  // A result longer than 22000 characters reaches the model cut.
  EXPECT_EQ(text::code_points(content(4)), studio::TOOL_RESULT_CHARS);
}

TEST(Agent, StepLimitFromBranding) {
  struct Case {
    std::string branding;
    size_t tool_steps;
  };
  // The limit is held between 1 and 8: 20 becomes 8 and 0 becomes 1. Without branding.json it is
  // 5, and a fraction is cut, not rounded: 2.9 gives 2.
  const Case cases[] = {{R"({"agent_max_steps": 20})", 8}, {R"({"agent_max_steps": 0})", 1}, {"", 5},
                        {R"({"agent_max_steps": 2.9})", 2}};
  for (const auto& c : cases) {
    // Every answer asks for a tool again, the final one too (the last answer repeats).
    Asking st(Json{{"chat", Json::array({reply_with_calls(Json::array({tool_call("search_symbols", {{"query", "Товар"}})}))})}},
              [&](StudioFixture& f) {
                if (!c.branding.empty()) write(f.data, "branding.json", c.branding);
              });
    const HttpAnswer a = post(st.port, "/api/ask_stream", st.body("Как записываются товары?", true));
    const auto evs = events(a);
    std::string expected = "sources";
    for (size_t i = 0; i < c.tool_steps; ++i) expected += " tool";
    // The closing request offers no tools, so the call that the repeated reply still carries is
    // not run, and the stream ends with a delta and the sources.
    expected += " delta sources done";
    EXPECT_EQ(types(evs), expected) << c.branding;
    // evs[0] is sources, so evs[n] is the event of step n: with a limit of 2, evs[2] has step 2.
    EXPECT_EQ(evs[c.tool_steps]["step"], c.tool_steps) << c.branding;
    const auto chats = st.chats();
    ASSERT_EQ(chats.size(), c.tool_steps + 1) << c.branding;
    const OrderedJson& last = chats.back();
    EXPECT_EQ(keys(last), (std::vector<std::string>{"model", "messages", "stream", "options"})) << c.branding;
    EXPECT_EQ(json::dump(last["options"]), R"({"temperature":0.2,"num_predict":2200})");
    EXPECT_EQ(json::dump(last["messages"].back()),
              json::dump(OrderedJson{{"role", "user"}, {"content", std::string(studio::LIMIT_NOTICE)}}));
    // Two opening messages, two for each step (the reply and its one tool result) and the limit
    // notice: 13 for five steps.
    EXPECT_EQ(last["messages"].size(), 2 + 2 * c.tool_steps + 1);
  }
}

TEST(Agent, EmptyFinalAnswerAndFailuresAsTheLastEvent) {
  // After one step the final answer has no content: a delta with empty text.
  Asking st(Json{{"chat", Json::array({reply_with_calls(Json::array({tool_call("search_symbols", {{"query", "Товар"}})})),
                                   Json{{"message", {{"role", "assistant"}, {"content", ""}}}}})}},
            [](StudioFixture& f) { write(f.data, "branding.json", R"({"agent_max_steps": 1})"); });
  const auto evs = events(post(st.port, "/api/ask_stream", st.body("Как записываются товары?", true)));
  EXPECT_EQ(types(evs), "sources tool delta sources done");
  // Unlike /api/ask, which puts "(Пустой ответ Ollama)" in its place, the agent passes the empty
  // text on.
  EXPECT_EQ(json::dump(evs[2]), R"({"type":"delta","text":""})");

  Asking failing(Json{{"chat", Json::array({reply_with_calls(Json::array({tool_call("search_symbols", {{"query", "Товар"}})})),
                                        Json{{"status", 429}, {"body", ""}}})}});
  const auto f = events(post(failing.port, "/api/ask_stream", failing.body("Как записываются товары?", true)));
  // An error closes the stream: neither the second sources event nor done follows it.
  EXPECT_EQ(types(f), "sources tool error");
  EXPECT_EQ(f.back()["error"], "Слишком много запросов или исчерпан лимит. Попробуйте позже.");

  Asking broken(Json{{"chat", Json::array({Json{{"lines", Json::array({"not json"})}}})}});
  const auto b = events(post(broken.port, "/api/ask_stream", broken.body("Как записываются товары?", true)));
  EXPECT_EQ(types(b), "sources error");
}

// JSON nested 100,000 deep from either side: a request body, a streamed
// line of the model server, tool-call arguments of its whole answer. Each is
// refused as bad JSON is, and the studio goes on serving.
TEST(Agent, DeepNestingIsRefusedAsBadJson) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Put together as text: the brackets are balanced and sit inside well-formed arguments, so depth
  // alone is the reason for the refusal. The braces after them close arguments, function and call,
  // then the list, the message and the whole.
  const std::string reply =
      R"({"message": {"role": "assistant", "content": "", "tool_calls": [{"function": {"name": "search_symbols", "arguments": {"query": )" +
      deep + "}}}]}}";
  // Entries are taken in the order of the requests: the agent question gets the whole body, the
  // plain one the streamed line, so the two posts below must keep this order.
  Asking st(Json{{"chat", Json::array({Json{{"status", 200}, {"body", reply}},
                                       Json{{"lines", Json::array({R"({"message": {"content": )" + deep + "}}"})}}})}});
  const auto agent = events(post(st.port, "/api/ask_stream", st.body("Как записываются товары?", true)));
  EXPECT_EQ(types(agent), "sources error");
  EXPECT_EQ(agent.back()["error"], "ИИ-сервер прислал ответ не в формате JSON");

  const auto streamed = events(post(st.port, "/api/ask_stream", st.body("Как записываются товары?")));
  EXPECT_EQ(types(streamed), "sources error");
  EXPECT_TRUE(streamed.back()["error"].get<std::string>().starts_with("ИИ-сервер прислал строку не в формате JSON: "));

  // A request body may not exceed MAX_POST bytes, so it nests less deep.
  const std::string body_nested = std::string(14000, '[') + std::string(14000, ']');
  const HttpAnswer body = post(st.port, "/api/ask_stream", "{\"question\": " + body_nested + "}");
  EXPECT_EQ(body.status, 400);
  // For a request body the JSON library's own message is passed on, while bad JSON from the model
  // server is told in the studio's words.
  EXPECT_TRUE(Json::parse(body.body)["error"].get<std::string>().starts_with("[json.exception.parse_error.101]")) << body.body;
  EXPECT_EQ(get(st.port, "/api/models").status, 200);
}

}  // namespace
}  // namespace korvalis::testing
