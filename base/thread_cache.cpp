#include "base/thread_cache.h"

#include <algorithm>
#include <thread>

namespace korvalis::parallel {

ThreadCache::ThreadCache(std::chrono::milliseconds idle, size_t most) : s_(std::make_shared<State>()) {
  s_->idle = idle;
  s_->most = std::max<size_t>(most, 1);
}

void ThreadCache::run(std::function<void()> task) {
  {
    std::lock_guard lock(s_->mu);
    if (s_->waiting > s_->tasks.size() || s_->alive >= s_->most) {
      s_->tasks.push_back(std::move(task));
      s_->work.notify_one();
      return;
    }
    ++s_->alive;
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
  for (;;) {
    task();
    task = nullptr;  // what it held goes before the wait
    std::unique_lock lock(s->mu);
    ++s->waiting;
    const bool given = s->work.wait_for(lock, s->idle, [&] { return !s->tasks.empty(); });
    --s->waiting;
    if (!given) {
      --s->alive;
      return;
    }
    task = std::move(s->tasks.front());
    s->tasks.pop_front();
  }
}

}  // namespace korvalis::parallel
