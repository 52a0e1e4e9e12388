#pragma once
// Connections that wait for their client without a thread of their own:
// those whose request has not arrived whole (nothing yet, or half a head,
// or part of a body), and the refusals of wrong sign-ins that wait before
// their 401.
//
//   accepted            ->  parked
//   parked, readable    ->  a connection thread reads what came: the request
//                           whole goes on to its answer, a part is parked again
//   parked, deadline    ->  closed without a word (the request limit)
//   a 401 whose wait    ->  a connection thread sends it
//   has passed
//
// One thread looks at every parked socket at once (poll, WSAPoll), at most
// LOOK_EVERY apart. At most PER_CLIENT connections of one address are
// parked, MOST in all: a new one past them drops the one of that address
// (or of all) parked longest ago, so a crowd of silent connections from
// one place cannot keep anyone else out, and a client that opens a new one
// is heard whatever it left open before.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "studio/http_io.h"

namespace korvalis::studio {

// One connection, with what it owns: its socket's io_context, the socket,
// and its request as far as it has been read.
struct Parked {
  std::shared_ptr<boost::asio::io_context> context;
  std::shared_ptr<boost::asio::ip::tcp::socket> socket;
  std::unique_ptr<Connection> connection;
  // A refusal to send at `wake`, not before (a wrong sign-in's 401).
  std::optional<Response> refusal;
  std::chrono::steady_clock::time_point wake{};
  // The order of first parking, set by the room: a connection parked again
  // keeps its place, so one that sends a byte now and then is not made new.
  std::optional<uint64_t> arrived;
};

class WaitingRoom {
 public:
  static constexpr std::chrono::milliseconds LOOK_EVERY{10};
  static constexpr size_t PER_CLIENT = 256;
  static constexpr size_t MOST = 4096;

  // `ready` gets each connection that has something to read or a refusal
  // due, and may refuse it for now (false: every connection thread is
  // busy; it stays parked); `drop` each one the room closes.
  using Ready = std::function<bool(std::unique_ptr<Parked>&)>;
  using Drop = std::function<void(std::unique_ptr<Parked>)>;
  WaitingRoom(Ready ready, Drop drop);
  ~WaitingRoom();  // stops the room's thread; what is parked is dropped
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  // From any thread. After stop, `p` is dropped at once.
  void park(std::unique_ptr<Parked> p);
  void stop();

 private:
  void run();
  // Drops what is past the caps, the longest parked first.
  void enforce_caps(std::vector<std::unique_ptr<Parked>>& parked);

  Ready ready_;
  Drop drop_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::unique_ptr<Parked>> incoming_;
  bool stopping_ = false;
  uint64_t next_ = 0;
  std::thread thread_;
};

}  // namespace korvalis::studio
