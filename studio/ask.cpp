/*
 * Turns a question into one chat request for the model server and gives the reply back whole or as
 * events. prepare_ask refuses bad input before it gathers any context, and its result feeds both
 * ways of answering: ask sends the request through chat_reply, stream_answer reads the reply line
 * by line. The `stream` flag written into the request has to suit the way it is sent, false for
 * chat_reply and true for stream_answer. Nothing is kept between calls, so the settings are passed
 * in each time.
 */
#include "studio/ask.h"

#include <algorithm>

#include "base/errors.h"
#include "base/http.h"
#include "base/text.h"
#include "llm/client.h"
#include "studio/context.h"

namespace korvalis::studio {

using json::Json;
using json::OrderedJson;

namespace {

constexpr size_t QUESTION_CHARS = 5000;
constexpr size_t MODEL_CHARS = 120;
constexpr size_t LABEL_CHARS = 80;

// Model names as the server writes them: "qwen2.5-coder:7b", "library/llama3@sha256+x".
bool valid_model_name(std::string_view name) {
  // Checked before the length and the character loop, so both work on well-formed text only.
  if (!text::is_valid_utf8(name)) return false;
  const size_t n = text::code_points(name);
  if (n == 0 || n > MODEL_CHARS) return false;
  for (size_t i = 0; i < name.size();) {
    // next_code_point moves i past the character it returns, which is why the loop header has no
    // step. "llama3:8b" passes; "my model" is refused at the space.
    const text::CodePoint c = text::next_code_point(name, i);
    if (text::is_word_char(c)) continue;
    if (c == '.' || c == '/' || c == ':' || c == '@' || c == '+' || c == '-') continue;
    return false;
  }
  return true;
}

const char* const NOTHING_FOUND =
    "Не найден релевантный код. Уточните объект 1С либо откройте и отметьте модуль.";

}  // namespace

llm::AiServer model_server(const StudioSettings& settings) { return llm::ai_server(settings.ai_url, settings.ai_key); }

// A text counts by its length, not by its meaning: {"auto": "false"} holds a non-empty string and
// so leaves the search on.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<int64_t>() != 0;
  if (v.is_number_unsigned()) return v.get<uint64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

std::string text_form(const Json& v) {
  if (v.is_null()) return {};
  return v.is_string() ? v.get<std::string>() : json::dump(v);
}

std::string text_form(const OrderedJson& v) {
  if (v.is_null()) return {};
  return v.is_string() ? v.get<std::string>() : json::dump(v);
}

// Only an absent key keeps its default. A key that is present with null is taken as given, so
// {"auto": null} turns the search off although the default is true. "question", "model" and "ids"
// stay raw JSON here and are converted where they are used.
AskInput ask_input(const Json& body) {
  AskInput in;
  if (auto it = body.find("question"); it != body.end()) in.question = *it;
  if (auto it = body.find("model"); it != body.end()) in.model = *it;
  if (auto it = body.find("ids"); it != body.end()) in.ids = *it;
  if (auto it = body.find("auto"); it != body.end()) in.auto_search = truthy(*it);
  if (auto it = body.find("agent"); it != body.end()) in.agent = truthy(*it);
  return in;
}

PreparedAsk prepare_ask(const StudioSettings& settings, const AskInput& in, bool stream) {
  // Stripping comes before the cut, so leading blanks do not use up the 5000 characters, and a
  // question of blanks alone ends up empty and is refused below.
  const std::string question =
      text::cut(text::strip(text::replace_invalid_utf8(text_form(in.question))), QUESTION_CHARS);
  if (question.empty()) throw UserError("Введите запрос для ИИ");
  const std::string model = text_form(in.model);
  if (!valid_model_name(model)) throw UserError("Некорректная модель");
  // The server is asked for its models only after the local checks, so an empty question or a
  // malformed name costs no request. The comparison is exact: "llama3" does not match a listed
  // "llama3:latest".
  const auto names = llm::ollama_models(model_server(settings));
  if (std::find(names.begin(), names.end(), model) == names.end())
    throw UserError("Выбранная модель не найдена в Ollama");

  Context context = build_context(settings, question, in.ids, in.auto_search);
  std::vector<int64_t> source_ids;
  for (const auto& s : context.sources) source_ids.push_back(s.at("id").get<int64_t>());
  const std::string meta = metadata_context(settings, question, source_ids);
  // Either kind of context is enough. With metadata alone the request still goes out, and the list
  // of sources is then empty.
  if (context.blocks.empty() && meta.empty()) throw UserError(NOTHING_FOUND);

  std::vector<std::string> blocks;
  // The metadata goes in front of the code excerpts and has no entry of its own in `sources`.
  if (!meta.empty()) blocks.push_back("МЕТАДАННЫЕ (реквизиты и типы из XML конфигурации):\n" + meta);
  blocks.insert(blocks.end(), context.blocks.begin(), context.blocks.end());
  std::string user = "ЗАДАЧА:\n" + question + "\n\nНАЙДЕННЫЙ КОНТЕКСТ:\n";
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) user += "\n\n----\n\n";
    user += blocks[i];
  }

  PreparedAsk out;
  out.request["model"] = model;
  out.request["stream"] = stream;
  out.request["messages"] = OrderedJson::array({
      OrderedJson{{"role", "system"}, {"content", std::string(SYSTEM_PROMPT)}},
      OrderedJson{{"role", "user"}, {"content", user}},
  });
  out.request["options"] = OrderedJson{{"temperature", 0.2}, {"num_predict", 2200}};
  out.sources = std::move(context.sources);
  return out;
}

