#include "studio/server.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cassert>
#include <chrono>
#include <functional>
#include <limits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <variant>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/http.h"
#include "base/in_order.h"
#include "base/pool.h"
#include "base/thread_cache.h"
#include "base/platform.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "explore/databases.h"
#include "explore/navigation.h"
#include "extension/bsl_ls.h"
#include "llm/client.h"
#include "metadata/card.h"
#include "studio/ask.h"
#include "studio/drafts.h"
#include "studio/extension_job.h"
#include "studio/queries.h"
#include "web/page.h"

namespace korvalis::studio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json::Json;
using json::OrderedJson;

namespace {

constexpr const char* PAGE_POLICY =
    "default-src 'self' 'unsafe-inline'; connect-src 'self'; object-src 'none'";
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";
constexpr const char* NOT_FOUND = "Адрес не найден";

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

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

using Response = http::response<http::string_body>;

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

Response error_answer(http::status status, const std::string& message) {
  return json_answer(status, OrderedJson{{"error", text::replace_invalid_utf8(message)}});
}

constexpr size_t RAW_KEPT = 64 * 1024;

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

// A whole-request deadline over a blocking socket: every read first waits
// for data no longer than what is left of the time.
struct DeadlineReader {
  tcp::socket& socket;
  std::chrono::steady_clock::time_point deadline;
  std::string& raw;  // the bytes received so far, for refusals of the head

  using executor_type = tcp::socket::executor_type;
  executor_type get_executor() { return socket.get_executor(); }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !platform::wait_readable(static_cast<std::intptr_t>(socket.native_handle()),
                                                      static_cast<int>(left.count()))) {
      ec = asio::error::timed_out;
      return 0;
    }
    const size_t n = socket.read_some(buffers, ec);
    size_t rest = raw.size() < RAW_KEPT ? n : 0;
    for (auto it = asio::buffer_sequence_begin(buffers); rest > 0 && it != asio::buffer_sequence_end(buffers); ++it) {
      const asio::const_buffer b(*it);
      const size_t take = std::min(rest, b.size());
      raw.append(static_cast<const char*>(b.data()), take);
      rest -= take;
    }
    return n;
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
};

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

// A JSON value as text for the draft's members: null is empty.
std::string member_text(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : json::dump(*it);
}

// Without a password only the loopback names are taken as the Host of a
// request, so that a web page whose name an attacker points at 127.0.0.1
// (DNS rebinding) cannot read the studio through the visitor's browser.
bool host_allowed(const http::request<http::string_body>& req, const StudioSettings& settings) {
  if (!settings.password.empty()) return true;
  auto it = req.find(http::field::host);
  if (it == req.end()) return true;
  std::string host = text::to_lower(std::string_view(it->value().data(), it->value().size()));
  if (host.starts_with("[")) {
    host = host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    host = host.substr(0, host.find(':'));
  }
  return is_loopback_host(host) || host == text::to_lower(settings.host);
}

// A browser names the page that sends a POST in Origin; a page of another
// site may not post to the studio (drafts are written from these posts).
bool origin_allowed(const http::request<http::string_body>& req) {
  auto origin = req.find(http::field::origin);
  if (origin == req.end()) return true;
  auto host = req.find(http::field::host);
  if (host == req.end()) return false;
  const std::string_view o(origin->value().data(), origin->value().size());
  const std::string_view h(host->value().data(), host->value().size());
  return o == "http://" + std::string(h);
}

// A browser names in Sec-Fetch-Site how the page that sends a request
// stands to the studio; a page of another site may not ask it anything,
// GETs included (a search it starts and times tells it about the code).
//   Sec-Fetch-Site: cross-site                          ->  refused
//   Sec-Fetch-Site: same-origin / same-site / none, none  ->  let through
bool fetch_site_allowed(const http::request<http::string_body>& req) {
  auto site = req.find("Sec-Fetch-Site");
  if (site == req.end()) return true;
  return text::to_lower(std::string_view(site->value().data(), site->value().size())) != "cross-site";
}

