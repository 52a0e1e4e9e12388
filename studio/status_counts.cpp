#include "studio/status_counts.h"

#include "dependencies/read.h"
#include "studio/queries.h"

namespace korvalis::studio {

namespace {

namespace fs = std::filesystem;

bool look(const fs::path& p, int64_t& size, int64_t& changed) {
  std::error_code ec;
  const auto s = fs::file_size(p, ec);
  if (ec) return false;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return false;
  size = static_cast<int64_t>(s);
  changed = static_cast<int64_t>(t.time_since_epoch().count());
  return true;
}

// The value kept for `file` while its stamp holds, else `count()` kept anew.
// The stamp is taken before counting: a change while counting is seen by
// the next call.
template <class Value, class Count>
Value kept(std::mutex& mu, std::map<fs::path, std::pair<FileStamp, Value>>& values, const fs::path& file,
           Count count) {
  const std::optional<FileStamp> stamp = stamp_of(file);
  if (stamp) {
    std::lock_guard lock(mu);
    auto it = values.find(file);
    if (it != values.end() && it->second.first == *stamp) return it->second.second;
  }
  Value v = count();
  if (stamp) {
    std::lock_guard lock(mu);
    values[file] = {*stamp, v};
  }
  return v;
}

}  // namespace

std::optional<FileStamp> stamp_of(const fs::path& db_file) {
  FileStamp s;
  if (!look(db_file, s.size, s.changed)) return std::nullopt;
  fs::path wal = db_file;
  wal += "-wal";
  look(wal, s.wal_size, s.wal_changed);
  return s;
}

json::OrderedJson cached_stats(const explore::Databases& db, StatusCounts& cache) {
  const indexer::Counts counts = kept(cache.mu, cache.index, db.index, [&] {
    auto index = connect(db.index);
    return indexer::counts(index);
  });
  const int64_t refs = kept(cache.mu, cache.refs, db.dependencies, [&] {
    auto deps = connect(db.dependencies);
    return dependencies::reference_count(deps);
  });
  return stats_json(counts, refs);
}

}  // namespace korvalis::studio
