// The studio's listener: start-up, the accept loop, the connection threads
// and the idle trim (studio/listener.h).
#include "studio/listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "base/errors.h"
#include "base/files.h"
#include "base/http.h"
#include "base/net_errors.h"
#include "base/platform.h"
#include "base/sqlite.h"
#include "base/thread_cache.h"
#include "base/version.h"
#include "extension/bsl_ls.h"
#include "studio/access.h"
#include "studio/drafts.h"
#include "studio/http_io.h"
#include "studio/routes.h"
#include "studio/server_state.h"
#include "studio/waiting_room.h"

namespace korvalis::studio {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// What is left of a connection once it is not parked again: its socket
// closed, its io_context given back for the next one, the socket first.
void close_connection(Shared& shared, std::unique_ptr<Parked> p) {
  beast::error_code ignored;
  p->socket->shutdown(tcp::socket::shutdown_send, ignored);
  p->socket->close(ignored);
  p->connection.reset();  // refers to the socket
  p->socket.reset();      // before its io_context
  shared.contexts.give(std::move(p->context));
  shared.served.fetch_add(1);
}

// Takes a connection as far as it goes now, on a connection thread. One
// connection serves one request, in three steps as Beast's own examples
// split a session:
//
//   read_request     the head within the deadline, the checks on it (admit),
//                    then the body of a POST under the size rules; what has
//                    not come yet is waited for without a thread (parked)
//   handle_request   the route of the method and path answers, or runs a
//                    stream that writes the answer itself
//   send             the answer written and the request logged
//
// Whether the connection is to be parked again (else it is done with).
bool serve_connection(Shared& shared, Parked& p) {
  Connection& c = *p.connection;
  if (p.refusal) {
    send(c, std::move(*p.refusal));
    return false;
  }
  Read read = read_request(c, [&](const Request& req, std::chrono::milliseconds& wait) {
    return admit(req, shared, c.client, wait);
  });
  if (read.parked) return true;
  if (!read.ok) {
    if (!read.refusal) return false;
    if (read.wait.count() > 0) {  // sent once the wait has passed, parked meanwhile
      p.refusal = std::move(read.refusal);
      p.wake = std::chrono::steady_clock::now() + read.wait;
      return true;
    }
    send(c, std::move(*read.refusal));
    return false;
  }
  // An exchange with the model server ends when the user has left.
  const korvalis::http::EndWhen left([&c] { return client_left(c.socket); });
  if (auto answer = handle_request(shared, c)) send(c, std::move(*answer));
  return false;
}

// A connection on its thread: served as far as it goes, then parked again
// or closed.
void serve_on_thread(Shared& shared, WaitingRoom& room, std::unique_ptr<Parked> p) {
  bool again = false;
  try {
    again = serve_connection(shared, *p);
  } catch (const std::exception& e) {
    std::cerr << "Запрос прерван: " << e.what() << std::endl;
  }
  if (again)
    room.park(std::move(p));
  else
    close_connection(shared, std::move(p));
  shared.connections.fetch_sub(1);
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
      << (fs::exists(s.meta_db(), ec) ? "есть" : "нет (запустите korvalis index)") << "\n";
  out << "ИИ-сервер: " << korvalis::http::shown_url(s.ai_url) << " | ключ: " << (s.ai_key.empty() ? "не задан" : "задан") << "\n";
  out << "BSL Language Server: "
      << (extension::bsl_ls_command(s.bsl_ls) ? s.bsl_ls : std::string("не настроен, проверка кода будет без него")) << "\n";
  out << "Исходники и индексы только для чтения. Черновики: " << files::path_text(s.drafts_dir()) << "\n";
  if (!s.password.empty()) out << "Вход: studio / пароль из settings.json\n";
  if (!is_loopback_host(s.host))
    out << "ВНИМАНИЕ: HTTP Basic без TLS. Используйте только доверенную LAN, VPN или HTTPS reverse proxy.\n";
  out.flush();
}

// The start-up refusals: no indexes to serve, or a network host without a
// password.
void check_start(const StudioSettings& settings) {
  std::error_code fec;
  if (!fs::exists(settings.index_db(), fec) || !fs::exists(settings.deps_db(), fec))
    throw UserError("Нет индексов в " + files::path_text(settings.data_dir) +
                    ". Запустите update-index.ps1 (или korvalis index).");
  if (!is_loopback_host(settings.host) && settings.password.empty())
    throw UserError("Для доступа по сети задайте password в settings.json. Без пароля доступ извне заблокирован.");
}

// The studio that holds the drafts folder's studio lock for its run clears
// what studios killed while saving a draft left (remove_draft_leftovers): no
// other studio that holds it can be saving meanwhile. A second studio
// started meanwhile clears nothing; nor does one without a drafts folder
// (there is nothing to clear; the studio that makes the folder later holds
// no lock, so a studio started after that may clear a save under way).
std::optional<platform::FileLock> clear_leftovers(const StudioSettings& settings) {
  std::error_code ec;
  if (!fs::is_directory(settings.drafts_dir(), ec)) return std::nullopt;
  try {
    std::optional<platform::FileLock> lock = platform::try_lock_file(settings.drafts_dir() / ".studio.lock");
    if (lock) remove_draft_leftovers(settings.drafts_dir());
    return lock;
  } catch (const UserError&) {
    return std::nullopt;
  }
}

// Opens `acceptor` on the settings' host and port and listens; a failure is
//   UserError "Не удалось начать приём на 127.0.0.1:8000: Address already in use"
// (on Windows the system's own text in the user's language).
void listen_on(tcp::acceptor& acceptor, asio::io_context& io, const StudioSettings& settings) {
  try {
    tcp::resolver resolver(io);
    auto found = resolver.resolve(settings.host, std::to_string(settings.port),
                                  tcp::resolver::numeric_service | tcp::resolver::passive);
    const tcp::endpoint endpoint = *found.begin();
    acceptor.open(endpoint.protocol());
    // The port is this studio's alone. Windows lets a second socket with
    // SO_REUSEADDR take over a port that another one listens on, so there it
    // is claimed exclusively; elsewhere SO_REUSEADDR only lets a restarted
    // studio listen again while connections of the last one linger.
#ifdef _WIN32
    acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
#else
    acceptor.set_option(asio::socket_base::reuse_address(true));
#endif
    if (endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    throw UserError("Не удалось начать приём на " + settings.host + ":" + std::to_string(settings.port) + ": " +
                    korvalis::error_text(e.code()));
  }
}

// The accept loop on the listener's io_context. Each accepted socket lives
// on an io_context of its own, owned by its connection, so that no thread
// outlives what its socket refers to. An accepted connection is parked
// until it has something to read; then a connection thread takes it, at
// most MAX_CONNECTIONS at once (a thread that served a connection waits a
// moment for the next one).
struct AcceptLoop {
  tcp::acceptor& acceptor;
  std::shared_ptr<Shared> shared;  // held by every connection's thread too
  parallel::ThreadCache threads{IDLE_CHECK, MAX_CONNECTIONS};
  asio::steady_timer pause;
  // Held by every connection's thread too; its own thread is stopped
  // before the loop goes.
  std::shared_ptr<WaitingRoom> room;

  AcceptLoop(asio::io_context& io, tcp::acceptor& a, std::shared_ptr<Shared> s)
      : acceptor(a), shared(std::move(s)), pause(io) {
    Shared* const on = shared.get();  // outlives the room's thread, which run_server ends first
    room = std::make_shared<WaitingRoom>([this](std::unique_ptr<Parked>& p) { return take_up(p); },
                                         [on](std::unique_ptr<Parked> p) { close_connection(*on, std::move(p)); });
  }
  ~AcceptLoop() { room->stop(); }
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // A parked connection that has something to read, handed to a thread;
  // false while MAX_CONNECTIONS run.
  bool take_up(std::unique_ptr<Parked>& p) {
    if (shared->connections.load() >= MAX_CONNECTIONS) return false;
    shared->connections.fetch_add(1);
    auto held = std::make_shared<std::unique_ptr<Parked>>(std::move(p));
    try {
      threads.run([shared = shared, room = room, held] { serve_on_thread(*shared, *room, std::move(*held)); });
    } catch (const std::exception& e) {
      shared->connections.fetch_sub(1);
      std::cerr << "Запрос не принят: " << e.what() << std::endl;
      close_connection(*shared, std::move(*held));
    }
    return true;
  }

  void next() {
    auto context = shared->contexts.take();
    acceptor.async_accept(*context, [this, context](const boost::system::error_code& ec, tcp::socket socket) {
      accepted(context, ec, std::move(socket));
    });
  }

  void later(std::chrono::milliseconds wait) {
    pause.expires_after(wait);
    pause.async_wait([this](const boost::system::error_code& wait_ec) {
      if (!wait_ec) next();
    });
  }

  // Parks an accepted socket until its request comes, then accepts on.
  void accepted(std::shared_ptr<asio::io_context> context, const boost::system::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or memory for a moment: try again a little later
      // instead of spinning.
      std::cerr << "Приём соединения не удался: " << korvalis::error_text(ec) << std::endl;
      later(std::chrono::milliseconds(100));
      return;
    }
    auto p = std::make_unique<Parked>();
    p->context = std::move(context);
    p->socket = std::make_shared<tcp::socket>(std::move(socket));
    p->connection = std::make_unique<Connection>(*p->socket, std::chrono::seconds(shared->settings.request_seconds));
    room->park(std::move(p));
    next();
  }
};

// Once a load has passed (connections served, then none running and
// none new for a whole check's time), the memory its threads freed goes
// back to the system, and the databases' kept connections are closed.
struct IdleWatch {
  Shared& shared;
  asio::steady_timer timer;
  uint64_t trimmed_at = 0, seen = 0;

