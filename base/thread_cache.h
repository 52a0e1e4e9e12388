#pragma once
// Threads kept a moment after their task, for the next one: a server that
// gives each connection a thread of its own spent more on starting and
// ending threads than on its cheapest answers. A task runs on a kept thread
// that waits for work, or on a new one; a thread left without a task for
// `idle` ends. At most `most` threads: past them a task waits for one that
// ends its own (the caller keeps fewer than `most` tasks running at once).
//
//   ThreadCache threads(std::chrono::seconds(1), 256);
//   threads.run([socket] { serve(socket); });

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace korvalis::parallel {

class ThreadCache {
 public:
  ThreadCache(std::chrono::milliseconds idle, size_t most);
  // Throws std::system_error when no thread can be had for it. A task's
  // exception ends its thread's program, as a detached thread's would.
  void run(std::function<void()> task);

 private:
  // A thread's place to wait: a task is handed to one waiting thread, the
  // last to start waiting, which alone is woken (after the lock is let go,
  // so it does not wake only to wait for it).
  struct Slot {
    std::condition_variable wake;
    std::function<void()> task;
  };
  // Shared with the threads, which may outlive the cache.
  struct State {
    std::chrono::milliseconds idle;
    size_t most = 1;
    std::mutex mu;
    std::deque<Slot> slots;          // never freed while the state lives: a late wake finds its slot
    std::vector<Slot*> unused;       // of threads that have ended
    std::vector<Slot*> waiting;      // the last to wait at the back
    std::deque<std::function<void()>> tasks;  // given while all `most` threads were busy
    size_t alive = 0;
  };
  static void serve(const std::shared_ptr<State>& s, std::function<void()> task);
  std::shared_ptr<State> s_;
};

}  // namespace korvalis::parallel
