// The studio's HTTP input and output: the deadline reader, the answers and
// their framing, the event stream (studio/http_io.h).
#include "studio/http_io.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>

#include <cstdio>
#include <limits>

#include "base/errors.h"
#include "base/platform.h"
#include "base/text.h"

namespace korvalis::studio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json::Json;
using json::OrderedJson;

namespace {

constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

std::string date_value() { return platform::format_time(platform::utc_now(), "%a, %d %b %Y %H:%M:%S GMT"); }

template <class Message>
void common_headers(Message& m) {
  m.set(http::field::server, SERVER_NAME);
  m.set(http::field::date, date_value());
  m.set(http::field::cache_control, "no-store");
  m.set("X-Content-Type-Options", "nosniff");
  m.set("X-Frame-Options", "DENY");
  m.set("Referrer-Policy", "no-referrer");
}

// Writes all of `bytes` (one buffer or a sequence of them, handed to the
// kernel together), each write within `stall` of the one before: a client
// that takes nothing for that long gets ec = timed_out, the rest is not sent
// and the socket is left to be closed with a reset. The wait runs on the
// socket's own io_context, which nothing else runs (one per connection).
// Returns the bytes written.
//   a client that reads      ->  every byte, ec clear
//   a client that never reads ->  the kernel's buffers fill, then timed_out
template <class Buffers>
size_t write_within(tcp::socket& socket, const Buffers& bytes, std::chrono::seconds stall, beast::error_code& ec) {
  auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
  beast::buffers_suffix<Buffers> rest(bytes);
  size_t left = beast::buffer_bytes(bytes), written = 0;
  ec = {};
  while (left > 0 && !ec) {
    bool done = false;
    size_t n = 0;
    socket.async_write_some(rest, [&](const beast::error_code& e, size_t sent) {
      done = true;
      ec = e;
      n = sent;
    });
    io.restart();
    io.run_for(stall);
    if (!done) {
      beast::error_code ignored;
      socket.cancel(ignored);
      io.restart();
      io.run();  // the cancelled write's handler
      // Closing resets the connection: what the kernel still holds for
      // this client is dropped, not trickled out to it.
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      ec = asio::error::timed_out;
      break;
    }
    rest.consume(n);
    left -= n;
    written += n;
  }
  return written;
}

// Writes what the serializer `sr` gives, Beast's framing, each piece
// within `stall` (write_within); with `head_only`, the head alone.
template <class Serializer>
void write_message(tcp::socket& socket, Serializer& sr, std::chrono::seconds stall, beast::error_code& ec,
                   bool head_only = false) {
  sr.split(head_only);
  while (!ec && !sr.is_done() && !(head_only && sr.is_header_done())) {
    size_t written = 0;
    sr.next(ec, [&](beast::error_code& next_ec, const auto& buffers) {
      written = write_within(socket, buffers, stall, next_ec);
    });
    if (!ec) sr.consume(written);
  }
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 &&
               hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return text::replace_invalid_utf8(out);
}

void log_request(const std::string& client, const std::string& request_line, unsigned status) {
  console_line(client + " \"" + request_line + "\" " + std::to_string(status) + " -");
}

// Beast refuses a head with a bad Content-Length itself; the refusal tells
// the client what the value was, from the bytes received.
//   Content-Length: abc  ->  400 "Не целое число: \"abc\""
Response bad_length_refusal(Connection& c) {
  const std::string head = c.raw.substr(0, c.raw.find("\r\n\r\n"));
  std::string value;
  const std::string lower = text::to_lower(head);
  if (size_t at = lower.find("\ncontent-length:"); at != std::string::npos) {
    size_t from = at + 16, end = head.find_first_of("\r\n", from);
    value = std::string(text::strip(head.substr(from, end - from)));
  }
  c.request_line = head.substr(0, head.find_first_of("\r\n"));
  std::string message = "Некорректный размер запроса";
  try {
    to_integer(value);
  } catch (const UserError& e) {
    message = e.what();
  }
  return error_answer(http::status::bad_request, message);
}

// "GET /api/module?id=7 HTTP/1.1", as the log shows the request.
std::string request_line_of(const Request& req) {
  return std::string(req.method_string()) + " " + std::string(req.target()) + " HTTP/" +
         std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
}

// The body of a POST whose head was admitted, under the size rules.
// The body of a POST whose head has been read, or what of it is left.
Read read_post_body(Connection& c) {
  beast::error_code ec;
  http::read(c.reader, c.buffer, c.parser, ec);
  if (ec == asio::error::would_block) return {false, std::nullopt, true};
  if (ec) return {};  // the client did not send its body in time or went away
  return {true, {}};
}

}  // namespace

