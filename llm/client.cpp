/*
 * Talks to a language-model server over HTTP and turns whatever goes wrong into one sentence for
 * the user. ai_server prepares the address that the request code extends with its API paths, and
 * ai_headers supplies the same headers to both kinds of request. For a chat, chat_stream builds
 * the request with ollama_request, passes each received line through parse_stream_line, and both
 * forwards and collects the text. Failures leave these functions as exceptions, and ai_error maps
 * them to text at the end.
 */
#include "llm/client.h"

#include <optional>

#include "base/errors.h"
#include "base/text.h"

namespace korvalis::llm {

namespace {

// A JSON value as text: strings as they are, anything else written out.
std::string as_text(const json::Json& v) { return v.is_string() ? v.get<std::string>() : json::dump(v); }

// Decides whether an "error" value reports a failure: null, "", false, [] and {} do not, while a
// number does, even 0.
bool non_empty(const json::Json& v) {
  if (v.is_null()) return false;
  if (v.is_string()) return !v.get<std::string>().empty();
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

}  // namespace

// Strips all trailing slashes, so "host//" becomes "host" and adding "/api/tags" gives a single
// slash between them.
AiServer ai_server(std::string url, std::string key) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return {std::move(url), std::move(key)};
}

std::vector<std::pair<std::string, std::string>> ai_headers(const AiServer& server) {
  std::vector<std::pair<std::string, std::string>> h{{"Content-Type", "application/json"}};
  if (!server.key.empty()) h.emplace_back("Authorization", "Bearer " + server.key);
  return h;
}

std::vector<std::string> ollama_models(const AiServer& server) {
  http::Request r;
  r.url = server.url + "/api/tags";
  r.headers = ai_headers(server);
  r.timeout = MODEL_LIST_TIMEOUT;
  r.max_body = MODEL_LIST_MAX;
  const http::Response answer = http::fetch(r);
  // The status is checked before parsing, so an error page that is not JSON still arrives as
  // HttpStatusError, with its body kept for ai_error.
  if (answer.status >= 400) throw HttpStatusError(answer.status, answer.body);
  json::Json body;
  try {
    body = json::parse_limited(answer.body);
  } catch (const json::Json::exception&) {
    throw UserError("ИИ-сервер прислал список моделей не в формате JSON");
  }
  std::vector<std::string> names;
  // Valid JSON of another shape counts as an empty list; text that cannot be parsed throws above.
  if (!body.is_object()) return names;
  auto models = body.find("models");
  if (models == body.end() || !models->is_array()) return names;
  for (const auto& m : *models) {
    if (!m.is_object()) continue;
    auto name = m.find("name");
    if (name != m.end() && name->is_string() && !name->get<std::string>().empty())
      names.push_back(name->get<std::string>());
  }
  return names;
}

http::Request ollama_request(const AiServer& server, const json::OrderedJson& payload,
                             std::chrono::milliseconds timeout) {
  http::Request r;
  r.method = "POST";
  r.url = server.url + "/api/chat";
  r.headers = ai_headers(server);
  r.body = json::dump(payload);
  r.timeout = timeout;
  return r;
}

std::optional<StreamLine> parse_stream_line(std::string_view raw) {
  const std::string_view line = text::strip(raw);
  if (line.empty()) return std::nullopt;
  json::Json obj;
  try {
    obj = json::parse_limited(line);
  } catch (const json::Json::exception&) {
    throw UserError("ИИ-сервер прислал строку не в формате JSON: " + text::cut(line, 200));
  }
  if (!obj.is_object()) throw UserError("ИИ-сервер прислал строку не в формате JSON: " + text::cut(line, 200));
  StreamLine out;
  if (auto e = obj.find("error"); e != obj.end() && non_empty(*e)) out.error = as_text(*e);
  if (auto m = obj.find("message"); m != obj.end() && m->is_object()) {
    if (auto c = m->find("content"); c != m->end() && c->is_string()) out.piece = c->get<std::string>();
  }
  if (auto d = obj.find("done"); d != obj.end() && d->is_boolean()) out.done = d->get<bool>();
  return out;
}

std::string chat_stream(const AiServer& server, const json::OrderedJson& payload,
                        const std::function<void(const std::string&)>& on_delta,
                        std::chrono::milliseconds timeout) {
  json::OrderedJson streamed = payload;
  // Set on a copy, because the payload belongs to the caller; it replaces any "stream" value given
  // there.
  streamed["stream"] = true;
  std::string answer;
  http::stream_lines(ollama_request(server, streamed, timeout), [&](std::string_view raw) {
    auto line = parse_stream_line(raw);
    // True asks for the next line, so blank lines do not end the answer.
    if (!line) return true;
    // Pieces already passed to on_delta stay with the caller, but the collected answer is lost
    // with the exception.
    if (!line->error.empty()) throw UserError(line->error);
    if (!line->piece.empty()) {
      answer += line->piece;
      on_delta(line->piece);
    }
    // Tested after the piece is added, so text carried by the final line is kept.
    return !line->done;
  });
  return answer;
}

std::string ai_error(const std::exception& e) {
  if (const auto* large = dynamic_cast<const AnswerTooLarge*>(&e)) {
    // Whole mebibytes, rounded down: a limit of 8388608 bytes is shown as 8.
    const std::string cap = "(больше " + std::to_string(large->limit / (1024 * 1024)) + " МБ)";
    return large->part == AnswerTooLarge::Part::line ? "Строка ответа ИИ-сервера слишком длинная " + cap
                                                     : "Ответ ИИ-сервера слишком велик " + cap;
  }
  if (const auto* status = dynamic_cast<const HttpStatusError*>(&e)) {
    try {
      // The server's own message wins over the fixed texts below. Invalid bytes are replaced first
      // so that they do not spoil the parsing, and any failure here falls through to the status
      // code.
      const json::Json body = json::parse_limited(text::replace_invalid_utf8(status->body));
      if (body.is_object()) {
        if (auto err = body.find("error"); err != body.end() && non_empty(*err)) return as_text(*err);
      }
    } catch (...) {
    }
    switch (status->status) {
      case 401: return "Ключ Korvalis не принят. Проверьте ai_key в settings.json.";
      case 402: return "Лимит запросов к ИИ исчерпан. Пополните тариф.";
      case 403: return "Доступ к ИИ-серверу запрещён для этого ключа.";
      case 429: return "Слишком много запросов или исчерпан лимит. Попробуйте позже.";
      default: return "ИИ-сервер ответил ошибкой " + std::to_string(status->status);
    }
  }
  if (dynamic_cast<const NetworkError*>(&e)) return std::string("ИИ-сервер недоступен: ") + e.what();
  return e.what();
}

// Rethrows to recover the concrete type that the other overload tests with dynamic_cast. The
// pointer must not be null, since std::rethrow_exception requires an exception.
std::string ai_error(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ai_error(ex);
  } catch (...) {
    return "Неизвестная ошибка";
  }
}

}  // namespace korvalis::llm
