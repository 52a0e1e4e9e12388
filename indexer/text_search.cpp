#include "indexer/text_search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/errors.h"
#include "base/like.h"
#include "base/platform.h"
#include "base/text.h"
#include "indexer/search.h"
#include "indexer/trigrams.h"

namespace korvalis::indexer {

namespace {

// The text pass scans this many parts of the module table at once, when
// the table has at least twice TEXT_PART_ROWS rows.
constexpr int64_t TEXT_SCAN_PARTS = 6;
constexpr int64_t TEXT_PART_ROWS = 100;
// Candidates of the trigram index are checked in parts of about this many
// modules, at most POOL_CANDIDATE_PARTS on a pool, which hands the small
// parts to whichever thread is free, so one part of large texts does not
// hold the others up.
constexpr size_t CANDIDATES_PER_PART = 16;
constexpr size_t POOL_CANDIDATE_PARTS = 64;

bool has_ascii_letter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return text::ascii_lower(c) >= 'a' && text::ascii_lower(c) <= 'z'; });
}

// contains_any(text, v1, ..., vn): true when the text contains one of the
// v, ASCII letters compared without case and every other byte exactly:
// what "text LIKE '%v%' ESCAPE '\'" answers for the escaped v, in one call
// per row.
//
// The case variants of one query mostly share what follows their first
// character ("Товар", "товар" -> "овар"), so needles are grouped by that
// rest: the rest is looked for with platform::find_bytes (memmem), and the first character is
// checked in front of each hit. Text is brought to ASCII small letters only
// when a needle holds an ASCII letter.
struct ContainsAny {
  struct Group {
    std::string rest;
    std::vector<std::string> firsts;
  };
  std::vector<Group> groups;
  bool lower_text = false;
  std::string lowered;  // the current row, reused

  void add(std::string needle) {
    if (has_ascii_letter(needle)) lower_text = true;
    std::string low;
    text::ascii_lower_into(needle, low);
    size_t cut = 0;
    text::next_code_point(low, cut);
    cut = std::min(cut, low.size());
    std::string first = low.substr(0, cut), rest = low.substr(cut);
    for (auto& g : groups) {
      if (g.rest == rest) {
        if (std::find(g.firsts.begin(), g.firsts.end(), first) == g.firsts.end()) g.firsts.push_back(first);
        return;
      }
    }
    groups.push_back({rest, {first}});
  }

  bool found_in(std::string_view hay) {
    if (lower_text) {
      text::ascii_lower_into(hay, lowered);
      hay = lowered;
    }
    const char* begin = hay.data();
    const char* end = begin + hay.size();
    for (const auto& g : groups) {
      if (g.rest.empty()) {
        for (const auto& f : g.firsts)
          if (f.empty() || platform::find_bytes(begin, hay.size(), f)) return true;
        continue;
      }
      const char* from = begin;
      while (from < end) {
        const char* hit = platform::find_bytes(from, static_cast<size_t>(end - from), g.rest);
        if (!hit) break;
        for (const auto& f : g.firsts) {
          if (static_cast<size_t>(hit - begin) >= f.size() && std::memcmp(hit - f.size(), f.data(), f.size()) == 0)
            return true;
        }
        from = hit + 1;
      }
    }
    return false;
  }
};

}  // namespace

void register_contains_any(sqlite3* db) {
  auto fn = [](sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    auto make = [&] {
      auto* m = new ContainsAny();
      for (int i = 1; i < argc; ++i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        m->add(std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[i]))));
      }
      return m;
    };
    std::unique_ptr<ContainsAny> local;
    auto* matcher = static_cast<ContainsAny*>(sqlite3_get_auxdata(ctx, 1));
    if (!matcher) {
      sqlite3_set_auxdata(ctx, 1, make(), [](void* p) { delete static_cast<ContainsAny*>(p); });
      matcher = static_cast<ContainsAny*>(sqlite3_get_auxdata(ctx, 1));
      if (!matcher) {  // not kept by SQLite: prepared for this row only
        local.reset(make());
        matcher = local.get();
      }
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
      sqlite3_result_int(ctx, 0);
      return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string_view hay(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    sqlite3_result_int(ctx, matcher->found_in(hay) ? 1 : 0);
  };
  if (sqlite3_create_function_v2(db, "contains_any", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn,
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
    throw DbError(std::string("SQLite: ") + sqlite3_errmsg(db));
}

// The file behind a connection, for the connections of its own that a
// parallel reader opens.
std::filesystem::path file_of(sqlite::Db& db) {
  const char* name = sqlite3_db_filename(db.get(), "main");
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name ? name : "")));
}

