#pragma once
// How far a component of the rebuild has come, for the rebuild's line on a
// terminal: the component writes "DONE TOTAL" into a small file that the
// rebuild names (replaced whole, at most every PROGRESS_EVERY), the rebuild
// reads it while it waits.
//
//   korvalis __indexer index ... --progress data/.progress-index   ->   "1234 8082"
//   the rebuild's line:   "\r14:03:07 Индекс: index — 1234 из 8082"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvalis::progress {

inline constexpr std::chrono::milliseconds PROGRESS_EVERY{100};

// A component's side; with an empty path it does nothing.
struct Reporter {
  std::filesystem::path path;
  int64_t total = 0;
  int64_t done = 0;
  std::chrono::steady_clock::time_point last{};

  Reporter(std::filesystem::path file, int64_t total_items);
  // One more item done; the file is written when PROGRESS_EVERY has passed.
  void tick();
};

// The rebuild's side: what the file says, nothing while it is absent or
// half written.
struct Reading {
  int64_t done = 0;
  int64_t total = 0;
};
std::optional<Reading> read(const std::filesystem::path& file);

}  // namespace korvalis::progress
