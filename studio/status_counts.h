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

#include "base/files.h"
#include "base/json.h"
#include "explore/tools.h"
#include "indexer/read.h"

namespace korvalis::studio {

using files::FileStamp;

struct StatusCounts {
  std::mutex mu;
  std::map<std::filesystem::path, std::pair<FileStamp, indexer::Counts>> index;
  std::map<std::filesystem::path, std::pair<FileStamp, int64_t>> refs;
};

// studio::stats, from `cache` where the files are as they were when counted.
json::OrderedJson cached_stats(const explore::Databases& db, StatusCounts& cache);

}  // namespace korvalis::studio