  IdleWatch(asio::io_context& io, Shared& s) : shared(s), timer(io) {}

  void watch() {
    timer.expires_after(IDLE_CHECK);
    timer.async_wait([this](const boost::system::error_code& wait_ec) {
      if (wait_ec) return;
      check();
      watch();
    });
  }

  void check() {
    const uint64_t served = shared.served.load();
    const bool quiet = served == seen;
    seen = served;
    if (served != trimmed_at && quiet && shared.connections.load() == 0) {
      shared.databases.close_idle();  // and their mappings of the files
      shared.contexts.clear();
      platform::return_free_memory();
      trimmed_at = served;
    }
  }
};

// Looks for the rebuild's marks of pending swaps every SWAP_LOOK.
struct SwapWatch {
  Shared& shared;
  asio::steady_timer timer;

  SwapWatch(asio::io_context& io, Shared& s) : shared(s), timer(io) {}

  void watch() {
    timer.expires_after(explore::SWAP_LOOK);
    timer.async_wait([this](const boost::system::error_code& wait_ec) {
      if (wait_ec) return;
      shared.databases.look_for_swaps();
      watch();
    });
  }
};

}  // namespace

void run_server(const StudioSettings& settings, std::ostream& out) {
  sqlite::configure_for_threads();
  check_start(settings);
  const std::optional<platform::FileLock> first_studio = clear_leftovers(settings);

  // The connection threads are detached and may outlive this call.
  auto shared = std::make_shared<Shared>(settings);
  asio::io_context io;
  tcp::acceptor acceptor(io);
  listen_on(acceptor, io, settings);
  // The index's search names in memory before the first request.
  shared->databases.ready();
  print_start_lines(settings, out);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    beast::error_code ignored;
    acceptor.close(ignored);
    io.stop();
  });
  AcceptLoop accepting(io, acceptor, shared);
  IdleWatch idle(io, *shared);
  idle.watch();
  // Where an open file cannot be replaced, an idle studio lets go of a file
  // soon after the rebuild has marked its swap.
  SwapWatch swaps(io, *shared);
  if (explore::YIELDS_TO_SWAPS) swaps.watch();
  // A rebuild's new index is made ready within SWAP_LOOK of its swap, on a
  // thread of its own, before a request is handed it.
  std::jthread readying([shared](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any wake;
    std::unique_lock lock(mu);
    while (!wake.wait_for(lock, stop, explore::SWAP_LOOK, [] { return false; }) && !stop.stop_requested())
      shared->databases.ready();
  });
  accepting.next();
  io.run();
}

}  // namespace korvalis::studio