OrderedJson chat_reply(const StudioSettings& settings, const OrderedJson& payload) {
  const http::Response r = http::fetch(llm::ollama_request(model_server(settings), payload));
  // The status is tested before the body is parsed, so the text of an error reply reaches the
  // exception as received, whether or not it is JSON.
  if (r.status >= 400) throw HttpStatusError(r.status, r.body);
  OrderedJson body;
  try {
    body = json::parse_limited<OrderedJson>(r.body);
  } catch (const OrderedJson::exception&) {
    throw UserError("ИИ-сервер прислал ответ не в формате JSON");
  }
  // Valid JSON such as [1] gets this far without a parse error; the lookup of "message" needs an
  // object.
  if (!body.is_object()) throw UserError("ИИ-сервер прислал ответ не в формате JSON");
  auto message = body.find("message");
  if (message == body.end() || !message->is_object()) return OrderedJson::object();
  return *message;
}

OrderedJson ask(const StudioSettings& settings, const AskInput& in) {
  PreparedAsk prepared = prepare_ask(settings, in, false);
  const OrderedJson message = chat_reply(settings, prepared.request);
  auto content = message.find("content");
  // The placeholder covers a missing or null "content", including the {} that chat_reply returns
  // without a "message". An empty string is passed on as an empty answer.
  std::string answer = content == message.end() || content->is_null() ? "(Пустой ответ Ollama)"
                                                                      : text_form(*content);
  return OrderedJson{{"answer", answer}, {"sources", prepared.sources}};
}

void stream_answer(const StudioSettings& settings, const PreparedAsk& prepared, const Emit& emit) {
  bool failed = false;
  // The callback returns true to go on reading and false to stop. It sets `failed` by reference,
  // so that no "done" follows an "error" event.
  http::stream_lines(llm::ollama_request(model_server(settings), prepared.request),
                     [&](std::string_view raw) {
                       auto line = llm::parse_stream_line(raw);
                       if (!line) return true;
                       if (!line->error.empty()) {
                         emit(OrderedJson{{"type", "error"}, {"error", line->error}});
                         failed = true;
                         return false;
                       }
                       // The piece is sent before `done` is looked at, so text carried by the
                       // closing line is not lost.
                       if (!line->piece.empty()) emit(OrderedJson{{"type", "delta"}, {"text", line->piece}});
                       return !line->done;
                     });
  if (!failed) emit(OrderedJson{{"type", "done"}});
}

OrderedJson public_models(const StudioSettings& settings) {
  const Json b = branding(settings);
  Json aliases = Json::object();
  if (auto it = b.find("models"); it != b.end() && it->is_object()) aliases = *it;
  const auto names = llm::ollama_models(model_server(settings));
  OrderedJson out = OrderedJson::array();
  for (size_t i = 0; i < names.size(); ++i) {
    std::string label;
    if (auto a = aliases.find(names[i]); a != aliases.end()) label = text::replace_invalid_utf8(text_form(*a));
    // The number is the model's place in the server's list, aliased models included: when only the
    // first of two has an alias, the second is still "ИИ-движок 2". An alias that is null or empty
    // also ends up here.
    if (label.empty()) label = "ИИ-движок " + std::to_string(i + 1);
    out.push_back(OrderedJson{{"id", names[i]}, {"label", text::cut(label, LABEL_CHARS)}});
  }
  return out;
}

}  // namespace korvalis::studio
