/*
 * Keeps a record of an export's files and finds out what differs between two such records.
 * state_of makes a record from a folder listing, hashing on several threads, and takes over hashes
 * from a previous record where a file looks untouched. compare then judges by the hashes, not by
 * times. save_state and load_state carry a record to and from an SQLite file; load_state returns
 * the stored format as it is, so comparing it with build_format() is left to the caller.
 */
#include "cli/build_state.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <type_traits>

#include "base/files.h"
#include "base/platform.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "base/version.h"

namespace korvalis::cli {

namespace {

// Raised whenever a database's schema or what a build stores changes.
constexpr int STATE_LAYOUT = 2;

bool is_separator(fs::path::value_type c) { return c == '/' || c == fs::path::preferred_separator; }

// Whether the name a listed path ends with has the extension `ext` (".bsl"),
// in any case of its ASCII letters, as fs::path::extension finds it: not a
// name that only starts with its dot.
//   "Catalogs/А/Ext/Module.BSL", ".bsl"  ->  true      "CommonModules/.bsl"  ->  false
bool has_extension(const fs::path::string_type& path, std::string_view ext) {
  // Also guarantees that at least one character stands before the dot, which the next test reads.
  // `ext` has to be given in lower case, since only the path's letters are folded.
  if (path.size() <= ext.size()) return false;
  const size_t dot = path.size() - ext.size();
  if (is_separator(path[dot - 1])) return false;
  for (size_t k = 0; k < ext.size(); ++k) {
    // On a system with wide path characters the test above 127 must come before the cut to char:
    // 0x0462 would otherwise lose its high byte and pass for 0x62, "b".
    const auto c = static_cast<std::make_unsigned_t<fs::path::value_type>>(path[dot + k]);
    if (c > 127 || static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != ext[k]) return false;
  }
  return true;
}

// Only these files get a mark and a hash; changes to pictures, templates in other formats and the
// like are not seen by compare.
bool counted(const fs::path::string_type& relative) {
  return has_extension(relative, ".bsl") || has_extension(relative, ".xml");
}

// A listed path two levels down: "Catalogs/Валюты", "Catalogs/Валюты.xml".
bool two_levels(const fs::path::string_type& relative) {
  // Exactly one separator: "Configuration.xml" has none and "Catalogs/Валюты/Ext/ObjectModule.bsl"
  // has three, so neither counts.
  return std::count_if(relative.begin(), relative.end(), is_separator) == 1;
}

// Reads the whole file into memory and lets a read error through to the caller. The 20 bytes of
// SHA-1 become 40 lower-case hex digits.
std::string sha1_of(const fs::path& file) {
  const std::string bytes = files::read_file(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int k = 0; k < size; ++k) {
    out.push_back(HEX[digest[k] >> 4]);
    out.push_back(HEX[digest[k] & 15]);
  }
  return out;
}

// key_text and key_of must undo each other: save_state writes keys through the one and load_state
// reads them through the other, and a key that came back different would look like one file
// removed and another added.
std::string key_text(const fs::path::string_type& p) { return files::path_text(fs::path(p)); }

fs::path::string_type key_of(std::string_view text) { return files::utf8_path(text).native(); }

}  // namespace

std::string build_format() { return std::to_string(STATE_LAYOUT) + "/" + CONSOLE_VERSION; }

// A missing file, one without a format row and one that SQLite cannot read all give nullopt, so
// the caller sees either a whole record or none.
std::optional<BuildState> load_state(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  try {
    sqlite::Db db = sqlite::open_read_only(file);
    BuildState s;
    auto meta = db.prepare("SELECT value FROM meta WHERE key = 'format'");
    if (!meta.step()) return std::nullopt;
    s.format = meta.text(0);
    // In the order of the keys (Linux: the bytes, as SQLite's; elsewhere
    // the hint only misses), each put after the last.
    auto files_q = db.prepare("SELECT path, size, mtime, hash FROM files ORDER BY path");
    while (files_q.step())
      s.files.emplace_hint(s.files.end(), key_of(files_q.view(0)),
                           FileMark{files_q.integer(1), files_q.integer(2), std::string(files_q.view(3))});
    auto objects = db.prepare("SELECT path FROM objects ORDER BY path");
    while (objects.step()) s.objects.emplace_hint(s.objects.end(), key_of(objects.view(0)));
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Everything is written to a sibling file that replaces the old one at the end, so a failure on
// the way leaves the former record in place.
void save_state(const BuildState& state, const fs::path& file) {
  const fs::path building = files::hidden_sibling(file);
  {
    // The inner block closes the database before the file is synced and renamed.
    sqlite::Db db = sqlite::Db::open(building);
    // Journal and syncing can be off because the file counts for nothing until it is renamed;
    // sync_file below puts it on the disk in one go.
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
    db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
            "CREATE TABLE files (path TEXT PRIMARY KEY, size INTEGER, mtime INTEGER, hash TEXT) WITHOUT ROWID;"
            "CREATE TABLE objects (path TEXT PRIMARY KEY) WITHOUT ROWID");
    db.prepare("INSERT INTO meta(key, value) VALUES ('format', ?)").bind(1, state.format).run();
    auto f = db.prepare("INSERT INTO files(path, size, mtime, hash) VALUES (?, ?, ?, ?)");
    for (const auto& [path, mark] : state.files) f.bind_all(key_text(path), mark.size, mark.mtime, mark.hash).run();
    auto o = db.prepare("INSERT INTO objects(path) VALUES (?)");
    for (const auto& path : state.objects) o.bind(1, key_text(path)).run();
    db.exec("COMMIT");
  }
  platform::sync_file(building);
  if (const std::error_code ec = platform::replace_file(building, file)) {
    std::error_code ignored;
    fs::remove(building, ignored);
    throw fs::filesystem_error("rename", building, file, ec);
  }
}

BuildState state_of(const fs::path& source, const listing::Listing& listed, const BuildState* previous) {
  BuildState s;
  s.format = build_format();
  std::vector<std::pair<fs::path::string_type, FileMark*>> to_hash;
  auto next_old = previous ? previous->files.begin() : decltype(previous->files.begin()){};
  for (const listing::Entry& e : listed) {
    if (e.kind != listing::Kind::file && e.kind != listing::Kind::folder) continue;
    const bool file = e.kind == listing::Kind::file && counted(e.relative);
    if ((file || e.kind == listing::Kind::folder) && two_levels(e.relative)) s.objects.insert(s.objects.end(), e.relative);
    if (!file) continue;
    FileMark mark;
    mark.size = static_cast<int64_t>(e.size);
    mark.mtime = e.modified;  // as the listing found it
    // A std::map does not move its elements as it grows, so the pointer to this mark, kept in
    // to_hash, stays good while further files are added.
    FileMark& stored = s.files.emplace_hint(s.files.end(), e.relative, mark)->second;
    if (previous) {
      // The listing comes mostly in the order of the paths: the file after
      // the last one found is tried first.
      auto old = next_old != previous->files.end() && next_old->first == e.relative ? next_old
                                                                                    : previous->files.find(e.relative);
      if (old != previous->files.end()) next_old = std::next(old);
      // Size and time must both match for the old hash to be taken over without reading the file.
      // A time of 0 is never accepted as a match, so such a file is hashed each time.
      if (old != previous->files.end() && old->second.size == mark.size && old->second.mtime == mark.mtime &&
          mark.mtime != 0) {
        stored.hash = old->second.hash;
        continue;
      }
    }
    to_hash.emplace_back(e.relative, &stored);
  }
  // Each worker draws the next index from this counter, so no two get the same file, and each
  // writes only to that file's own mark. No lock is needed, as neither the vector nor the map
  // changes until the threads are joined.
  std::atomic<size_t> next = 0;
  // hardware_concurrency may return 0 when the number is unknown; the lower bound still gives one
  // worker.
  const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < n; ++t)
    threads.emplace_back([&] {
      for (size_t k; (k = next++) < to_hash.size();) {
        // The exception has to be caught here: one that leaves a thread's function ends the
        // program.
        try {
          to_hash[k].second->hash = sha1_of(source / fs::path(to_hash[k].first));
        } catch (const std::exception&) {
          to_hash[k].second->hash = "?";  // unreadable: changed until it reads again
        }
      }
    });
  for (auto& t : threads) t.join();
  return s;
}

// Counts modules and XML files apart and gathers the touched objects in a set, so an object
// reached through several files counts once. A changed module adds to `modules` but not to
// `objects`.
Changes compare(const BuildState& before, const BuildState& after) {
  Changes c;
  std::set<fs::path::string_type> objects;
  auto note = [&](const fs::path::string_type& path) {
    c.files.push_back(path);
    const fs::path relative(path);
    if (is_module(path)) {
      ++c.modules;
    } else {
      ++c.xml;
      auto it = relative.begin();
      // An XML file is put down to the first two parts of its path, the second without extension:
      // "Catalogs/Валюты.xml" and "Catalogs/Валюты/Forms/Ф.xml" both give "Catalogs/Валюты". A
      // file at the top, such as "Configuration.xml", stands for itself.
      fs::path object = *it;
      if (++it != relative.end()) object /= fs::path(*it).stem();
      objects.insert(object.native());
      if (path == fs::path("Configuration.xml").native()) c.configuration = true;
    }
  };
  // Both sides in the order of their paths, walked side by side: the files
  // added or changed, then those removed.
  std::vector<fs::path::string_type> removed;
  // Relies on both maps being sorted alike: the smaller key exists on one side only, and equal
  // keys are compared by hash. With before {А, Б} and after {Б, В}, А is removed, Б is compared
  // and В is added.
  for (auto a = after.files.begin(), b = before.files.begin(); a != after.files.end() || b != before.files.end();) {
    if (b == before.files.end() || (a != after.files.end() && a->first < b->first)) {
      note(a++->first);
    } else if (a == after.files.end() || b->first < a->first) {
      removed.push_back(b++->first);
    } else {
      // A file with a new time but the same hash is not a change. Two marks of "?" are equal as
      // text yet say nothing about the content, hence the second test.
      if (b->second.hash != a->second.hash || a->second.hash == "?") note(a->first);
      ++a, ++b;
    }
  }
  for (const auto& path : removed) note(path);
  // Called for paths that appeared or vanished at the second level, in either direction; a mere
  // change of content does not set objects_listed. The stem makes these names agree with those
  // from note.
  const auto listed = [&](const fs::path::string_type& p) {
    c.objects_listed = true;
    objects.insert((fs::path(p).parent_path() / fs::path(p).stem()).native());
  };
  for (auto a = after.objects.begin(), b = before.objects.begin(); a != after.objects.end() || b != before.objects.end();) {
    if (b == before.objects.end() || (a != after.objects.end() && *a < *b)) listed(*a++);
    else if (a == after.objects.end() || *b < *a) listed(*b++);
    else ++a, ++b;
  }
  c.objects = static_cast<int64_t>(objects.size());
  return c;
}

bool is_module(const fs::path::string_type& relative) { return has_extension(relative, ".bsl"); }

int64_t modules_of(const BuildState& state) {
  return std::count_if(state.files.begin(), state.files.end(), [](const auto& f) { return is_module(f.first); });
}

// An object often has both a folder and an XML file; "Catalogs/Валюты" and "Catalogs/Валюты.xml"
// lose their difference through stem() and count as one.
int64_t objects_of(const BuildState& state) {
  std::set<fs::path::string_type> objects;
  for (const auto& p : state.objects) objects.insert((fs::path(p).parent_path() / fs::path(p).stem()).native());
  return static_cast<int64_t>(objects.size());
}

}  // namespace korvalis::cli
