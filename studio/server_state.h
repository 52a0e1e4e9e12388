#pragma once
// What all connections of the studio share, made once by run_server: the
// settings, the counts of load, the databases' kept readers and caches, the
// sign-in failures, and the pools the connections take turns from.
//
//   pool          holds                         a connection takes
//   searches      one slot per usable CPU       a turn for each /api/search
//   scans         TEXT_SCAN_THREADS threads     the parts of a search's text scan
//   contexts      ended connections' contexts   the io_context of its socket
//
//   The three database files are read through their generations
//   (explore/databases.h): each request holds the ones it reads.

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/in_order.h"
#include "base/pool.h"
#include "explore/databases.h"
#include "studio/access.h"
#include "studio/queries.h"
#include "studio/settings.h"

namespace korvalis::studio {

inline constexpr int MAX_CONNECTIONS = 256;
// The most threads that scan module texts for all searches together (one
// of the CPUs the process may use is left to the rest, base/cpus.h).
inline constexpr unsigned TEXT_SCAN_THREADS = 6;

// The searches that scan module texts at once: one per CPU the process may
// use (base/cpus.h); more wait for a turn, so that a crowd of searches does
// not ask for threads past what the process can run. Turns are given in the
// order they were asked for: under a crowd every search waits about as long
// as the others, none for ever while later ones pass it.
class SearchSlots {
 public:
  explicit SearchSlots(std::ptrdiff_t slots) : free_(slots) {}
  void acquire();
  void release();
  // The searches waiting for a turn now.
  size_t waiting();

 private:
  struct Waiter {
    std::condition_variable given;
    bool turn = false;
  };
  std::mutex mu_;
  std::ptrdiff_t free_;
  std::deque<Waiter*> waiting_;  // first come, first served
};

std::ptrdiff_t search_slot_count();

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
  std::shared_ptr<boost::asio::io_context> take();
  // `context` has nothing left on it: its socket is closed and gone, and
  // every write on it ran its handler (write_within waits for the handler
  // of a cancelled one too).
  void give(std::shared_ptr<boost::asio::io_context> context);
  void clear();

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<boost::asio::io_context>> kept_;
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

}  // namespace korvalis::studio
