/*
 * Runs the model client against FakeOllama, a local server that plays back answers scripted as
 * JSON and records the requests it got. The tests reach it through ai_server with the fake's
 * address, then ask for the model list with ollama_models or stream a chat with chat_stream.
 * Failures come out as exceptions, and ai_error turns them into the sentence compared here.
 * Scripted chat answers are used up one per request, so a test that shares one fake among several
 * cases must send its requests in the order of its table.
 */
#include "llm/client.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/support/fake_ollama.h"

namespace korvalis::llm {
namespace {

using testing::FakeOllama;
using json::Json;
using json::OrderedJson;

// Holds no "stream" member, so that tests can see the client add one. OrderedJson keeps the
// members in the order written here, and the checks on key order and member count rest on that.
OrderedJson question_payload() {
  OrderedJson p;
  p["model"] = "qwen2.5-coder:7b";
  p["messages"] = OrderedJson::array({{{"role", "user"}, {"content", "Где Справочники.Контрагенты?"}}});
  p["options"] = {{"temperature", 0.15}, {"num_predict", 2600}};
  return p;
}

// Gives the failure's sentence, or "no failure" if the stream ended well. The pieces are gathered
// outside the try so that those received before a throw survive it; `delivered` is written on
// failure only and stays as it was after a success.
std::string stream_error(FakeOllama& fake, std::string* delivered = nullptr) {
  std::string got;
  try {
    chat_stream(ai_server(fake.url(), ""), question_payload(), [&](const std::string& p) { got += p; });
  } catch (const std::exception& e) {
    if (delivered) *delivered = got;
    return ai_error(e);
  }
  return "no failure";
}

TEST(LlmClient, HeadersAndAddresses) {
  FakeOllama fake(Json({{"models", {"qwen2.5-coder:7b", "llama3:8b"}}}));
  EXPECT_EQ(ai_headers(ai_server("http://x", "")),
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
  // The three slashes after the address must not reach the request: the path recorded below is
  // plain "/api/tags".
  EXPECT_EQ(ollama_models(ai_server(fake.url() + "///", "key-1")),
            (std::vector<std::string>{"qwen2.5-coder:7b", "llama3:8b"}));
  // Sent only for its headers: with an empty key there must be no Authorization header at all, not
  // an empty one.
  ollama_models(ai_server(fake.url(), ""));
  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["path"], "/api/tags");
  EXPECT_EQ(reqs[0]["headers"]["Authorization"], "Bearer key-1");
  EXPECT_FALSE(reqs[1]["headers"].contains("Authorization"));
}

TEST(LlmClient, ModelListKeepsOnlyNamedEntries) {
  // An empty name and an entry with "model" but no "name" are both dropped, which leaves "a".
  FakeOllama fake(Json({{"tags", {{"status", 200}, {"body", R"({"models": [{"name": ""}, {"model": "x"}, {"name": "a"}]})"}}}}));
  EXPECT_EQ(ollama_models(ai_server(fake.url(), "")), (std::vector<std::string>{"a"}));
  // An answer without a "models" member is an empty list, not a failure.
  FakeOllama empty(Json({{"tags", {{"status", 200}, {"body", "{}"}}}}));
  EXPECT_TRUE(ollama_models(ai_server(empty.url(), "")).empty());
}

// The caps on what the model server may send: the model list (8 MiB), one
// streamed line (4 MiB), a whole answer (64 MiB). Blanks before the JSON make
// answers of the size wanted.
TEST(LlmClient, AnswersPastTheirCapsAreRefused) {
  const std::string tags = R"({"models": [{"name": "a"}]})";
  // 7 MiB of blanks plus the short body stays under the 8 MiB cap; the 9 MiB below goes over it.
  FakeOllama small(Json({{"tags", {{"status", 200}, {"pad", 7 << 20}, {"body", tags}}}}));
  EXPECT_EQ(ollama_models(ai_server(small.url(), "")), (std::vector<std::string>{"a"}));
  FakeOllama large(Json({{"tags", {{"status", 200}, {"pad", 9 << 20}, {"body", tags}}}}));
  try {
    ollama_models(ai_server(large.url(), ""));
    ADD_FAILURE() << "accepted";
  } catch (const AnswerTooLarge& e) {
    EXPECT_EQ(ai_error(e), "Ответ ИИ-сервера слишком велик (больше 8 МБ)");
  }

  // "done" is false, so no line ends the stream before a cap can be reached.
  const std::string piece = json::dump(Json{{"message", {{"content", "x"}}}, {"done", false}});
  struct Case {
    Json answer;
    const char* error;
  };
  // The first case breaks the line cap with 5 MiB of blanks. In the others each line is about
  // 4,000,000 bytes, under the 4 MiB (4,194,304) of a line, so only the total counts: 17 lines
  // make 68,000,000, over 64 MiB (67,108,864), and 15 make 60,000,000, under it.
  const Case cases[] = {
      {Json{{"lines", {piece, std::string(5 << 20, ' ') + piece}}}, "Строка ответа ИИ-сервера слишком длинная (больше 4 МБ)"},
      {Json{{"lines", std::vector<std::string>(17, piece)}, {"pad", 4000000}}, "Ответ ИИ-сервера слишком велик (больше 64 МБ)"},
      {Json{{"lines", std::vector<std::string>(15, piece)}, {"pad", 4000000}}, "no failure"},
  };
  for (const auto& c : cases) {
    FakeOllama fake(Json({{"chat", {c.answer}}}));
    std::string delivered;
    EXPECT_EQ(stream_error(fake, &delivered), c.error);
    // The accepted case is left out because stream_error fills `delivered` only when the stream
    // fails.
    if (std::string(c.error) != "no failure") {
      EXPECT_FALSE(delivered.empty());  // what came before the cap was delivered
    }
  }
}

TEST(LlmClient, StreamDeliversPiecesInOrderAndSendsTheBodyAsWritten) {
  FakeOllama fake(Json({{"chat", {{{"pieces", {"Справочник ", "найден", ""}}}}}}));
  std::vector<std::string> pieces;
  const std::string answer = chat_stream(ai_server(fake.url(), ""), question_payload(),
                                         [&](const std::string& p) { pieces.push_back(p); });
  EXPECT_EQ(answer, "Справочник найден");
  // The empty third piece is not passed to the callback.
  EXPECT_EQ(pieces, (std::vector<std::string>{"Справочник ", "найден"}));
  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/api/chat");
  // Members in order, "stream" added at the end.
  std::vector<std::string> keys;
  // ollama_request leaves the payload's three members alone; "stream" shows up only in the request
  // that chat_stream sent, which makes four.
  const std::string body = ollama_request(ai_server(fake.url(), ""), question_payload()).body;
  const OrderedJson sent = OrderedJson::parse(body);
  for (auto& [k, v] : sent.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "options"}));
  EXPECT_NE(body.find("Справочники.Контрагенты"), std::string::npos);  // not \u-escaped
  EXPECT_EQ(reqs[0]["body"]["stream"], true);
  EXPECT_EQ(reqs[0]["body"].size(), 4u);

