#pragma once
// The HTTP client (libcurl): one request, one answer, a new connection each
// time. HTTPS and proxies from the environment work as libcurl does.
//
// The wait limit applies to connecting and to every single wait for data,
// not to the whole exchange: a long answer that keeps arriving is fine.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalis::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{std::chrono::seconds(360)};
};

struct Response {
  int status = 0;
  std::string body;
};

// An address as it may be shown: "http://user:secret@host/" -> "http://***@host/".
std::string shown_url(const std::string& url);

// The whole answer, whatever its status. Throws NetworkError.
Response fetch(const Request& request);

// The answer's body line by line ("\n" ends a line; the last line may lack
// it), while `on_line` returns true. An error status throws HttpStatusError
// with the whole body; a broken exchange throws NetworkError.
void stream_lines(const Request& request, const std::function<bool(std::string_view)>& on_line);

}  // namespace korvalis::http