std::map<std::string, std::string> query_params(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string value = percent_decode(pair.substr(eq + 1));
    if (value.empty()) continue;
    out.emplace(percent_decode(pair.substr(0, eq)), std::move(value));
  }
  return out;
}

bool post_size_allowed(const std::optional<uint64_t>& length) {
  return length && *length > 0 && *length <= static_cast<uint64_t>(MAX_POST);
}

Json post_body(std::string_view body) {
  Json value = json::parse_limited(body);
  if (!value.is_object()) throw UserError("Некорректные данные");
  return value;
}

Response answer(http::status status, std::string body, const char* type) {
  Response r{status, 10};
  common_headers(r);
  r.set(http::field::content_type, type);
  r.body() = std::move(body);
  r.prepare_payload();
  return r;
}

Response json_answer(http::status status, const OrderedJson& body) {
  return answer(status, json::dump(body), JSON_TYPE);
}

Response json_text_answer(std::string body) { return answer(http::status::ok, std::move(body), JSON_TYPE); }

Response error_answer(http::status status, const std::string& message) {
  return json_answer(status, OrderedJson{{"error", text::replace_invalid_utf8(message)}});
}

void console_line(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string client_address(tcp::socket& socket) {
  beast::error_code ec;
  if (auto ep = socket.remote_endpoint(ec); !ec) return ep.address().to_string();
  return "-";
}

bool readable_before(tcp::socket& socket, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 &&
         platform::wait_readable(static_cast<std::intptr_t>(socket.native_handle()), static_cast<int>(left.count()));
}

bool client_left(tcp::socket& socket) {
  if (!platform::wait_readable(static_cast<std::intptr_t>(socket.native_handle()), 0)) return false;
  // Something to read: the end of the connection, or bytes past the
  // request, which leave it open.
  char byte;
  beast::error_code ec;
  const size_t n = socket.receive(boost::asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  return ec || n == 0;
}

Connection::Connection(tcp::socket& s, std::chrono::seconds limit)
    : socket(s), reader{s, std::chrono::steady_clock::now() + limit, raw}, stall(limit) {
  parser.header_limit(16 * 1024);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // the size rule comes after the head
}

void log_answer(const Connection& c, unsigned status) { log_request(c.client, c.request_line, status); }

void send(Connection& c, Response&& r) {
  const unsigned status = static_cast<unsigned>(r.result_int());
  {
    Response answer = std::move(r);
    http::response_serializer<http::string_body> sr{answer};
    beast::error_code ec;
    // A HEAD's answer is the head alone, Content-Length that of the body.
    write_message(c.socket, sr, c.stall, ec, c.parser.get().method() == http::verb::head);
  }
  log_answer(c, status);
}

Read read_request(Connection& c, const Admit& admit) {
  if (c.head_read) return read_post_body(c);
  beast::error_code ec;
  http::read_header(c.reader, c.buffer, c.parser, ec);
  if (ec == asio::error::would_block) return {false, std::nullopt, true};
  if (ec == http::error::bad_content_length) return {false, bad_length_refusal(c)};
  if (ec) {
    if (ec == asio::error::timed_out || ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset)
      return {};
    return {false, error_answer(http::status::bad_request, "Некорректный запрос")};
  }
  c.head_read = true;
  const Request& req = c.parser.get();
  c.request_line = request_line_of(req);
  std::chrono::milliseconds wait{0};
  if (auto refusal = admit(req, wait)) return {false, std::move(refusal), false, wait};
  if (req.method() != http::verb::post) return {true, {}};
  const auto length = c.parser.content_length();
  if (!post_size_allowed(length ? std::optional<uint64_t>(*length) : std::nullopt))
    return {false, error_answer(http::status::bad_request, "Некорректный размер запроса")};
  c.parser.body_limit(MAX_POST);
  return read_post_body(c);
}

void EventStream::open() {
  http::response<http::empty_body> head{http::status::ok, 10};
  common_headers(head);
  head.set(http::field::content_type, "application/x-ndjson; charset=utf-8");
  head.set("X-Accel-Buffering", "no");
  http::response_serializer<http::empty_body> sr{head};
  beast::error_code ec;
  write_message(socket_, sr, stall_, ec);
  opened_ = true;
  if (ec) {
    broken_ = true;
    throw ClientGone(ec.message());
  }
}

void EventStream::send(const OrderedJson& event) {
  if (broken_) throw ClientGone("connection closed");
  if (!opened_) open();
  const std::string line = json::dump(event) + "\n";
  beast::error_code ec;
  write_within(socket_, asio::buffer(line), stall_, ec);
  if (ec) {
    broken_ = true;
    throw ClientGone(ec.message());
  }
}

}  // namespace korvalis::studio