void console_line(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void log_request(const std::string& client, const std::string& request_line, unsigned status) {
  console_line(client + " \"" + request_line + "\" " + std::to_string(status) + " -");
}

// One connection serves one request in three steps, as Beast's own examples
// split a session:
//
//   read_request     the head within the deadline, the checks on it (admit),
//                    then the body of a POST under the size rules
//   handle_request   the route of the method and path answers, or runs a
//                    stream that writes the answer itself
//   send             the answer written and the request logged
//
//   GET /api/module?id=7 HTTP/1.1   ->  route (GET, "/api/module"), params {id: 7}
//   POST /api/draft HTTP/1.1        ->  route (POST, "/api/draft"), body {...}

std::string client_address(tcp::socket& socket) {
  beast::error_code ec;
  if (auto ep = socket.remote_endpoint(ec); !ec) return ep.address().to_string();
  return "-";
}

// A connection while its request is read and answered: the peer and the
// request line for the log, and the parser over the deadline reader.
struct Connection {
  tcp::socket& socket;
  std::string client = client_address(socket);
  std::string request_line = "-";  // known once the head is parsed
  std::string raw;                 // what the reader received, for refusals of the head
  DeadlineReader reader;
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  std::chrono::seconds stall;  // the most a write may wait for the client

  Connection(tcp::socket& s, std::chrono::seconds limit)
      : socket(s), reader{s, std::chrono::steady_clock::now() + limit, raw}, stall(limit) {
    parser.header_limit(16 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // the size rule comes after the head
  }
  Connection(const Connection&) = delete;  // the reader refers to `raw`
  Connection& operator=(const Connection&) = delete;
};

void log_answer(const Connection& c, unsigned status) { log_request(c.client, c.request_line, status); }

// Writes what the serializer `sr` gives, Beast's framing, each piece
// within `stall` (write_within).
template <class Serializer>
void write_message(tcp::socket& socket, Serializer& sr, std::chrono::seconds stall, beast::error_code& ec) {
  while (!ec && !sr.is_done()) {
    size_t written = 0;
    sr.next(ec, [&](beast::error_code& next_ec, const auto& buffers) {
      written = write_within(socket, buffers, stall, next_ec);
    });
    if (!ec) sr.consume(written);
  }
}

// Writes the answer, the head then the body, each piece within the request
// limit of progress; then frees the body, which may be large, before the
// request is logged.
void send(Connection& c, Response&& r) {
  const unsigned status = static_cast<unsigned>(r.result_int());
  {
    Response answer = std::move(r);
    http::response_serializer<http::string_body> sr{answer};
    beast::error_code ec;
    write_message(c.socket, sr, c.stall, ec);
  }
  log_answer(c, status);
}

using Request = http::request<http::string_body>;

// Where a read leaves the request: go on (`ok`), or end it with `refusal`,
// or, with neither, close without a word (the deadline passed, the client
// went away).
struct Read {
  bool ok = false;
  std::optional<Response> refusal;
};

// Reads the head; `admit` sees it first and may refuse it, and only then is
// the body of a POST read: its declared size must be 1..MAX_POST bytes.
//   Content-Length: abc          ->  refusal 400 "Не целое число: \"abc\""
//   Content-Length: 30001        ->  refusal 400 "Некорректный размер запроса"
//   a head past 16 KB            ->  refusal 400 "Некорректный запрос"
//   nothing within the deadline  ->  closed without a word
Read read_request(Connection& c, const std::function<std::optional<Response>(const Request&)>& admit) {
  beast::error_code ec;
  http::read_header(c.reader, c.buffer, c.parser, ec);
  if (ec == http::error::bad_content_length) {
    // Beast refuses the head itself; tell the client what the value was.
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
    return {false, error_answer(http::status::bad_request, message)};
  }
  if (ec) {
    if (ec == asio::error::timed_out || ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset)
      return {};
    return {false, error_answer(http::status::bad_request, "Некорректный запрос")};
  }

  const Request& req = c.parser.get();
  c.request_line = std::string(req.method_string()) + " " + std::string(req.target()) + " HTTP/" +
                   std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
  if (auto refusal = admit(req)) return {false, std::move(refusal)};
  if (req.method() != http::verb::post) return {true, {}};

  const auto length = c.parser.content_length();
  if (!post_size_allowed(length ? std::optional<uint64_t>(*length) : std::nullopt))
    return {false, error_answer(http::status::bad_request, "Некорректный размер запроса")};
  c.parser.body_limit(MAX_POST);
  http::read(c.reader, c.buffer, c.parser, ec);
  if (ec) return {};  // the client did not send its body in time or went away
  return {true, {}};
}

// The searches that scan module texts at once: one per core; more wait
// for a turn, so that a crowd of searches does not ask for threads past
// what the machine can run.
using SearchSlots = std::counting_semaphore<>;

std::ptrdiff_t search_slot_count() { return std::max<std::ptrdiff_t>(1, std::thread::hardware_concurrency()); }

// A turn of the search slots, given back on every path.
struct SearchTurn {
  SearchSlots& slots;
  explicit SearchTurn(SearchSlots& s) : slots(s) { slots.acquire(); }
  ~SearchTurn() { slots.release(); }
  SearchTurn(const SearchTurn&) = delete;
  SearchTurn& operator=(const SearchTurn&) = delete;
};

// The io_contexts of ended connections, kept for the next ones: a socket
// lives on a context that no other connection uses while it does, and a new
// context costs three descriptors made and closed, more than the cheapest
// answers. At most MAX_CONNECTIONS are kept; none after an idle trim.
class ContextPool {
 public:
  std::shared_ptr<asio::io_context> take() {
    {
      std::lock_guard lock(mu_);
      if (!kept_.empty()) {
        auto context = std::move(kept_.back());
        kept_.pop_back();
        return context;
      }
    }
    return std::make_shared<asio::io_context>();
  }
  // `context` has nothing left on it: its socket is closed and gone, and
  // every write on it ran its handler (write_within waits for the handler
  // of a cancelled one too).
  void give(std::shared_ptr<asio::io_context> context) {
    std::lock_guard lock(mu_);
    if (kept_.size() < static_cast<size_t>(MAX_CONNECTIONS)) kept_.push_back(std::move(context));
  }
  void clear() {
    std::vector<std::shared_ptr<asio::io_context>> gone;
    std::lock_guard lock(mu_);
    gone.swap(kept_);
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<asio::io_context>> kept_;
};

// What all connections share: the settings and the counts of load. Made by
// run_server and held by every connection's thread, which is detached and
// may outlive it.
struct Shared {
  explicit Shared(const StudioSettings& s) : settings(s) {}
  const StudioSettings settings;
  std::atomic<int> connections{0};  // connection threads running
  std::atomic<uint64_t> served{0};  // connections ended
  SearchSlots searches{search_slot_count()};
  // The threads of every text scan of every search.
  parallel::Pool scans{parallel::default_workers(TEXT_SCAN_THREADS)};
  // The generations of the three files, each with its kept connections,
  // counts and search names.
  explore::DatabaseFiles databases{{settings.index_db(), settings.deps_db(), settings.meta_db()}};
  SignInFailures sign_ins;
  ContextPool contexts;
};

// What every route works with: the settings, the databases they name and
// the server's shared state.
struct Handler {
  const StudioSettings& settings;
  Shared& shared;
  // The generations this request reads, taken at first use.
  Databases databases = shared.databases.request(&shared.scans);
};

// A request as its route sees it: the query's parameters of a GET, the body
// object of a POST.
struct Input {
  std::map<std::string, std::string> params;
  Json body;

  std::string param(const char* name, const char* fallback = "") const {
    auto it = params.find(name);
    return it == params.end() ? std::string(fallback) : it->second;
  }
};

// Runs `events` on an event stream of the connection. A client that goes
// away ends it with `gone_line` on the console and no further word; any
// other failure is its last event {"type": "error", "error": ...}.
void run_stream(Connection& c, const char* gone_line, const std::function<void(EventStream&)>& events) {
  EventStream stream(c.socket, c.stall);
  try {
    events(stream);
  } catch (const ClientGone&) {
    console_line(gone_line);
  } catch (const std::exception& e) {
    try {
      stream.send(OrderedJson{{"type", "error"}, {"error", text::replace_invalid_utf8(ai_error(e))}});
    } catch (const std::exception&) {
      // The client has gone as well.
    }
  }
}

// POST /api/ask_stream. The question is prepared before the stream opens,
// so its refusals are ordinary JSON answers (thrown to the caller). The head
// goes out with the first event.
void ask_stream(const Handler& h, const Input& in, Connection& c) {
  const AskInput question = ask_input(in.body);
  const PreparedAsk prepared = prepare_ask(h.settings, question, true);
  run_stream(c, "Генерация остановлена пользователем", [&](EventStream& stream) {
    log_answer(c, 200);
    run_ask_stream(h.settings, question, prepared, [&](const OrderedJson& event) { stream.send(event); });
  });
}

// POST /api/extension_stream: the job is checked before anything is
// answered, so a refusal is a plain JSON answer (thrown to the caller); the
// head goes out at once, and every outcome after it is an event.
void extension_stream_answer(const Handler& h, const Input& in, Connection& c) {
  const ExtensionJob job = prepare_extension(h.settings, in.body);
  run_stream(c, "Доработка остановлена пользователем", [&](EventStream& stream) {
    stream.open();
    log_answer(c, 200);
    extension_stream(h.settings, job, [&](const OrderedJson& event) { stream.send(event); });
  });
}

Response json_ok(const OrderedJson& body) { return json_answer(http::status::ok, body); }

Response icon_answer() { return answer(http::status::ok, std::string(web::FAVICON_SVG), "image/svg+xml"); }

// A route answers at once, or runs a stream on the connection and answers
// through it.
using Answering = Response (*)(const Handler&, const Input&);
using Streaming = void (*)(const Handler&, const Input&, Connection&);

struct Route {
  http::verb method;
  std::string_view path;  // the whole path, the query left aside
  std::variant<Answering, Streaming> run;
};

constexpr http::verb GET = http::verb::get;
constexpr http::verb POST = http::verb::post;

// Every address of the studio. Any other pair of method and path, a path
// with the other method among them, is 404 "Адрес не найден".
const Route ROUTES[] = {
    {GET, "/",
     [](const Handler&, const Input&) {
       Response r = answer(http::status::ok, std::string(web::INDEX_HTML), "text/html; charset=utf-8");
       r.set("Content-Security-Policy", PAGE_POLICY);
       return r;
     }},
    // The tab's icon; a browser asks /favicon.ico by itself, so both names
    // answer the same picture.
    {GET, "/favicon.svg", [](const Handler&, const Input&) { return icon_answer(); }},
    {GET, "/favicon.ico", [](const Handler&, const Input&) { return icon_answer(); }},
    {GET, "/api/status", [](const Handler& h, const Input&) { return json_ok(stats(h.databases)); }},
    {GET, "/api/categories", [](const Handler& h, const Input&) { return json_ok(categories(h.databases)); }},
    {GET, "/api/tree",
     [](const Handler& h, const Input& in) {
       return json_ok(tree_objects(h.databases, in.param("category"), in.param("q"), in.param("offset", "0"), TREE_PAGE));
     }},
    {GET, "/api/configuration",
     [](const Handler& h, const Input&) { return json_ok(configuration_categories(h.databases)); }},
    {GET, "/api/configuration_tree",
     [](const Handler& h, const Input& in) {
       return json_ok(configuration_objects(h.databases, in.param("category"), in.param("q"), in.param("offset", "0"),
                                            TREE_PAGE));
     }},
    {GET, "/api/subsystems", [](const Handler& h, const Input&) { return json_ok(subsystems(h.databases)); }},
    {GET, "/api/object",
     [](const Handler& h, const Input& in) {
       return json_ok(object_modules(h.databases, in.param("category"), in.param("name")));
     }},
    {GET, "/api/modules", [](const Handler& h, const Input&) { return json_ok(module_list(h.databases)); }},
    {GET, "/api/search",
     [](const Handler& h, const Input& in) {
       const SearchTurn turn(h.shared.searches);
       return json_ok(search_page(h.databases, in.param("q"), in.param("offset", "0"), in.param("word"),
                                  in.param("case")));
     }},
    {GET, "/api/search_lines",
     [](const Handler& h, const Input& in) {
       auto m = module_lines(h.databases, in.param("id"), in.param("q"), in.param("word"), in.param("case"));
       return m ? json_ok(*m) : error_answer(http::status::not_found, "Модуль не найден");
     }},
    {GET, "/api/module",
     [](const Handler& h, const Input& in) {
       auto m = module(h.databases, in.param("id"));
       return m ? json_ok(*m) : error_answer(http::status::not_found, "Модуль не найден");
     }},
    {GET, "/api/module_text",
     [](const Handler& h, const Input& in) {
       auto m = module_text(h.databases, in.param("id"), in.param("from", "0"), MODULE_TEXT_PIECE);
       return m ? json_ok(*m) : error_answer(http::status::not_found, "Модуль не найден");
     }},
    {GET, "/api/resolve",
     [](const Handler& h, const Input& in) {
       auto m = resolve_path(h.databases, in.param("path"));
       return m ? json_ok(*m) : error_answer(http::status::not_found, "Модуль не найден в индексе");
     }},
    {GET, "/api/deps",
     [](const Handler& h, const Input& in) {
       return json_ok(dependencies_page(h.databases, in.param("q"), in.param("offset", "0")));
     }},
    {GET, "/api/deps_total",
     [](const Handler& h, const Input& in) { return json_ok(dependency_totals(h.databases, in.param("q"))); }},
    {GET, "/api/mentions", [](const Handler& h, const Input& in) { return json_ok(mentions(h.databases, in.param("path"))); }},
    {GET, "/api/definition",
     [](const Handler& h, const Input& in) {
       return json_ok(explore::definition(h.databases, to_integer(in.param("module_id")), to_integer(in.param("line")),
                                          to_integer(in.param("col"))));
     }},
    {GET, "/api/usages",
     [](const Handler& h, const Input& in) {
       const auto found = explore::usages(h.databases, to_integer(in.param("module_id")), to_integer(in.param("line")),
                                          to_integer(in.param("offset", "0")),
                                          to_integer(in.param("limit", std::to_string(explore::USAGES_PAGE).c_str())));
       return found ? json_ok(*found) : error_answer(http::status::not_found, "Метод не найден");
     }},
    {GET, "/api/meta",
     [](const Handler& h, const Input& in) {
       std::error_code ec;
       if (!fs::is_regular_file(h.settings.meta_db(), ec))
         return error_answer(http::status::not_found, "Метаданные не построены");
       auto card = metadata::object_card(*connect(h.databases, DbFile::metadata), in.param("category"), in.param("name"));
       return card ? json_ok(*card) : error_answer(http::status::not_found, "Объект не найден в метаданных");
     }},
    {GET, "/api/models",
     [](const Handler& h, const Input&) { return json_ok(OrderedJson{{"models", public_models(h.settings)}}); }},
    {GET, "/api/branding",
     [](const Handler& h, const Input&) { return json_ok(OrderedJson{{"service_name", service_name(h.settings)}}); }},
    {GET, "/api/features", [](const Handler& h, const Input&) { return json_ok(studio_features(h.settings)); }},
    {POST, "/api/ask", [](const Handler& h, const Input& in) { return json_ok(ask(h.settings, ask_input(in.body))); }},
    {POST, "/api/ask_stream", ask_stream},
    {POST, "/api/draft",
     [](const Handler& h, const Input& in) {
       auto sources = in.body.find("sources");
       const std::string saved = save_draft(h.settings.drafts_dir(), member_text(in.body, "title"),
                                            member_text(in.body, "question"), member_text(in.body, "answer"),
                                            sources == in.body.end() ? Json::array() : *sources);
       return json_ok(OrderedJson{{"path", saved}});
     }},
    {POST, "/api/extension_stream", extension_stream_answer},
    {POST, "/api/extension_save",
     [](const Handler& h, const Input& in) { return json_ok(OrderedJson{{"path", save_extension(h.settings, in.body)}}); }},
};

const Route* find_route(http::verb method, std::string_view path) {
  for (const Route& r : ROUTES)
    if (r.method == method && r.path == path) return &r;
  return nullptr;
}

std::string_view target_of(const Request& req) { return {req.target().data(), req.target().size()}; }
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The checks on a head, in this order, before any body is read: the method,
// the access check, the Host, the Origin of a POST, the Sec-Fetch-Site of
// any request, the route. A failed access check of `client` with
// credentials waits as SignInFailures says, on this connection's thread,
// before its 401.
std::optional<Response> admit(const Request& req, Shared& shared, const std::string& client) {
  const StudioSettings& settings = shared.settings;
  if (req.method() != GET && req.method() != POST)
    return answer(http::status::not_implemented, "Метод не поддерживается", "text/plain; charset=utf-8");
  std::optional<std::string_view> auth;
  if (auto it = req.find(http::field::authorization); it != req.end()) auth = std::string_view(it->value().data(), it->value().size());
  const bool passed = authorized(auth, settings.password);
  if (!settings.password.empty() && auth) {
    if (passed) shared.sign_ins.passed(client);
    else std::this_thread::sleep_for(shared.sign_ins.failed(client));
  }
  if (!passed) {
    Response r = answer(http::status::unauthorized, "Требуется вход", "text/plain; charset=utf-8");
    r.set(http::field::www_authenticate, std::string("Basic realm=\"") + REALM + "\"");
    return r;
  }
  if (!host_allowed(req, settings)) return error_answer(http::status::bad_request, "Недопустимое имя сервера в запросе");
  if ((req.method() == POST && !origin_allowed(req)) || !fetch_site_allowed(req))
    return error_answer(http::status::bad_request, "Запрос с чужой страницы отклонён");
  if (!find_route(req.method(), path_of(target_of(req)))) return error_answer(http::status::not_found, NOT_FOUND);
  return std::nullopt;
}

// Answers a request that admit let through, by its route; nothing when a
// stream has answered it. A failure meant for the user is answered as
// status_of maps it; any other goes on up.
std::optional<Response> handle_request(Shared& shared, Connection& c) {
  const StudioSettings& settings = shared.settings;
  const Request& req = c.parser.get();
  const std::string_view target = target_of(req);
  const Route* route = find_route(req.method(), path_of(target));
  assert(route);
  const Handler handler{settings, shared};
  try {
    Input in;
    if (req.method() == GET) {
      const size_t q = target.find('?');
      in.params = query_params(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    } else {
      in.body = post_body(req.body());
    }
    if (const auto* respond = std::get_if<Answering>(&route->run)) return (*respond)(handler, in);
    std::get<Streaming>(route->run)(handler, in, c);
    return std::nullopt;
  } catch (const std::exception& e) {
    const auto status = status_of(e);
    if (!status) throw;
    return error_answer(static_cast<http::status>(status->status), status->message);
  }
}

// Reads one request, answers it and returns; the caller closes.
void serve_connection(Shared& shared, tcp::socket& socket) {
  const StudioSettings& settings = shared.settings;
  Connection c(socket, std::chrono::seconds(settings.request_seconds));
  Read read = read_request(c, [&](const Request& req) { return admit(req, shared, c.client); });
  if (!read.ok) {
    if (read.refusal) send(c, std::move(*read.refusal));
    return;
  }
  if (auto answer = handle_request(shared, c)) send(c, std::move(*answer));
}

void print_start_lines(const StudioSettings& s, std::ostream& out) {
  std::string shown = (s.host == "0.0.0.0" || s.host == "::") ? "127.0.0.1" : s.host;
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  std::error_code ec;
  out << service_name(s) << " " << CONSOLE_VERSION << ": http://" << shown << ":" << s.port << "\n";
  out << "Настройки: "
      << (s.file.empty() ? std::string("не найдены, используются значения по умолчанию") : files::path_text(s.file))
      << "\n";
  out << "Данные: " << files::path_text(s.data_dir) << " | метаданные: "
      << (fs::exists(s.meta_db(), ec) ? "есть" : "нет (запустите korvalis_metadata)") << "\n";
  out << "ИИ-сервер: " << korvalis::http::shown_url(s.ai_url) << " | ключ: " << (s.ai_key.empty() ? "не задан" : "задан") << "\n";
  out << "BSL Language Server: "
      << (extension::bsl_ls_command(s.bsl_ls) ? s.bsl_ls : std::string("не настроен, проверка кода будет без него")) << "\n";
  out << "Исходники и индексы только для чтения. Черновики: " << files::path_text(s.drafts_dir()) << "\n";
  if (!s.password.empty()) out << "Вход: studio / пароль из settings.json\n";
  if (!is_loopback_host(s.host))
    out << "ВНИМАНИЕ: HTTP Basic без TLS. Используйте только доверенную LAN, VPN или HTTPS reverse proxy.\n";
  out.flush();
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
    // Canonical form only: the bits that padding drops must be zero.
    if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xF))) return std::nullopt;
  }
  return out;
}

