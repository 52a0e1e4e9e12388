/*
 * Hands a task to a waiting thread, queues it when the limit is reached, or starts a detached
 * thread for it. `run` and the loop in `serve` meet in the shared State, under its mutex. A thread
 * that ends a task takes queued ones first, then waits in its slot, and ends when `idle` passes
 * without a handover.
 */
#include "base/thread_cache.h"

#include <algorithm>
#include <thread>

namespace korvalis::parallel {

ThreadCache::ThreadCache(std::chrono::milliseconds idle, size_t most) : s_(std::make_shared<State>()) {
  s_->idle = idle;
  // With a limit of 0 every task would be queued and no thread would ever start to take it.
  s_->most = std::max<size_t>(most, 1);
}

void ThreadCache::run(std::function<void()> task) {
  Slot* to = nullptr;
  {
    std::lock_guard lock(s_->mu);
    if (!s_->waiting.empty()) {
      to = s_->waiting.back();
      s_->waiting.pop_back();
      to->task = std::move(task);
    } else if (s_->alive >= s_->most) {
      s_->tasks.push_back(std::move(task));
      return;
    } else {
      // Counted before the thread exists, so that concurrent calls cannot pass the limit together;
      // taken back below if the start fails.
      ++s_->alive;
    }
  }
  if (to) {
    to->wake.notify_one();
    return;
  }
  try {
    std::thread([s = s_, t = std::move(task)]() mutable { serve(s, std::move(t)); }).detach();
  } catch (...) {
    std::lock_guard lock(s_->mu);
    --s_->alive;
    throw;
  }
}

void ThreadCache::serve(const std::shared_ptr<State>& s, std::function<void()> task) {
  Slot* me = nullptr;
  {
    std::lock_guard lock(s->mu);
    if (s->unused.empty()) {
      me = &s->slots.emplace_back();
    } else {
      me = s->unused.back();
      s->unused.pop_back();
    }
  }
  for (;;) {
    task();
    task = nullptr;  // what it held goes before the wait
    std::unique_lock lock(s->mu);
    if (!s->tasks.empty()) {
      task = std::move(s->tasks.front());
      s->tasks.pop_front();
      continue;
    }
    s->waiting.push_back(me);
    if (!me->wake.wait_for(lock, s->idle, [&] { return me->task != nullptr; })) {
      // Not handed a task in time, so still among the waiting.
      s->waiting.erase(std::find(s->waiting.begin(), s->waiting.end(), me));
      s->unused.push_back(me);
      --s->alive;
      return;
    }
    task = std::move(me->task);
    // A moved-from std::function may still hold something, and the next wait would then end at
    // once.
    me->task = nullptr;
  }
}

}  // namespace korvalis::parallel