  // A "stream" member that is there keeps its place.
  OrderedJson p = question_payload();
  // Assigning to a key that an OrderedJson already has changes its value in place, so "options" is
  // still at index 2 of the copy.
  p["stream"] = false;
  p["options"]["x"] = 1;
  OrderedJson copy = p;
  copy["stream"] = true;
  EXPECT_EQ(std::string(copy.begin().key()), "model");
  EXPECT_EQ(std::next(copy.begin(), 2).key(), "options");
}

TEST(LlmClient, StreamLineRules) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string answer;  // or the failure's message
  };
  // A stream that just ends counts as complete, while an "error" line fails the call even after a
  // piece was delivered.
  const Case cases[] = {
      {"no done line", {R"({"message": {"content": "раз"}})", R"({"message": {"content": "два"}})"}, "раздва"},
      {"lines after done are ignored",
       {R"({"message": {"content": "а"}, "done": true})", R"({"message": {"content": "б"}})"}, "а"},
      {"blank lines are skipped", {"   ", R"({"message": {"content": "а"}})", "", R"({"done": true})"}, "а"},
      {"error after a piece", {R"({"message": {"content": "а"}})", R"({"error": "модель упала"})"}, "модель упала"},
      {"a line that is not JSON", {"<html>"}, "ИИ-сервер прислал строку не в формате JSON: <html>"},
  };
  Json answers = Json::array();
  for (const auto& c : cases) answers.push_back({{"lines", c.lines}});
  FakeOllama fake(Json({{"chat", answers}}));
  for (const auto& c : cases) {
    std::string got;
    // Holds either the answer or the failure's sentence, so one comparison serves both kinds of
    // case.
    std::string result;
    try {
      result = chat_stream(ai_server(fake.url(), ""), question_payload(), [&](const std::string& p) { got += p; });
    } catch (const std::exception& e) {
      result = ai_error(e);
    }
    EXPECT_EQ(result, c.answer) << c.what;
  }
}