bool authorized(const std::optional<std::string_view>& header, const std::string& password) {
  if (password.empty()) return true;
  if (!header || !header->starts_with("Basic ")) return false;
  auto decoded = decode_base64(header->substr(6));
  if (!decoded || !text::is_valid_utf8(*decoded)) return false;
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  const std::string_view user = std::string_view(*decoded).substr(0, colon);
  const std::string_view pass = std::string_view(*decoded).substr(colon + 1);
  // Both parts are compared through their SHA-256 digests with
  // CRYPTO_memcmp, so neither the matching prefix nor the length shows in
  // the time taken; the second comparison runs whatever the first gave.
  auto same = [](std::string_view a, std::string_view b) {
    unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
    return CRYPTO_memcmp(da, db, sizeof da) == 0 ? 1 : 0;
  };
  const int user_ok = same(user, "studio");
  const int pass_ok = same(pass, password);
  return (user_ok & pass_ok) == 1;
}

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

std::chrono::milliseconds SignInFailures::failed(const std::string& address) {
  const std::lock_guard lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= ADDRESSES)
      entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                      [](const auto& a, const auto& b) { return a.second.seen < b.second.seen; }));
    it = entries_.emplace(address, Entry{}).first;
  }
  Entry& e = it->second;
  e.seen = ++tick_;
  if (e.failures < FREE_FAILURES + 32) ++e.failures;  // enough to reach MAX_DELAY, never to overflow
  if (e.failures <= FREE_FAILURES) return std::chrono::milliseconds(0);
  std::chrono::milliseconds delay = base_;
  for (int n = FREE_FAILURES + 1; n < e.failures && delay < MAX_DELAY; ++n) delay *= 2;
  return std::min(delay, MAX_DELAY);
}

