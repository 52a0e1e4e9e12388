#pragma once
// The counts of /api/status, kept per database file: counting three whole
// tables on every call made the cheapest answer of the studio one of its
// dearest. A count is taken again once the file looks different (its size
// or time of change, or those of its write-ahead log), so a database that a
// rebuild swapped in is counted on the next request.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "base/json.h"
#include "explore/tools.h"
#include "indexer/read.h"

namespace korvalis::studio {

// How a database file looks from outside, with its "-wal" neighbour.
struct FileStamp {
  int64_t size = -1;
  int64_t changed = 0;  // last write, in the file clock's ticks
  int64_t wal_size = -1;
  int64_t wal_changed = 0;
  bool operator==(const FileStamp&) const = default;
};

// Nothing when the file itself cannot be looked at (missing, say).
std::optional<FileStamp> stamp_of(const std::filesystem::path& db_file);

struct StatusCounts {
  std::mutex mu;
  std::map<std::filesystem::path, std::pair<FileStamp, indexer::Counts>> index;
  std::map<std::filesystem::path, std::pair<FileStamp, int64_t>> refs;
};

// studio::stats, from `cache` where the files are as they were when counted.
json::OrderedJson cached_stats(const explore::Databases& db, StatusCounts& cache);

}  // namespace korvalis::studio
