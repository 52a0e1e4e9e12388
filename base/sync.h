#pragma once
// The lock and the condition variable of the worker hand-offs (in_order.h,
// pool.h), with the interface of std::mutex and std::condition_variable.
//
// Linux: those two themselves. Windows (sync_win.cpp): the system's slim
// reader/writer lock and its condition variable. The C++ runtime's own
// (winpthreads) rest on kernel events and semaphores, so every contended
// lock, every wait and every wake is a system call, under Wine a round trip
// to its server; the slim lock spins and waits on an address inside the
// process, and a wake with nobody waiting costs nothing.
//
//   Mutex mu; CondVar ready;
//   std::unique_lock lock(mu);
//   ready.wait(lock, [&] { return done; });

#include <condition_variable>
#include <mutex>

namespace korvalis::parallel {

#ifdef _WIN32

struct Mutex {
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  void unlock();
  bool try_lock();
  void* state = nullptr;  // an SRWLOCK, whose initial value is all zero
};

struct CondVar {
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;
  void notify_one();
  void notify_all();
  // Waits for a wake (or wakes by itself, as any condition variable may):
  // the lock is released while waiting and held again on return.
  void wait(std::unique_lock<Mutex>& lock);
  template <class Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }
  void* state = nullptr;  // a CONDITION_VARIABLE, whose initial value is all zero
};

#else

using Mutex = std::mutex;
using CondVar = std::condition_variable;

#endif

}  // namespace korvalis::parallel