void SignInFailures::passed(const std::string& address) {
  const std::lock_guard lock(mutex_);
  entries_.erase(address);
}

bool post_size_allowed(const std::optional<uint64_t>& length) {
  return length && *length > 0 && *length <= static_cast<uint64_t>(MAX_POST);
}

std::optional<ErrorStatus> status_of(const std::exception& e) {
  if (dynamic_cast<const NotFound*>(&e)) return ErrorStatus{404, e.what()};
  if (dynamic_cast<const UserError*>(&e) || dynamic_cast<const DbError*>(&e) || dynamic_cast<const Json::exception*>(&e))
    return ErrorStatus{400, e.what()};
  if (dynamic_cast<const HttpStatusError*>(&e) || dynamic_cast<const NetworkError*>(&e))
    return ErrorStatus{400, ai_error(e)};
  return std::nullopt;
}

Json post_body(std::string_view body) {
  Json value = json::parse_limited(body);
  if (!value.is_object()) throw UserError("Некорректные данные");
  return value;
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

void run_server(const StudioSettings& settings, std::ostream& out) {
  sqlite::configure_for_threads();
  std::error_code fec;
  if (!fs::exists(settings.index_db(), fec) || !fs::exists(settings.deps_db(), fec))
    throw UserError("Нет индексов в " + files::path_text(settings.data_dir) +
                    ". Запустите update-index.ps1 (или 1c_indexer и 1c_dependencies).");
  if (!is_loopback_host(settings.host) && settings.password.empty())
    throw UserError("Для доступа по сети задайте password в settings.json. Без пароля доступ извне заблокирован.");

  // The connection threads are detached and may outlive this call.
  auto shared = std::make_shared<Shared>(settings);
  asio::io_context io;
  tcp::acceptor acceptor(io);
  try {
    tcp::resolver resolver(io);
    auto found = resolver.resolve(settings.host, std::to_string(settings.port),
                                  tcp::resolver::numeric_service | tcp::resolver::passive);
    const tcp::endpoint endpoint = *found.begin();
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    if (endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    throw UserError("Не удалось начать приём на " + settings.host + ":" + std::to_string(settings.port) + ": " +
                    e.code().message());
  }
  print_start_lines(settings, out);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    beast::error_code ignored;
    acceptor.close(ignored);
    io.stop();
  });

  // Each accepted socket lives on an io_context of its own, owned by its
  // task, so that no thread outlives what its socket refers to. A thread
  // that served a connection waits a moment for the next one.
  parallel::ThreadCache connection_threads(IDLE_CHECK, MAX_CONNECTIONS);
  asio::steady_timer pause(io);
  std::function<void()> accept_next;
  auto accept_later = [&](std::chrono::milliseconds wait) {
    pause.expires_after(wait);
    pause.async_wait([&](const boost::system::error_code& wait_ec) {
      if (!wait_ec) accept_next();
    });
  };
  accept_next = [&] {
    if (shared->connections.load() >= MAX_CONNECTIONS) {
      // Full: the next connection waits in the listen queue until one of
      // those running ends.
      accept_later(std::chrono::milliseconds(20));
      return;
    }
    auto context = shared->contexts.take();
    acceptor.async_accept(*context, [&, context](const boost::system::error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors or memory for a moment: try again a little later
        // instead of spinning.
        std::cerr << "Приём соединения не удался: " << ec.message() << std::endl;
        accept_later(std::chrono::milliseconds(100));
        return;
      }
      shared->connections.fetch_add(1);
      try {
        connection_threads.run([shared, context, s = std::make_shared<tcp::socket>(std::move(socket))]() mutable {
          tcp::socket& socket = *s;
          try {
            serve_connection(*shared, socket);
          } catch (const std::exception& e) {
            std::cerr << "Запрос прерван: " << e.what() << std::endl;
          }
          beast::error_code ignored;
          socket.shutdown(tcp::socket::shutdown_send, ignored);
          socket.close(ignored);
          s.reset();  // before its io_context
          shared->contexts.give(std::move(context));
          shared->served.fetch_add(1);
          shared->connections.fetch_sub(1);
        });
      } catch (const std::exception& e) {
        shared->connections.fetch_sub(1);
        std::cerr << "Запрос не принят: " << e.what() << std::endl;
      }
      accept_next();
    });
  };
  // Once a load has passed (connections served, then none running and
  // none new for a whole check's time), the memory its threads freed goes
  // back to the system, and the databases' kept connections are closed.
  asio::steady_timer idle(io);
  uint64_t trimmed_at = 0, seen = 0;
  std::function<void()> watch_idle = [&] {
    idle.expires_after(IDLE_CHECK);
    idle.async_wait([&](const boost::system::error_code& wait_ec) {
      if (wait_ec) return;
      const uint64_t served = shared->served.load();
      const bool quiet = served == seen;
      seen = served;
      if (served != trimmed_at && quiet && shared->connections.load() == 0) {
        shared->databases.close_idle();  // and their mappings of the files
        shared->contexts.clear();
        platform::return_free_memory();
        trimmed_at = served;
      }
      watch_idle();
    });
  };
  watch_idle();
  // Where an open file cannot be replaced, an idle studio lets go of a file
  // soon after the rebuild has marked its swap.
  asio::steady_timer swaps(io);
  std::function<void()> watch_swaps = [&] {
    swaps.expires_after(explore::SWAP_LOOK);
    swaps.async_wait([&](const boost::system::error_code& wait_ec) {
      if (wait_ec) return;
      shared->databases.look_for_swaps();
      watch_swaps();
    });
  };
  if (explore::YIELDS_TO_SWAPS) watch_swaps();
  accept_next();
  io.run();
}

}  // namespace korvalis::studio
