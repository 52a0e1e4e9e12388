#include "studio/status_counts.h"

#include "dependencies/read.h"
#include "studio/queries.h"

namespace korvalis::studio {

namespace {

namespace fs = std::filesystem;

// The value kept for `file` while its stamp holds, else `count()` kept anew.
// The stamp is taken before counting: a change while counting is seen by
// the next call.
template <class Value, class Count>
Value kept(std::mutex& mu, std::map<fs::path, std::pair<FileStamp, Value>>& values, const fs::path& file,
           Count count) {
  const std::optional<FileStamp> stamp = files::stamp_of(file);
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