TEST(LlmClient, FailuresBecomeOneRussianSentence) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // A non-empty "error" text in the body wins over the built-in sentence for the status, as the
  // two 402 cases show. An empty one, an empty object or a body of HTML falls back to the
  // sentence.
  const Case cases[] = {
      {401, "", "Ключ Korvalis не принят. Проверьте ai_key в settings.json."},
      {402, "", "Лимит запросов к ИИ исчерпан. Пополните тариф."},
      {402, R"({"error": "Тариф «Старт» исчерпан"})", "Тариф «Старт» исчерпан"},
      {403, "{}", "Доступ к ИИ-серверу запрещён для этого ключа."},
      {429, R"({"error": ""})", "Слишком много запросов или исчерпан лимит. Попробуйте позже."},
      {500, "<h1>Internal</h1>", "ИИ-сервер ответил ошибкой 500"},
      {404, R"({"error": "model 'x' not found"})", "model 'x' not found"},
  };
  Json answers = Json::array();
  for (const auto& c : cases) answers.push_back({{"status", c.status}, {"body", c.body}});
  FakeOllama fake(Json({{"chat", answers}}));  // one answer per request, in order
  for (const auto& c : cases) {
    std::string delivered;
    EXPECT_EQ(stream_error(fake, &delivered), c.message) << c.status << " " << c.body;
    // The body of a failed request must never reach the callback as a piece of the answer.
    EXPECT_EQ(delivered, "");
  }
  // Nobody listening.
  int closed_port;
  {
    // The fake lives only to the end of this block; its port number outlives it as an address
    // where nothing answers.
    FakeOllama gone(Json::object());
    closed_port = gone.port();
  }
  try {
    ollama_models(ai_server("http://127.0.0.1:" + std::to_string(closed_port), ""));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_TRUE(ai_error(e).starts_with("ИИ-сервер недоступен: ")) << ai_error(e);
  }
  // A server that accepts and then says nothing within the wait limit.
  FakeOllama silent(Json({{"chat", {{{"hang", 10}}}}}));
  try {
    // The one-second limit runs out while the fake is still hanging. Silence is reported with the
    // same opening words as a refused connection.
    chat_stream(ai_server(silent.url(), ""), question_payload(), [](const std::string&) {},
                std::chrono::seconds(1));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_TRUE(ai_error(e).starts_with("ИИ-сервер недоступен: ")) << ai_error(e);
  }
  // The text of a UserError passes through unchanged, without a prefix about the server.
  EXPECT_EQ(ai_error(UserError("Введите запрос для ИИ")), "Введите запрос для ИИ");
}

}  // namespace
}  // namespace korvalis::llm
