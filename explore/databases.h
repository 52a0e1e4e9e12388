#pragma once
// The installation's three databases as their readers see them.
//
// Each file (index.sqlite3, dependencies.sqlite3, metadata.sqlite3) is read
// through a generation of it: the file's stamp when the generation was
// taken, the read-only connections kept for it, and what is held in memory
// from it (the counts /api/status shows, the names the search scans). A
// server keeps one owner per file (DatabaseFile), which alone looks at the
// file's stamp and hands every reader the current generation, as a
// shared_ptr the reader holds for the length of its request; when the
// rebuild has swapped a new file in, the next reader gets a new generation,
// while those holding the old one read on from it. The old generation, its
// connections with it, goes when its last reader is done.
//
//   DatabaseFiles files(databases_in(data));          a server's, for its run
//   const Databases db = files.request(&scans);       one per request
//   auto index = connect(db, DbFile::index);          the generation taken at
//   indexer::counts(*index);                          first use, then held
//
// Without a server, a Databases of paths alone opens a generation of its
// own for each call that reads through it (nothing kept between calls):
//
//   const Databases db = databases_in(data);
//   auto index = connect(db, DbFile::index);          opened, closed on return
//
// Windows refuses to replace a file that any process holds open. The
// rebuild marks its pending swap beside the file (base/swap_mark.h); the
// owner, once it sees the mark, hands out the old generation no more, so
// its connections close as the requests holding it end, and new readers
// wait for the new file (polling every SWAP_POLL, at most SWAP_WAIT and at
// most until the mark's time; then they read the file as it is). An idle
// server lets go the same way: it calls look_for_swaps every SWAP_LOOK. On
// Linux a file is replaced under its readers, and the owner does not wait.
//
// Note: connections open by the file's name, and an old generation cannot
// open its file once a rebuild has swapped another in (SQLite opens no file
// through a link, so not "/proc/self/fd/N" either). So a connection that a
// generation of a server opens after its first is checked: when the name
// no longer leads to the generation's file, it is closed and the request
// waits for one of the generation's own connections to come back (the
// requests that hold them are under way and end), at most SWAP_WAIT; so a
// request reads one build from start to end. Only one that holds every
// connection of its generation itself and asks for another is refused,
// with SWAPPED_MESSAGE, rather than read from two builds.
//
// A request that reads more than one file takes the three generations at
// once (DatabaseFiles::request): never while a rebuild swaps them
// (between the rebuild's first and last rename, marked beside them), and
// again when a file changed while they were taken; so what it reads of the
// three comes from one rebuild.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/files.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/read_pool.h"
#include "base/sqlite.h"
#include "indexer/read.h"
#include "indexer/search.h"
#include "indexer/search_names.h"

namespace korvalis::explore {

namespace fs = std::filesystem;

// Whether an owner lets go of a file whose swap is pending: where an open
// file cannot be replaced.
#ifdef _WIN32
inline constexpr bool YIELDS_TO_SWAPS = true;
#else
inline constexpr bool YIELDS_TO_SWAPS = false;
#endif
// The longest a reader waits for a pending swap, and how often it looks.
inline constexpr std::chrono::milliseconds SWAP_WAIT{10000};
inline constexpr std::chrono::milliseconds SWAP_POLL{20};
// How often a server that yields to swaps looks for them between requests
// (DatabaseFiles::look_for_swaps).
inline constexpr std::chrono::milliseconds SWAP_LOOK{100};

inline constexpr const char* SWAPPED_MESSAGE = "Индекс обновился во время запроса. Повторите запрос.";

// One generation of one database file. What it keeps is read once, at its
// first use, from the generation's own connections.
class Generation {
 public:
  // `kept`: held by an owner across requests, so worth the names in memory.
  Generation(fs::path file, std::optional<files::FileStamp> stamp, bool kept);
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;

  const fs::path& file() const { return file_; }
  // How the file looked before the generation's first connection opened.
  const std::optional<files::FileStamp>& stamp() const { return stamp_; }
  // The connections kept for this generation.
  sqlite::ReadPool& readers() { return readers_; }

  // A kept connection. Throws UserError "Нет индекса: {path}" when the file
  // does not exist, DbError when it cannot be opened.
  sqlite::ReadPool::Lease connect();

  // index.sqlite3: its counts (indexer::counts).
  indexer::Counts counts();
  // dependencies.sqlite3: its references (dependencies::reference_count).
  int64_t reference_count();
  // index.sqlite3: its names for the search; none for a generation opened
  // for one call (the passes read the tables then), or a file built before
  // them.
  std::shared_ptr<const indexer::SearchNames> search_names();

 private:
  // A value read at the first call; the calls meanwhile wait for it.
  template <class T>
  struct Once {
    std::mutex mu;
    std::optional<T> value;
    template <class Read>
    T get(Read read) {
      std::lock_guard lock(mu);
      if (!value) value = read();
      return *value;
    }
  };

