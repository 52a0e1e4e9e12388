#pragma once
// The studio's HTTP interface: the page at "/" and the JSON interface under
// "/api/", over Boost.Beast.
//
//   one connection = one request = one answer (HTTP/1.0), then close
//   every connection on a detached thread of its own, at most
//   MAX_CONNECTIONS at once (the next waits in the listen queue)
//   searches scan module texts at most one per core at once, the others
//   wait for their turn
//   head and body must arrive within the settings' request_seconds
//   (REQUEST_SECONDS unless set), else the connection is closed without an
//   answer
//
// Answers carry Server "Korvalis/2.3", Date and the security headers;
// refusals are {"error": message} with 400/404, the access check's 401 is
// plain text.

#include <boost/asio/ip/tcp.hpp>

#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <cstdint>

#include "base/errors.h"
#include "base/json.h"
#include "studio/settings.h"

namespace korvalis::studio {

inline constexpr const char* REALM = "Quillmere";
inline constexpr int MAX_CONNECTIONS = 256;


// Strict base64 (alphabet A-Z a-z 0-9 + /, "=" padding to a multiple of
// four, nothing else); nothing when the text is not such.
std::optional<std::string> decode_base64(std::string_view s);

// The access check on an Authorization header value (nothing when absent).
// An empty password lets everything pass.
bool authorized(const std::optional<std::string_view>& header, const std::string& password);

// Query parameters of a request target: percent-decoded as UTF-8, "+" as a
// blank; the first value of a repeated name counts; empty values are left
// out.
std::map<std::string, std::string> query_params(std::string_view target);

// The rules for a POST body before any handler sees it. The declared size
// must be 1..MAX_POST bytes: false otherwise ("Некорректный размер запроса").
bool post_size_allowed(const std::optional<uint64_t>& length);
// The body as a JSON object; throws UserError "Некорректные данные" for any
// other JSON value and Json::exception for text that is not JSON.
json::Json post_body(std::string_view body);

// How a failure meant for the user is answered when no answer has begun:
//
//   kind                                   status   message
//   NotFound                               404      e.what()
//   UserError, DbError, Json::exception    400      e.what()
//   HttpStatusError, NetworkError          400      ai_error(e)
//
//   UserError "Некорректный раздел"   ->  400 {"error": "Некорректный раздел"}
//   NetworkError "connection refused" ->  400 {"error": "ИИ-сервер недоступен: connection refused"}
//
// Nothing for any other exception, ClientGone among them: it is not meant
// for the user and goes on up.
struct ErrorStatus {
  unsigned status;
  std::string message;
};
std::optional<ErrorStatus> status_of(const std::exception& e);

// An NDJSON stream on an open connection: the 200 head once, then one JSON
// object per line, each written out at once. A failed write throws
// ClientGone and the stream sends nothing more.
class EventStream {
 public:
  explicit EventStream(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
  void open();
  void send(const json::OrderedJson& event);

 private:
  boost::asio::ip::tcp::socket& socket_;
  bool opened_ = false;
  bool broken_ = false;
};


// Checks the databases and the host, listens, prints the start-up lines on
// `out` and serves until SIGINT or SIGTERM; then closes the listener and
// returns. Throws UserError for the start-up refusals.
void run_server(const StudioSettings& settings, std::ostream& out);

}  // namespace korvalis::studio
