#pragma once
// Work spread over threads whose results are used in order: the builds read
// and parse files on workers and write them on one thread in walk order.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/cpus.h"
#include "base/sync.h"

namespace korvalis::parallel {

// The workers a build starts when it is not told: one of the processors
// the process may use (base/cpus.h) is left to the writer, at least one
// worker runs and never more than `most`:
//   2 CPUs -> 1, 4 CPUs -> 3, 16 CPUs with most 7 -> 7
inline unsigned default_workers(unsigned most) {
  assert(most >= 1);
  return std::clamp(platform::usable_cpus(), 2u, most + 1) - 1;
}

// Runs `prepare` over the items on `workers` threads and hands each result to
// `consume` on the calling thread, in the items' order. At most `window`
// results wait at any time, in a ring of as many slots, so memory stays
// bounded whatever the number of items. A failure of `consume` stops the
// workers and goes on to the caller; `prepare` must not throw.
//
// Wake-ups are kept rare: the consumer is the bottleneck and must not spend
// its time waking threads, so it wakes the workers in batches or before it
// would wait itself, and a worker wakes the consumer only for the result it
// waits for.
//
// `workers` and `window` must be at least 1: with no worker the consumer
// would wait for ever, with no slot the ring has no place for result 0.
template <class Item, class Prepare, class Consume>
void in_order(const std::vector<Item>& items, unsigned workers, size_t window, Prepare prepare, Consume consume) {
  assert(workers >= 1 && "in_order needs a worker, or the consumer waits for ever");
  assert(window >= 1 && "in_order needs a slot for the results");
  using Result = std::invoke_result_t<Prepare&, const Item&>;
  const size_t batch = window >= 4 ? window / 4 : 1;
  // Result i waits in slot i % window: a worker takes up item i only once
  // result i - window, the slot's previous tenant, has been consumed.
  std::vector<std::optional<Result>> slots(window);
  Mutex mu;
  CondVar ready, room;
  size_t consumed = 0;          // results taken by the consumer
  size_t sleeping = 0;          // workers waiting for room
  bool consumer_waits = false;  // the consumer waits for slots[consumed]
  bool stopped = false;         // the consumer failed: workers leave
  std::atomic<size_t> next{0};

  auto work = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= items.size()) return;
      {
        std::unique_lock lock(mu);
        if (!stopped && i >= consumed + window) {
          ++sleeping;
          room.wait(lock, [&] { return stopped || i < consumed + window; });
          --sleeping;
        }
        if (stopped) return;
      }
      Result r = prepare(items[i]);
      bool wake = false;
      {
        std::lock_guard lock(mu);
        slots[i % window] = std::move(r);
        wake = consumer_waits && i == consumed;
      }
      if (wake) ready.notify_one();
    }
  };
  // The pool is declared last, so it is joined before the state it uses goes.
  std::vector<std::jthread> pool;
  for (unsigned k = 0; k < workers; ++k) pool.emplace_back(work);

  try {
    for (size_t i = 0; i < items.size(); ++i) {
      std::optional<Result> r;
      bool wake = false;
      {
        std::unique_lock lock(mu);
        std::optional<Result>& slot = slots[i % window];
        if (!slot) {
          if (sleeping > 0) room.notify_all();
          consumer_waits = true;
          ready.wait(lock, [&] { return slot.has_value(); });
          consumer_waits = false;
        }
        r = std::move(slot);
        slot.reset();
        consumed = i + 1;
        wake = sleeping > 0 && consumed % batch == 0;
      }
      if (wake) room.notify_all();
      consume(items[i], *r);
    }
  } catch (...) {
    {
      std::lock_guard lock(mu);
      stopped = true;
    }
    room.notify_all();
    throw;
  }
}

}  // namespace korvalis::parallel
