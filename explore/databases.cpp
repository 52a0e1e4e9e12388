#include "explore/databases.h"

#include <thread>

#include "base/errors.h"
#include "base/swap_mark.h"
#include "dependencies/read.h"

namespace korvalis::explore {

Generation::Generation(fs::path file, std::optional<files::FileStamp> stamp, bool kept)
    : file_(std::move(file)),
      stamp_(std::move(stamp)),
      kept_(kept),
      reading_(platform::lock_shared(file_)),
      readers_(
          file_,
          [this](sqlite::Db& db) {
            // The file is open once its header is read; by then the name must
            // still be the generation's file, else the connection reads another
            // (and the request waits for one of the generation's own).
            if (!kept_ || !stamp_) return true;
            db.exec("PRAGMA schema_version");
            return files::stamp_of(file_) == stamp_;
          },
          SWAP_WAIT, SWAPPED_MESSAGE) {}

sqlite::ReadPool::Lease Generation::connect() {
  std::error_code ec;
  if (!fs::exists(file_, ec)) throw UserError("Нет индекса: " + files::path_text(file_));
  return readers_.take();
}

indexer::Counts Generation::counts() {
  return counts_.get([&] {
    auto db = connect();
    return indexer::counts(*db);
  });
}

int64_t Generation::reference_count() {
  return references_.get([&] {
    auto db = connect();
    return dependencies::reference_count(*db);
  });
}

std::shared_ptr<const indexer::SearchNames> Generation::search_names() {
  if (!kept_) return nullptr;
  return names_.get([&]() -> std::shared_ptr<const indexer::SearchNames> {
    auto db = connect();
    auto loaded = indexer::SearchNames::load(*db);
    if (!loaded) return nullptr;
    return std::make_shared<const indexer::SearchNames>(std::move(*loaded));
  });
}

DatabaseFile::DatabaseFile(fs::path file, bool yields_to_swaps, Prepare prepare)
    : file_(std::move(file)), yields_(yields_to_swaps), prepare_(prepare) {}

void DatabaseFile::let_go() {
  std::shared_ptr<Generation> gone;
  std::lock_guard lock(mu_);
  gone.swap(current_);  // closed, if nobody holds it, once the lock is released
}

std::shared_ptr<Generation> DatabaseFile::current() {
  if (yields_) {
    const auto give_up = std::chrono::steady_clock::now() + SWAP_WAIT;
    for (bool gone = false; files::swap_pending(file_);) {
      if (!gone) let_go();
      gone = true;
      if (std::chrono::steady_clock::now() >= give_up) break;
      std::this_thread::sleep_for(SWAP_POLL);
    }
  }
  // Taken before any connection of a new generation opens: a file swapped
  // in meanwhile is newer than the stamp, and the next call sees it.
  std::optional<files::FileStamp> stamp = files::stamp_of(file_);
  const auto held = [&]() -> std::shared_ptr<Generation> {
    std::lock_guard lock(mu_);
    return current_ && current_->stamp() == stamp ? current_ : nullptr;
  };
  if (auto g = held()) return g;
  std::lock_guard making(making_);
  if (auto g = held()) return g;  // made by another reader meanwhile
  auto made = std::make_shared<Generation>(file_, std::move(stamp), true);
  if (prepare_) prepare_(*made);
  std::shared_ptr<Generation> gone;
  std::lock_guard lock(mu_);
  gone = std::move(current_);
  current_ = made;
  return made;
}

void DatabaseFile::look_for_swap() {
  if (yields_ && files::swap_pending(file_)) let_go();
}

void DatabaseFile::close_idle() {
  std::shared_ptr<Generation> now;
  {
    std::lock_guard lock(mu_);
    now = current_;
  }
  if (now) now->readers().close_idle();
}

// What one request holds: a generation per file, the three taken together
// at the first use of any.
struct Databases::Held {
  DatabaseFiles& files;
  std::mutex mu;
  bool taken = false;
  std::shared_ptr<Generation> generations[3];
};

const fs::path& Databases::path(DbFile file) const {
  switch (file) {
    case DbFile::index:
      return index;
    case DbFile::dependencies:
      return dependencies;
    case DbFile::metadata:
      break;
  }
  return metadata;
}

Databases databases_in(const fs::path& data_dir) {
  return {data_dir / "index.sqlite3", data_dir / "dependencies.sqlite3", data_dir / "metadata.sqlite3"};
}

namespace {

// The index's search names, loaded once a new generation of it is made.
void load_search_names(Generation& g) {
  try {
    g.search_names();
  } catch (const std::exception&) {
    // No file, or one that cannot be read: the request that reads it says so.
  }
}

}  // namespace

DatabaseFiles::DatabaseFiles(const Databases& paths, bool yields_to_swaps)
    : paths_{paths.index, paths.dependencies, paths.metadata, nullptr, nullptr, paths.source},
      files_{DatabaseFile(paths.index, yields_to_swaps, load_search_names),
             DatabaseFile(paths.dependencies, yields_to_swaps), DatabaseFile(paths.metadata, yields_to_swaps)} {}

void DatabaseFiles::ready() { files_[static_cast<int>(DbFile::index)].current(); }

Databases DatabaseFiles::request(parallel::Pool* scans) {
  Databases db = paths_;
  db.scans = scans;
  db.held = std::make_shared<Databases::Held>(*this);
  return db;
}

DatabaseFile& DatabaseFiles::operator[](DbFile file) { return files_[static_cast<int>(file)]; }

void DatabaseFiles::look_for_swaps() {
  for (DatabaseFile& f : files_) f.look_for_swap();
}

void DatabaseFiles::close_idle() {
  for (DatabaseFile& f : files_) f.close_idle();
}

void DatabaseFiles::take_together(std::shared_ptr<Generation> (&out)[3]) {
  const fs::path set = paths_.index.parent_path() / files::SWAP_SET;
  const auto give_up = std::chrono::steady_clock::now() + SWAP_WAIT;
  for (;;) {
    // Not between the rebuild's renames of the three.
    while (files::swap_pending(set) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(SWAP_POLL);
    for (int k = 0; k < 3; ++k) out[k] = files_[k].current();
    if (std::chrono::steady_clock::now() >= give_up) return;  // a swap that outlasts the wait: as they are
    // Taken while the rebuild renamed one of them: again.
    bool same = !files::swap_pending(set);
    for (int k = 0; k < 3 && same; ++k) same = files::stamp_of(files_[k].file()) == out[k]->stamp();
    if (same) return;
  }
}

std::shared_ptr<Generation> generation(const Databases& db, DbFile file) {
  if (!db.held) return std::make_shared<Generation>(db.path(file), std::nullopt, false);
  Databases::Held& held = *db.held;
  std::lock_guard lock(held.mu);
  if (!held.taken) {
    held.files.take_together(held.generations);
    held.taken = true;
  }
  return held.generations[static_cast<int>(file)];
}

Connection connect(const Databases& db, DbFile file) { return Connection(generation(db, file)); }

sqlite::Db connect(const fs::path& db_path) {
  std::error_code ec;
  if (!fs::exists(db_path, ec)) throw UserError("Нет индекса: " + files::path_text(db_path));
  return sqlite::open_read_only(db_path);
}

SearchConnection connect_for_search(const Databases& db) { return {connect(db, DbFile::index)}; }

indexer::SearchOptions SearchConnection::options(const Databases& on) const {
  indexer::SearchOptions o;
  o.scans = on.scans;
  o.names = index.generation().search_names().get();
  o.readers = &index.generation().readers();
  return o;
}

}  // namespace korvalis::explore
