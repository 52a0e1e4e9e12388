#pragma once
// The client of the language-model server (the Ollama API form: a local
// Ollama or a gateway in front of it that wants a client key).
//
//   GET  {ai_url}/api/tags   -> {"models": [{"name": "qwen2.5-coder:7b", ...}]}
//   POST {ai_url}/api/chat   -> one JSON object, or NDJSON when "stream" is true:
//        {"message": {"role": "assistant", "content": "piece"}, "done": false}
//        ...
//        {"done": true, "done_reason": "stop", ...}
//
// Every call opens its own connection; nothing is kept between calls. The
// library sits below the studio and the installation check: it knows the
// server's address and key (AiServer), never the studio's settings.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "base/http.h"
#include "base/json.h"

namespace korvalis::llm {

// The two settings the client uses; `url` has its trailing "/" removed.
struct AiServer {
  std::string url;
  std::string key;  // empty: no Authorization header at all
};
AiServer ai_server(std::string url, std::string key);

inline constexpr std::chrono::seconds MODEL_LIST_TIMEOUT{8};
inline constexpr std::chrono::seconds CHAT_TIMEOUT{360};
// The model list is small; a larger answer is refused (AnswerTooLarge).
inline constexpr size_t MODEL_LIST_MAX = size_t{8} << 20;  // 8 MiB

std::vector<std::pair<std::string, std::string>> ai_headers(const AiServer& server);

// Names of the server's models, in its order; entries without a name are
// skipped. Failures go to the caller.
std::vector<std::string> ollama_models(const AiServer& server);

// POST of the payload to /api/chat; the caller sends it.
http::Request ollama_request(const AiServer& server, const json::OrderedJson& payload,
                             std::chrono::milliseconds timeout = CHAT_TIMEOUT);

// Sends the payload with "stream" true and returns the whole answer; each
// non-empty piece goes to `on_delta` as it arrives. An "error" line ends the
// call with its text as UserError.
std::string chat_stream(const AiServer& server, const json::OrderedJson& payload,
                        const std::function<void(const std::string&)>& on_delta,
                        std::chrono::milliseconds timeout = CHAT_TIMEOUT);

// One parsed line of a streamed answer.
struct StreamLine {
  std::string error;  // non-empty: the server reports a failure
  std::string piece;  // the text of message.content, possibly empty
  bool done = false;
};
// Nothing for a blank line; throws UserError for a line that is not a JSON object.
std::optional<StreamLine> parse_stream_line(std::string_view line);

// The one Russian sentence the user sees for any failure.
std::string ai_error(const std::exception& e);
std::string ai_error(const std::exception_ptr& e);

}  // namespace korvalis::llm