std::thread start_thread(std::function<void()> work) { return std::thread(std::move(work)); }

namespace {

// Runs part(0) .. part(n - 1), in any order and at once where it can, and
// returns when all have ended.
using RunParts = std::function<void(size_t n, const std::function<void(size_t)>& part)>;

// Threads from `start` for the parts; once none can be had, every part left
// runs here, in order, after the started ones are joined.
RunParts on_threads(const ThreadStart& start) {
  return [&start](size_t n, const std::function<void(size_t)>& part) {
    // Room for every thread first: a thread started and then lost to a
    // failed growth of the vector could not be joined.
    std::vector<std::thread> workers;
    workers.reserve(n);
    size_t next = 0;
    for (; next < n; ++next) {
      try {
        workers.push_back(start([&part, next] { part(next); }));
      } catch (const std::system_error&) {
        break;
      }
    }
    for (auto& w : workers) w.join();
    for (; next < n; ++next) part(next);
  };
}

RunParts on_pool(parallel::Pool* pool) {
  if (!pool) return [](size_t n, const std::function<void(size_t)>& part) {
    for (size_t p = 0; p < n; ++p) part(p);
  };
  return [pool](size_t n, const std::function<void(size_t)>& part) { pool->run(n, part); };
}

// One part of a text pass: the rows it found, and whether the parts before
// it have found `limit` rows between them, so that its own are not needed.
struct Part {
  std::atomic<int64_t> found{0};
  std::atomic<bool> stopped{false};
  std::vector<int64_t> ids;
  std::exception_ptr failure;
  const std::vector<Part>* all = nullptr;
  size_t index = 0;
  int64_t limit = 0;
  bool needless() const {
    int64_t before = 0;
    for (size_t q = 0; q < index; ++q) before += (*all)[q].found.load(std::memory_order_relaxed);
    return before >= limit;
  }
  void take(int64_t id) {
    ids.push_back(id);
    found.fetch_add(1, std::memory_order_relaxed);
  }
};

// The connections of the running parts to the file at `path`: `first`
// for one part at a time, else one of `readers`, else one opened for a part
// and handed on to the parts after it, so there are never more connections
// than parts running at once.
class PartConnections {
 public:
  PartConnections(sqlite::Db& first, const std::filesystem::path& path, sqlite::ReadPool* readers)
      : first_(first), path_(path), readers_(readers) {}

  // The connection of one part, from hold() to give_back().
  struct Held {
    bool on_first = false;
    sqlite::Db own;
    std::optional<sqlite::ReadPool::Lease> leased;
  };

  // Which connection the part takes, chosen at once; a new one is opened
  // by open(), which may throw, outside the lock.
  Held hold() {
    Held h;
    std::lock_guard lock(mu_);
    if (first_free_) {
      first_free_ = false;
      h.on_first = true;
    } else if (!readers_ && !spare_.empty()) {
      h.own = std::move(spare_.back());
      spare_.pop_back();
    }
    return h;
  }

  sqlite::Db& open(Held& h) {
    if (h.on_first) return first_;
    if (readers_) return *h.leased.emplace(readers_->take());
    if (!h.own) h.own = sqlite::open_read_only(path_, true);
    return h.own;
  }

  void give_back(Held& h) {
    std::lock_guard lock(mu_);
    if (h.on_first) first_free_ = true;
    else if (h.own) spare_.push_back(std::move(h.own));
  }

