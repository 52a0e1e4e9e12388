#pragma once
// A fixed set of worker threads that runs the parts of many callers'
// tasks: the scans of every search share it, so a crowd of searches never
// asks for more threads than the pool was made with.

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include "base/sync.h"

namespace korvalis::parallel {

// `threads` workers, started at once and joined by the destructor. A call of
// run() hands the pool the parts of one task and works on them itself as
// well, so a task goes on, only slower, when every worker is busy with the
// tasks of others:
//
//   Pool pool(4);
//   pool.run(6, [&](size_t p) { scan(part[p]); });   // parts 0..5, then returns
//
// Parts are taken in ascending order, by whichever thread is free first.
struct Pool {
  explicit Pool(unsigned threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs part(0) .. part(n - 1) and returns when all have ended. The first
  // exception a part threw goes on to the caller, after every part ended.
  void run(size_t n, const std::function<void(size_t)>& part);

  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

 private:
  struct Task {
    const std::function<void(size_t)>* part;
    size_t n;
    size_t next = 0;  // the next part to take
    size_t done = 0;  // parts ended
    std::exception_ptr failure = nullptr;
  };
  // Takes and runs one part of `t` with the lock held on entry and on return;
  // false when no part is left to take.
  bool work_on(Task& t, std::unique_lock<Mutex>& lock);
  void drop(Task& t);
  void serve();

  Mutex mu_;
  CondVar work_, ended_;
  std::deque<Task*> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;  // last: started once the rest exists
};

}  // namespace korvalis::parallel
