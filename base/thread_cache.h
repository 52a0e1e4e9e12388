#pragma once
// Threads kept a moment after their task, for the next one: a server that
// gives each connection a thread of its own spent more on starting and
// ending threads than on its cheapest answers. A task runs on a kept thread
// that waits for work, or on a new one; a thread left without a task for
// `idle` ends. So there are never more threads than tasks running at once
// plus those that ended one within the last `idle`.
//
//   ThreadCache threads(std::chrono::seconds(1));
//   threads.run([socket] { serve(socket); });

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace korvalis::parallel {

class ThreadCache {
 public:
  explicit ThreadCache(std::chrono::milliseconds idle);
  // Throws std::system_error when no thread can be had for it. A task's
  // exception ends its thread's program, as a detached thread's would.
  void run(std::function<void()> task);

 private:
  // Shared with the threads, which may outlive the cache.
  struct State {
    std::chrono::milliseconds idle;
    std::mutex mu;
    std::condition_variable work;
    std::deque<std::function<void()>> tasks;
    size_t waiting = 0;  // threads waiting for a task
  };
  static void serve(const std::shared_ptr<State>& s, std::function<void()> task);
  std::shared_ptr<State> s_;
};

}  // namespace korvalis::parallel
