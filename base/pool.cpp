/*
 * Callers and workers share the parts of a task that lives on its caller's stack; the queue holds
 * only pointers to it. `mu_` guards the queue, the stop flag and each task's counters, and is let
 * go while a part runs. A task leaves the queue once its last part is taken, which is earlier than
 * its end, so run() must still wait on `ended_`.
 */
#include "base/pool.h"

#include <algorithm>

namespace korvalis::parallel {

Pool::Pool(unsigned threads) {
  workers_.reserve(threads);
  for (unsigned k = 0; k < threads; ++k) workers_.emplace_back([this] { serve(); });
}

Pool::~Pool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& w : workers_) w.join();
}

void Pool::drop(Task& t) {
  auto it = std::find(tasks_.begin(), tasks_.end(), &t);
  if (it != tasks_.end()) tasks_.erase(it);
}

bool Pool::work_on(Task& t, std::unique_lock<Mutex>& lock) {
  if (t.next >= t.n) return false;
  const size_t p = t.next++;
  if (t.next == t.n) drop(t);  // nothing left for the others to take
  lock.unlock();
  std::exception_ptr failure;
  try {
    (*t.part)(p);
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  if (failure && !t.failure) t.failure = failure;
  // The caller leaves once it sees the last part ended, under the lock, so
  // nothing touches `t` after this.
  if (++t.done == t.n) ended_.notify_all();
  return true;
}

void Pool::serve() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    work_on(*tasks_.front(), lock);
  }
}

void Pool::run(size_t n, const std::function<void(size_t)>& part) {
  if (n == 0) return;
  Task t{.part = &part, .n = n};
  std::unique_lock lock(mu_);
  if (n > 1 && !workers_.empty()) {
    tasks_.push_back(&t);
    // The caller takes parts too, so two parts need just one helper.
    if (n > 2) work_.notify_all();
    else work_.notify_one();
  }
  while (work_on(t, lock)) {
  }
  // No part is left to take, but workers may still be running theirs and will write to `t`.
  ended_.wait(lock, [&] { return t.done == t.n; });
  drop(t);
  if (t.failure) std::rethrow_exception(t.failure);
}

}  // namespace korvalis::parallel
