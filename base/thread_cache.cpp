#include "base/thread_cache.h"

#include <thread>

namespace korvalis::parallel {

ThreadCache::ThreadCache(std::chrono::milliseconds idle) : s_(std::make_shared<State>()) { s_->idle = idle; }

void ThreadCache::run(std::function<void()> task) {
  {
    std::lock_guard lock(s_->mu);
    if (s_->waiting > s_->tasks.size()) {
      s_->tasks.push_back(std::move(task));
      s_->work.notify_one();
      return;
    }
  }
  std::thread([s = s_, t = std::move(task)]() mutable { serve(s, std::move(t)); }).detach();
}

void ThreadCache::serve(const std::shared_ptr<State>& s, std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;  // what it held goes before the wait
    std::unique_lock lock(s->mu);
    ++s->waiting;
    const bool given = s->work.wait_for(lock, s->idle, [&] { return !s->tasks.empty(); });
    --s->waiting;
    if (!given) return;
    task = std::move(s->tasks.front());
    s->tasks.pop_front();
  }
}

}  // namespace korvalis::parallel
