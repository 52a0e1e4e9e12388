/*
 * Passes a done/total count between processes through a small text file, which tick() replaces and
 * read() parses back.
 */
#include "base/progress.h"

#include <sstream>

#include "base/files.h"

namespace korvalis::progress {

Reporter::Reporter(std::filesystem::path file, int64_t total_items) : path(std::move(file)), total(total_items) {}

void Reporter::tick() {
  ++done;
  if (path.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  // The item that reaches `total` skips the interval, so the full count is written even right
  // after another write.
  if (now - last < PROGRESS_EVERY && done < total) return;
  last = now;
  try {
    files::write_atomic(path, std::to_string(done) + " " + std::to_string(total));
  } catch (const std::exception&) {
    // the line on the terminal only lags behind
  }
}

std::optional<Reading> read(const std::filesystem::path& file) {
  try {
    std::istringstream in(files::read_file(file));
    Reading r;
    if (in >> r.done >> r.total && r.total > 0) return r;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace korvalis::progress
