#pragma once
// The mark a rebuild leaves beside a database file while it replaces it,
// so that the readers of the file let go of it first: Windows refuses to
// replace a file that any process holds open, and a studio under load
// always holds it. The mark is a small file beside the database,
//
//   data/index.sqlite3.swapping      "1767337200123"
//
// holding the time (milliseconds since 1970, UTC) until which the swap may
// take; once that has passed the mark counts for nothing, so a run that was
// stopped or crashed with its mark left behind holds no reader up for
// longer than it would have itself.

#include <chrono>
#include <filesystem>
#include <optional>

namespace korvalis::files {

// The longest a mark may last: one that claims more (a clock set back
// since it was written) counts for nothing.
inline constexpr std::chrono::milliseconds SWAP_MARK_MOST{60000};

// The name in the data folder that the rebuild marks while it swaps the
// three databases one after another (data/databases.swapping): readers of
// more than one wait it out (explore/databases.h).
inline constexpr const char* SWAP_SET = "databases";

// The mark's name beside `db_file`: "index.sqlite3" -> "index.sqlite3.swapping".
std::filesystem::path swap_mark_of(const std::filesystem::path& db_file);

// A pending swap of `db_file`, marked for `lasting` (at most SWAP_MARK_MOST)
// while the object lives and removed when it goes, on every path. Throws
// UserError naming the mark when it cannot be written.
class SwapMark {
 public:
  SwapMark(const std::filesystem::path& db_file, std::chrono::milliseconds lasting);
  ~SwapMark();
  SwapMark(const SwapMark&) = delete;
  SwapMark& operator=(const SwapMark&) = delete;

 private:
  std::filesystem::path mark_;
};

// Until when a swap of `db_file` is pending: nothing when there is no mark,
// when it cannot be read or holds anything but a time, and when its time
// has passed or lies more than SWAP_MARK_MOST ahead.
std::optional<std::chrono::system_clock::time_point> swap_pending(const std::filesystem::path& db_file);

}  // namespace korvalis::files
