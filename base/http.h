#pragma once
// The HTTP client (libcurl): one request, one answer, a new connection each
// time. HTTPS and proxies from the environment work as libcurl does.
//
// The wait limit applies to connecting and to every single wait for data,
// not to the whole exchange: a long answer that keeps arriving is fine.
//
// What an answer may hold is capped: the whole body (an error answer's too)
// at Request::max_body, one line of a streamed body at Request::max_line.
// Passing a cap ends the exchange at once with AnswerTooLarge, so memory
// stays near the cap whatever the server sends.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalis::http {

inline constexpr size_t MAX_BODY = size_t{64} << 20;  // 64 MiB
inline constexpr size_t MAX_LINE = size_t{4} << 20;   // 4 MiB

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{std::chrono::seconds(360)};
  size_t max_body = MAX_BODY;
  size_t max_line = MAX_LINE;  // stream_lines only
};

struct Response {
  int status = 0;
  std::string body;
};

// An address as it may be shown: "http://user:secret@host/" -> "http://***@host/".
std::string shown_url(const std::string& url);

// The whole answer, whatever its status. Throws NetworkError (AnswerTooLarge
// past max_body).
Response fetch(const Request& request);

// The answer's body line by line ("\n" ends a line; the last line may lack
// it), while `on_line` returns true. An error status throws HttpStatusError
// with the whole body; a broken exchange throws NetworkError, a line longer
// than max_line or a body longer than max_body AnswerTooLarge.
void stream_lines(const Request& request, const std::function<bool(std::string_view)>& on_line);

// While an EndWhen lives on a thread, every exchange the thread makes ends
// as soon as `gone` answers true, with ClientGone: the studio's request
// thread ends its exchange with the model server once the user's
// connection has gone, however slowly the server sends. `gone` is asked
// from libcurl's progress callback, at most every LOOK_EVERY, on the
// calling thread. They nest: the innermost counts.
class EndWhen {
 public:
  static constexpr std::chrono::milliseconds LOOK_EVERY{200};
  explicit EndWhen(std::function<bool()> gone);
  ~EndWhen();
  EndWhen(const EndWhen&) = delete;
  EndWhen& operator=(const EndWhen&) = delete;

 private:
  std::function<bool()> gone_;
  const std::function<bool()>* outer_;
};

}  // namespace korvalis::http