 private:
  sqlite::Db& first_;
  const std::filesystem::path& path_;
  sqlite::ReadPool* readers_;
  std::mutex mu_;
  bool first_free_ = true;
  std::vector<sqlite::Db> spare_;
};

// The rows of the parts in part order, at most `limit`.
std::vector<int64_t> joined_rows(const std::vector<Part>& parts, int64_t limit) {
  std::vector<int64_t> ids;
  for (const auto& part : parts) {
    for (int64_t id : part.ids) {
      if (static_cast<int64_t>(ids.size()) == limit) return ids;
      ids.push_back(id);
    }
  }
  return ids;
}

// Runs `scan(db, part)` for `count` parts through `run` and joins their rows
// in part order, at most `limit`. Each running part has a connection of its
// own to `path` (PartConnections).
// A part stopped because it was needless may fail with the interruption;
// its rows are not used then.
std::vector<int64_t> run_parts(sqlite::Db& first, const std::filesystem::path& path, sqlite::ReadPool* readers,
                               size_t count, int64_t limit, const RunParts& run,
                               const std::function<void(sqlite::Db&, Part&)>& scan) {
  std::vector<Part> state(count);
  for (size_t p = 0; p < count; ++p) {
    state[p].all = &state;
    state[p].index = p;
    state[p].limit = limit;
  }
  if (count == 1) {
    scan(first, state[0]);
    return joined_rows(state, limit);
  }
  PartConnections connections(first, path, readers);
  run(count, [&](size_t p) {
    Part& part = state[p];
    PartConnections::Held held = connections.hold();
    try {
      scan(connections.open(held), part);
    } catch (const DbError&) {
      if (!part.stopped) part.failure = std::current_exception();
    } catch (...) {
      part.failure = std::current_exception();
    }
    connections.give_back(held);
  });
  for (const auto& part : state)
    if (part.failure) std::rethrow_exception(part.failure);
  return joined_rows(state, limit);
}

// A part other than the first stops once it is needless (the connection
// may have served another part before).
void stop_when_needless(sqlite::Db& db, Part& part) {
  if (part.index == 0) {
    sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
    return;
  }
  sqlite3_progress_handler(db.get(), 20000, [](void* arg) -> int {
    auto* me = static_cast<Part*>(arg);
    if (!me->needless()) return 0;
    me->stopped = true;
    return 1;
  }, &part);
}

// The scan of every module's text. Module texts are most of the file, so
// the id range is cut into parts of about equal bytes, scanned at once, each
// on a connection of its own; the parts are joined in id order, which gives
// the rows one scan would give.
std::vector<int64_t> scan_all(sqlite::Db& index, const std::filesystem::path& index_path, sqlite::ReadPool* readers,
                              const std::vector<std::string>& variants, int64_t limit, const RunParts& run,
                              const std::vector<int64_t>& skip) {
  // Parts of about equal size on disk: ids are cut where the running sum of
  // module sizes passes each share.
  std::vector<std::pair<int64_t, int64_t>> parts;  // id ranges
  {
    std::vector<std::pair<int64_t, int64_t>> sizes;
    auto q = index.prepare("SELECT id, size_bytes FROM modules ORDER BY id");
    int64_t total = 0;
    while (q.step()) {
      sizes.emplace_back(q.integer(0), q.integer(1));
      total += std::max<int64_t>(q.integer(1), 1);
    }
    if (sizes.empty()) return {};
    const int64_t count = static_cast<int64_t>(sizes.size()) < 2 * TEXT_PART_ROWS ? 1 : TEXT_SCAN_PARTS;
    int64_t running = 0, start = sizes.front().first;
    for (size_t i = 0; i < sizes.size(); ++i) {
      running += std::max<int64_t>(sizes[i].second, 1);
      const bool last = i + 1 == sizes.size();
      if (last || running * count >= total * static_cast<int64_t>(parts.size() + 1)) {
        parts.emplace_back(start, sizes[i].first);
        if (!last) start = sizes[i + 1].first;
      }
    }
  }
  std::string sql = "SELECT id FROM modules WHERE id BETWEEN ? AND ? AND ";
  if (!skip.empty()) {
    sql += "id NOT IN (";
    for (size_t i = 0; i < skip.size(); ++i) sql += (i ? "," : "") + std::to_string(skip[i]);
    sql += ") AND ";
  }
  sql += "contains_any(source";
  for (size_t i = 0; i < variants.size(); ++i) sql += ", ?";
  sql += ") ORDER BY id LIMIT ?";
  return run_parts(index, index_path, readers, parts.size(), limit, run, [&](sqlite::Db& db, Part& part) {
    register_contains_any(db.get());
    stop_when_needless(db, part);
    auto q = db.prepare(sql);
    q.bind(1, parts[part.index].first).bind(2, parts[part.index].second);
    sqlite::bind_params(q, variants, 3);
    q.bind(3 + static_cast<int>(variants.size()), limit);
    while (q.step()) part.take(q.integer(0));
  });
}

// Whether the segments of module `id` named by `mask` hold one of the
// needles of `matcher`, read by pieces of the stored text: a run of
// neighbouring segments is one piece. Nothing when the module has no
// segments (a text of one segment) or its text cannot be opened so: then
// the whole text is checked.
struct SegmentReader {
  sqlite::Db& db;
  sqlite::Stmt ends;
  ContainsAny matcher;
  std::string piece;
  std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> blob{nullptr, sqlite3_blob_close};

