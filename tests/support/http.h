#pragma once
// A raw HTTP client for the studio's tests: sends the bytes given, reads
// until the server closes, and splits the answer.

#include <map>
#include <string>
#include <string_view>

namespace korvalis::testing {

struct HttpAnswer {
  int status = 0;           // 0 when the server closed without an answer
  std::string status_line;  // "HTTP/1.0 200 OK"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Sends `raw` to 127.0.0.1:port and reads the whole answer.
HttpAnswer send_raw(int port, const std::string& raw);

HttpAnswer get(int port, const std::string& target, const std::string& extra_headers = {});
HttpAnswer post(int port, const std::string& path, const std::string& body,
                const std::string& extra_headers = {});

// Percent-encodes every byte outside the unreserved ASCII set, for a query's value.
std::string url_encode(std::string_view s);

// A loopback port that was free a moment ago.
int free_port();

// A connection that is opened and then left silent.
struct SilentClient {
  int fd = -1;
  explicit SilentClient(int port);
  ~SilentClient();
  // Waits up to `seconds` for the server to close the connection; true when
  // it closed without sending anything.
  bool closed_without_answer(int seconds);
};

}  // namespace korvalis::testing