  const fs::path file_;
  const std::optional<files::FileStamp> stamp_;
  const bool kept_;
  // Held while the generation lives, so that the rebuild never writes the
  // file under it once another has taken its name (cli/rebuild.cpp keeps
  // the previous database to bring it up to date next time).
  const std::optional<platform::ContentLock> reading_;
  sqlite::ReadPool readers_;
  Once<indexer::Counts> counts_;
  Once<int64_t> references_;
  Once<std::shared_ptr<const indexer::SearchNames>> names_;
};

// The owner of one file's generations: hands out the current one, and
// alone looks whether the file has changed (files::stamp_of, and the
// rebuild's mark where it yields to swaps).
class DatabaseFile {
 public:
  // `prepare` readies each new generation before any reader is handed it
  // (the index's search names loaded); its failures are left to the
  // readers, who meet them again.
  using Prepare = void (*)(Generation&);
  explicit DatabaseFile(fs::path file, bool yields_to_swaps = YIELDS_TO_SWAPS, Prepare prepare = nullptr);
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;

  const fs::path& file() const { return file_; }
  // The generation of the file as it is now: the one handed out before
  // while the file's stamp holds, else a new one, prepared first (the
  // readers who want it meanwhile wait for it; those of the old one read
  // on). While a swap is pending (yielding owners only) it first waits, as
  // the header says.
  std::shared_ptr<Generation> current();
  // Lets go of the current generation when a swap is pending (yielding
  // owners only), without waiting: for a server's idle check, so that a
  // studio nobody asks still lets go of the file.
  void look_for_swap();
  // Closes the idle kept connections of the current generation.
  void close_idle();

 private:
  void let_go();

  const fs::path file_;
  const bool yields_;
  const Prepare prepare_;
  std::mutex making_;  // held while a new generation is made and prepared
  std::mutex mu_;
  std::shared_ptr<Generation> current_;
};

// Which of the three files.
enum class DbFile { index, dependencies, metadata };

class DatabaseFiles;

// The installation's databases, as a reader names them: the three paths,
// the threads that scan module texts, and, for a request of a server, the
// generations it reads (taken from the server's owners at first use, then
// held until the last copy of this object goes).
struct Databases {
  fs::path index;              // index.sqlite3
  fs::path dependencies = {};  // dependencies.sqlite3
  fs::path metadata = {};      // metadata.sqlite3
  // The threads that scan module texts, shared by every reader of a server;
  // none: the calling thread scans alone.
  parallel::Pool* scans = nullptr;

  // The generations of one request (DatabaseFiles::request); none: every
  // call opens a generation of its own.
  struct Held;
  std::shared_ptr<Held> held = nullptr;
  // The export folder, where the history is looked for first (a git work
  // tree of the user's own, explore/history.h); none: data/history.git.
  fs::path source = {};

  const fs::path& path(DbFile file) const;
};

// The databases of a data folder under their usual names.
Databases databases_in(const fs::path& data_dir);

// The owners of the three files, kept by a server (the studio, the MCP
// server) for its whole run.
class DatabaseFiles {
 public:
  // A server calls look_for_swaps and close_idle when idle (the MCP server
  // closes the idle connections after each call: it waits on its input
  // between them), so that an idle server holds no file a swap waits for.
  explicit DatabaseFiles(const Databases& paths, bool yields_to_swaps = YIELDS_TO_SWAPS);

  // A Databases for one request, scanning on `scans`.
  Databases request(parallel::Pool* scans = nullptr);
  // Makes the current generation of the index, prepared, where its file is
  // new: its search names are in memory before the first request that
  // reads it. A server calls it at start and every SWAP_LOOK, on a thread
  // that may wait.
  void ready();
  DatabaseFile& operator[](DbFile file);
  void look_for_swaps();
  void close_idle();
  // The current generations of the three files, taken together as the
  // header says (by DbFile).
  void take_together(std::shared_ptr<Generation> (&out)[3]);

 private:
  const Databases paths_;
  DatabaseFile files_[3];  // by DbFile
};

// The generation of `file` that the reader of `db` reads: the one its
// request holds (taken now when first asked), or one opened for the caller.
std::shared_ptr<Generation> generation(const Databases& db, DbFile file);

// A kept connection of a generation, held together with the generation.
class Connection {
 public:
  explicit Connection(std::shared_ptr<Generation> generation)
      : generation_(std::move(generation)), lease_(generation_->connect()) {}
  sqlite::Db& operator*() { return *lease_; }
  sqlite::Db* operator->() { return &*lease_; }
  Generation& generation() const { return *generation_; }

 private:
  std::shared_ptr<Generation> generation_;  // outlives the lease
  sqlite::ReadPool::Lease lease_;
};

// A connection to `file` of `db`, through its generation. Throws UserError
// "Нет индекса: {path}" when the file does not exist.
Connection connect(const Databases& db, DbFile file);

// A read-only connection opened for the caller alone, outside any
// generation (the assistant's context, the extension's save). Throws
// UserError "Нет индекса: {path}" when the file does not exist.
sqlite::Db connect(const fs::path& db_path);

// What a search reads the index with: a connection of the index's
// generation, and the options that give the search the generation's names,
// its kept connections and the threads of `db`.
struct SearchConnection {
  Connection index;
  sqlite::Db& db() { return *index; }
  indexer::SearchOptions options(const Databases& on) const;
};
SearchConnection connect_for_search(const Databases& db);

}  // namespace korvalis::explore