  SegmentReader(sqlite::Db& d, const std::vector<std::string>& variants)
      : db(d), ends(d.prepare("SELECT ends FROM text_segments WHERE module_id = ?")) {
    for (const auto& v : variants) matcher.add(v);
  }

  std::optional<bool> found(int64_t id, SegmentMask mask) {
    ends.reset();
    ends.bind(1, id);
    if (!ends.step()) return std::nullopt;
    const std::vector<int64_t> at = decode_postings(ends.blob(0));  // running sums: the ends
    sqlite3_blob* b = blob.release();
    const int rc = b ? sqlite3_blob_reopen(b, id) : sqlite3_blob_open(db.get(), "main", "modules", "source", id, 0, &b);
    blob.reset(b);
    if (rc != SQLITE_OK) {
      blob.reset();
      return std::nullopt;
    }
    const int64_t size = sqlite3_blob_bytes(blob.get());
    for (size_t j = 0; j < at.size(); ++j) {
      if (!(j < 64 && (mask >> j) & 1u)) continue;
      size_t last = j;
      while (last + 1 < at.size() && last + 1 < 64 && (mask >> (last + 1)) & 1u) ++last;
      const int64_t from = j == 0 ? 0 : at[j - 1], to = std::min(at[last], size);
      j = last;
      if (to <= from) continue;
      piece.resize(static_cast<size_t>(to - from));
      if (sqlite3_blob_read(blob.get(), piece.data(), static_cast<int>(to - from), static_cast<int>(from)) != SQLITE_OK)
        throw DbError(std::string("SQLite: ") + sqlite3_errmsg(db.get()));
      if (matcher.found_in(piece)) return true;
    }
    return false;
  }
};

// The candidates from `from` to `to` checked by one part: a candidate
// named by segment by the segments of its text (SegmentReader), where it
// has them, any other by the statement `check` on its whole text.
void check_part(sqlite::Db& db, Part& part, const std::string& check, const std::vector<std::string>& variants,
                const std::vector<Candidate>& candidates, size_t from, size_t to, bool segmented) {
  register_contains_any(db.get());
  stop_when_needless(db, part);
  auto q = db.prepare(check);
  std::optional<SegmentReader> segments;
  if (segmented) segments.emplace(db, variants);
  for (size_t k = from; k < to && part.found.load() < part.limit; ++k) {
    if (part.index > 0 && part.needless()) return;
    const Candidate& c = candidates[k];
    if (c.segments != ALL_SEGMENTS) {
      if (const auto hit = segments->found(c.id, c.segments)) {
        if (*hit) part.take(c.id);
        continue;
      }
    }
    q.reset();  // bindings too
    q.bind(1, c.id);
    sqlite::bind_params(q, variants, 2);
    if (q.step()) part.take(c.id);
  }
}

// The check of the candidates the trigram index gave, ascending: the same
// rule on fewer texts, on the segments the index names where it names some.
// Many candidates are cut into parts as a scan is.
std::vector<int64_t> check_candidates(sqlite::Db& index, const std::filesystem::path& index_path,
                                      sqlite::ReadPool* readers, const std::vector<std::string>& variants, int64_t limit,
                                      const std::vector<Candidate>& candidates, const RunParts& run,
                                      size_t most_parts) {
  if (candidates.empty()) return {};
  const bool segmented = std::any_of(candidates.begin(), candidates.end(),
                                     [](const Candidate& c) { return c.segments != ALL_SEGMENTS; });
  // Candidates named by segment are mostly large texts: a few are worth a
  // part of their own.
  const size_t count = candidates.size() < 2 * static_cast<size_t>(TEXT_PART_ROWS) && !segmented
                           ? 1
                           : std::clamp<size_t>(candidates.size() / CANDIDATES_PER_PART, 1, most_parts);
  std::string sql = "SELECT 1 FROM modules WHERE id = ? AND contains_any(source";
  for (size_t i = 0; i < variants.size(); ++i) sql += ", ?";
  sql += ")";
  return run_parts(index, index_path, readers, count, limit, run, [&](sqlite::Db& db, Part& part) {
    const size_t from = candidates.size() * part.index / count, to = candidates.size() * (part.index + 1) / count;
    check_part(db, part, sql, variants, candidates, from, to, segmented);
  });
}

// `most_parts`: how many parts the candidates may be cut into, for runners
// that balance many small parts over their threads.
// `skip`: ids, ascending, left out as if their texts did not match.
// `readers`: connections to the file of `index_db` kept for its readers.
std::vector<int64_t> text_pass(sqlite::Db& index_db, const std::vector<std::string>& variants, int64_t limit,
                               const RunParts& run, size_t most_parts, const std::vector<int64_t>& skip = {},
                               sqlite::ReadPool* readers = nullptr) {
  if (variants.empty() || limit <= 0) return {};
  const std::filesystem::path index_path = file_of(index_db);
  sqlite::Reader reader(readers, index_path);
  sqlite::Db& index = *reader;
  const auto candidates = trigram_segments(index, variants);
  if (candidates) {
    std::vector<Candidate> left;
    left.reserve(candidates->size());
    for (const auto& c : *candidates)
      if (!std::binary_search(skip.begin(), skip.end(), c.id)) left.push_back(c);
    return check_candidates(index, index_path, readers, variants, limit, left, run, most_parts);
  }
  return scan_all(index, index_path, readers, variants, limit, run, skip);
}

}  // namespace

std::vector<int64_t> text_matches(sqlite::Db& index, const std::vector<std::string>& variants, int64_t limit,
                                  const ThreadStart& start) {
  return text_pass(index, variants, limit, on_threads(start), TEXT_SCAN_PARTS);
}

std::vector<int64_t> text_matches(sqlite::Db& index, const std::vector<std::string>& variants, int64_t limit,
                                  parallel::Pool* pool) {
  return text_pass(index, variants, limit, on_pool(pool), POOL_CANDIDATE_PARTS);
}

std::vector<int64_t> text_matches_except(sqlite::Db& index, const std::vector<std::string>& variants, int64_t limit,
                                         parallel::Pool* pool, const std::vector<int64_t>& skip,
                                         sqlite::ReadPool* readers) {
  return text_pass(index, variants, limit, on_pool(pool), POOL_CANDIDATE_PARTS, skip, readers);
}

}  // namespace korvalis::indexer
