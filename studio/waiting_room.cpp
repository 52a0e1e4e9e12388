// The parked connections and the thread that looks at them
// (studio/waiting_room.h).
#include "studio/waiting_room.h"

#include <algorithm>
#include <map>

#include "base/platform.h"

namespace korvalis::studio {

WaitingRoom::WaitingRoom(Ready ready, Drop drop) : ready_(std::move(ready)), drop_(std::move(drop)) {
  // Started in the body, when the members run() uses at once, such as mu_ and arrived_, are built.
  thread_ = std::thread([this] { run(); });
}

WaitingRoom::~WaitingRoom() { stop(); }

// Joins with mu_ released, because run() takes that lock once more on its way out. A later call,
// such as the destructor's, finds stopping_ set and returns. The room's own thread must not call
// this, as it cannot join itself.
void WaitingRoom::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  arrived_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WaitingRoom::park(std::unique_ptr<Parked> p) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      if (!p->arrived) p->arrived = next_++;
      incoming_.push_back(std::move(p));
    }
  }
  // p is still set only if the room was stopping; drop_ then runs outside the lock.
  if (p) {
    drop_(std::move(p));
    return;
  }
  arrived_.notify_one();
}

// Up to PER_CLIENT connections in all, neither cap can be passed, so the sort is skipped.
void WaitingRoom::enforce_caps(std::vector<std::unique_ptr<Parked>>& parked) {
  if (parked.size() <= PER_CLIENT) return;
  // Oldest first, so that what is dropped is the front of each count.
  std::sort(parked.begin(), parked.end(), [](const auto& a, const auto& b) { return *a->arrived < *b->arrived; });
  std::map<std::string, size_t> per_client;
  for (const auto& p : parked) ++per_client[p->connection->client];
  size_t total = parked.size();
  std::vector<std::unique_ptr<Parked>> kept;
  kept.reserve(parked.size());
  // With 258 from one address, the two oldest see counts of 258 and 257 and go; the third sees 256
  // and stays.
  for (auto& p : parked) {
    size_t& mine = per_client[p->connection->client];
    if (mine > PER_CLIENT || total > MOST) {
      --mine;
      --total;
      drop_(std::move(p));
      continue;
    }
    kept.push_back(std::move(p));
  }
  parked = std::move(kept);
}

void WaitingRoom::run() {
  std::vector<std::unique_ptr<Parked>> parked;  // this thread's alone
  std::vector<std::intptr_t> sockets;
  std::vector<size_t> of_socket;  // the entry of each polled socket
  std::vector<bool> readable;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // Sleeps without limit only while nothing is parked; otherwise arrivals are taken in on the
      // next round.
      if (parked.empty()) arrived_.wait(lock, [&] { return stopping_ || !incoming_.empty(); });
      if (stopping_) break;
      for (auto& p : incoming_) parked.push_back(std::move(p));
      incoming_.clear();
    }
    enforce_caps(parked);
    // The sockets to look at, and how long until the next refusal is due.
    auto now = std::chrono::steady_clock::now();
    auto look = LOOK_EVERY;
    sockets.clear();
    of_socket.clear();
    for (size_t k = 0; k < parked.size(); ++k) {
      // Refusals are not polled: a client that sent more would keep its socket readable and end
      // each wait early.
      if (parked[k]->refusal) {
        look = std::min(look, std::max(std::chrono::milliseconds(0),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(parked[k]->wake - now)));
        continue;
      }
      sockets.push_back(static_cast<std::intptr_t>(parked[k]->socket->native_handle()));
      of_socket.push_back(k);
    }
    if (sockets.empty())
      std::this_thread::sleep_for(look);
    else
      platform::wait_any_readable(sockets, static_cast<int>(look.count()), readable);
    // Hands on what is due, drops what is past its deadline.
    now = std::chrono::steady_clock::now();
    // Maps poll results back to entries of parked; a socket without a result counts as not
    // readable.
    std::vector<bool> due(parked.size(), false);
    for (size_t i = 0; i < of_socket.size(); ++i) due[of_socket[i]] = readable.size() > i && readable[i];
    bool busy = false;
    for (size_t k = 0; k < parked.size(); ++k) {
      std::unique_ptr<Parked>& p = parked[k];
      const bool refusal_due = p->refusal && p->wake <= now;
      if (!refusal_due && !due[k]) {
        // Checked only for silent sockets, so bytes that are there at the deadline are still
        // handed on.
        if (!p->refusal && p->connection->reader.deadline <= now) drop_(std::move(p));
        continue;
      }
      // A connection handed on leaves p null for the erase below; a refused one stays parked.
      if (busy || !ready_(p)) busy = true;  // every thread busy: the rest wait for the next look
    }
    std::erase_if(parked, [](const std::unique_ptr<Parked>& p) { return !p; });
    // Without this pause, sockets left readable would end the next poll at once and the loop would
    // spin.
    if (busy) std::this_thread::sleep_for(LOOK_EVERY);
  }
  for (auto& p : parked) drop_(std::move(p));
  // stopping_ is set, so park() adds nothing more. drop_ runs under mu_ here and must not call
  // park().
  std::lock_guard lock(mu_);
  for (auto& p : incoming_) drop_(std::move(p));
  incoming_.clear();
}

}  // namespace korvalis::studio
