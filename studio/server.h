#pragma once
// The studio's HTTP interface: the page at "/" and the JSON interface under
// "/api/", over Boost.Beast.
//
//   one connection = one request = one answer (HTTP/1.0), then close
//   every connection on a detached thread of its own, at most
//   MAX_CONNECTIONS at once (the next waits in the listen queue)
//   searches scan module texts at most one per core at once, the others
//   wait for their turn; the parts of their scans share one pool of
//   TEXT_SCAN_THREADS threads
//   /api/status counts, the search's names and the kept connections belong
//   to a generation of each database file (explore/databases.h), replaced
//   when a rebuild swaps the file; memory freed under a load goes back to
//   the system once no connection is left
//   head and body must arrive within the settings' request_seconds
//   (REQUEST_SECONDS unless set), else the connection is closed without an
//   answer; an answer that makes no progress for as long is cut off, the
//   connection reset
//   past five wrong sign-ins, an address waits before each further 401
//   (SignInFailures)
//
//   a request with Sec-Fetch-Site: cross-site (a page of another site sent
//   it), or a POST whose Origin is not the studio, is refused with 400
//
// Answers carry Server "Korvalis/2.3", Date and the security headers;
// refusals are {"error": message} with 400/404, the access check's 401 is
// plain text.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <map>
#include <mutex>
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
// The most threads that scan module texts for all searches together (one
// core is left to the rest).
inline constexpr unsigned TEXT_SCAN_THREADS = 6;
// How often an idle server looks whether a load has passed, to give the
// memory it freed back to the system.
inline constexpr std::chrono::milliseconds IDLE_CHECK{1000};


// Strict base64 (alphabet A-Z a-z 0-9 + /, "=" padding to a multiple of
// four, nothing else); nothing when the text is not such.
std::optional<std::string> decode_base64(std::string_view s);

// The access check on an Authorization header value (nothing when absent).
// An empty password lets everything pass.
bool authorized(const std::optional<std::string_view>& header, const std::string& password);

// Failed sign-ins per client address, for the wait before their 401. A
// failure is a request whose Authorization names wrong credentials (one
// without Authorization is a browser's first try and not counted). The
// first FREE_FAILURES failures of an address wait nothing; each further one
// waits twice the one before, from `base`, at most MAX_DELAY. A sign-in
// that passes clears its address and never waits, nor does any other
// address. At most ADDRESSES addresses are kept: a new one drops the one
// seen longest ago. Shared by all connections; each waits on its own
// thread.
//   base 1 s: failures 1..5 -> 0; 6 -> 1 s; 7 -> 2 s; 8 -> 4 s; ... 11 on -> 30 s
struct SignInFailures {
  static constexpr int FREE_FAILURES = 5;
  static constexpr std::chrono::milliseconds MAX_DELAY{30000};
  static constexpr size_t ADDRESSES = 1024;

  explicit SignInFailures(std::chrono::milliseconds base = std::chrono::milliseconds(1000)) : base_(base) {}
  // Counts a failure of `address`; how long its 401 is to wait.
  std::chrono::milliseconds failed(const std::string& address);
  // A sign-in of `address` passed.
  void passed(const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    uint64_t seen = 0;  // the tick of the last failure
  };
  std::chrono::milliseconds base_;
  std::mutex mutex_;
  uint64_t tick_ = 0;
  std::map<std::string, Entry> entries_;
};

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
// object per line, each written out at once. A failed write, or one that
// makes no progress for `stall`, throws ClientGone and the stream sends
// nothing more. The socket's io_context is run by the writes themselves and
// by nothing else meanwhile.
class EventStream {
 public:
  explicit EventStream(boost::asio::ip::tcp::socket& socket,
                       std::chrono::seconds stall = std::chrono::seconds(REQUEST_SECONDS))
      : socket_(socket), stall_(stall) {}
  void open();
  void send(const json::OrderedJson& event);

 private:
  boost::asio::ip::tcp::socket& socket_;
  std::chrono::seconds stall_;
  bool opened_ = false;
  bool broken_ = false;
};


// Checks the databases and the host, listens, prints the start-up lines on
// `out` and serves until SIGINT or SIGTERM; then closes the listener and
// returns. Throws UserError for the start-up refusals.
void run_server(const StudioSettings& settings, std::ostream& out);

}  // namespace korvalis::studio
