#include "base/swap_mark.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <thread>

#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"

namespace korvalis::files {

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

int64_t millis(system_clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::filesystem::path swap_mark_of(const std::filesystem::path& db_file) {
  std::filesystem::path mark = db_file;
  mark += ".swapping";
  return mark;
}

SwapMark::SwapMark(const std::filesystem::path& db_file, milliseconds lasting) : mark_(swap_mark_of(db_file)) {
  const auto until = system_clock::now() + std::min(lasting, SWAP_MARK_MOST);
  // Written in place: a reader that catches it half written reads no time
  // or an earlier one, and goes on as if there were no mark.
  write_file(mark_, std::to_string(millis(until)));
}

// A reader that has the mark open for the moment it reads it keeps Windows
// from removing it: a few more tries, then it is left to its time.
SwapMark::~SwapMark() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code ec;
    if (std::filesystem::remove(mark_, ec) || !ec) return;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

std::optional<system_clock::time_point> swap_pending(const std::filesystem::path& db_file) {
  const std::filesystem::path mark = swap_mark_of(db_file);
  int64_t size = 0, changed = 0;
  // One question to the system while there is no mark, which is nearly always.
  if (!platform::file_size_and_time(mark, size, changed) || size <= 0 || size > 32) return std::nullopt;
  std::string text;
  try {
    text = read_file(mark);
  } catch (const UserError&) {
    return std::nullopt;  // gone meanwhile
  }
  int64_t until = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), until);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const int64_t now = millis(system_clock::now());
  if (until <= now || until - now > SWAP_MARK_MOST.count()) return std::nullopt;
  return system_clock::time_point(milliseconds(until));
}

}  // namespace korvalis::files
