#pragma once
// The studio's HTTP input and output on one connection's blocking socket:
// one request, one answer (HTTP/1.0), then close.
//
//   read_request   the head within the deadline, the caller's check on it
//                  (admit), then the body of a POST under the size rules
//   answer         status, Server "Korvalis/2.3", Date, the security
//                  headers, a type and a body; error_answer is
//                  {"error": message}
//   send           the answer written, each piece within the stall limit
//                  (an answer that makes no progress for as long is cut off,
//                  the connection reset), then the request logged
//   EventStream    an NDJSON answer: the 200 head, then one event per line,
//                  each written out at once
//
// Every answered request is one console line, the status last but one:
//   GET /api/module?id=7 HTTP/1.1  ->  127.0.0.1 "GET /api/module?id=7 HTTP/1.1" 200 -

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "studio/settings.h"

namespace korvalis::studio {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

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

// An answer with the common headers, `body` as it is, of content `type`.
Response answer(boost::beast::http::status status, std::string body, const char* type);
// The same with a JSON body ("application/json; charset=utf-8").
Response json_answer(boost::beast::http::status status, const json::OrderedJson& body);
// The same with a body that is JSON text already.
Response json_text_answer(std::string body);
// {"error": message}, invalid UTF-8 of the message replaced.
Response error_answer(boost::beast::http::status status, const std::string& message);

// One line on the console, written out at once.
void console_line(const std::string& text);

// The peer's address as the log shows it, "-" when it is gone.
std::string client_address(boost::asio::ip::tcp::socket& socket);

// Waits until `socket` has data, no later than `deadline`; false when the
// time is up first.
bool readable_before(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::time_point deadline);

// Whether the client of `socket` has closed or reset its connection (a
// request read whole, nothing more is expected of it): what ends the
// model server's exchange of a request whose user has left.
bool client_left(boost::asio::ip::tcp::socket& socket);

// A whole-request deadline over a blocking socket: every read first waits
// for data no longer than what is left of the time.
struct DeadlineReader {
  static constexpr size_t RAW_KEPT = 64 * 1024;

  // How long a read waits for more of a request before it gives up its
  // thread: then it ends with would_block, and the connection is parked
  // (studio/waiting_room.h) until more arrives.
  static constexpr std::chrono::milliseconds PARK_AFTER{10};

  boost::asio::ip::tcp::socket& socket;
  std::chrono::steady_clock::time_point deadline;
  std::string& raw;  // the bytes received so far, for refusals of the head

  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  executor_type get_executor() { return socket.get_executor(); }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
    if (!readable_before(socket, std::min(deadline, std::chrono::steady_clock::now() + PARK_AFTER))) {
      ec = std::chrono::steady_clock::now() >= deadline ? boost::asio::error::timed_out : boost::asio::error::would_block;
      return 0;
    }
    const size_t n = socket.read_some(buffers, ec);
    keep(buffers, raw.size() < RAW_KEPT ? n : 0);
    return n;
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::beast::system_error(ec);
    return n;
  }

 private:
  // The first `rest` bytes of what a read put into `buffers`, onto `raw`.
  template <class Buffers>
  void keep(const Buffers& buffers, size_t rest) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); rest > 0 && it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      const boost::asio::const_buffer b(*it);
      const size_t take = std::min(rest, b.size());
      raw.append(static_cast<const char*>(b.data()), take);
      rest -= take;
    }
  }
};

// A connection while its request is read and answered: the peer and the
// request line for the log, and the parser over the deadline reader.
struct Connection {
  boost::asio::ip::tcp::socket& socket;
  std::string client = client_address(socket);
  std::string request_line = "-";  // known once the head is parsed
  std::string raw;                 // what the reader received, for refusals of the head
  DeadlineReader reader;
  boost::beast::flat_buffer buffer;
  boost::beast::http::request_parser<boost::beast::http::string_body> parser;
  std::chrono::seconds stall;  // the most a write may wait for the client
  bool head_read = false;      // and admitted: what is left to read is the body

  Connection(boost::asio::ip::tcp::socket& s, std::chrono::seconds limit);
  Connection(const Connection&) = delete;  // the reader refers to `raw`
  Connection& operator=(const Connection&) = delete;
};

// The request's console line with `status`.
void log_answer(const Connection& c, unsigned status);

// Writes the answer, the head then the body (the head alone to a HEAD),
// each piece within the request limit of progress; then frees the body,
// which may be large, before the request is logged.
void send(Connection& c, Response&& r);

// Where a read leaves the request: go on (`ok`), or end it with `refusal`
// (sent once `wait` has passed), or wait for more of it without a thread
// (`parked`: read_request is called again when more has come), or, with
// none of them, close without a word (the deadline passed, the client went
// away).
struct Read {
  bool ok = false;
  std::optional<Response> refusal;
  bool parked = false;
  std::chrono::milliseconds wait{0};
};

// What looks at a request's head before its body is read: a refusal, or
// nothing to let it through; it may set how long the refusal waits.
using Admit = std::function<std::optional<Response>(const Request&, std::chrono::milliseconds& wait)>;

// Reads the head; `admit` sees it first and may refuse it, and only then is
// the body of a POST read: its declared size must be 1..MAX_POST bytes.
// What has not arrived yet is waited for DeadlineReader::PARK_AFTER, then
// the read is parked; a call after that goes on where the last stopped.
//   Content-Length: abc          ->  refusal 400 "Не целое число: \"abc\""
//   Content-Length: 30001        ->  refusal 400 "Некорректный размер запроса"
//   a head past 16 KB            ->  refusal 400 "Некорректный запрос"
//   half a head, then a pause    ->  parked
//   nothing within the deadline  ->  closed without a word
Read read_request(Connection& c, const Admit& admit);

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

}  // namespace korvalis::studio
