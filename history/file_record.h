#pragma once
// What the writer knows of the files of the newest version: each file's
// size, modification time and blob id, so that the next version reads and
// hashes only the files whose size or time differ. Used inside history/
// only.
//
// Kept in the repository's own folder, beside what git keeps there (git
// reads no file of that name), in the byte order of the machine that wrote
// it:
//
//   history.git/korvalis-files
//     "korvalis-history-files 1\n"         25 bytes
//     tree                                  20 bytes: the tree these files make
//     count                                 u64
//     per file, by path (path_less):
//       shared, rest                        u16 each: the bytes the path shares with
//                                           the one before, and how many follow
//       path's rest                         rest bytes ("/"-separated UTF-8)
//       size, time                          u64, i64 (ns since 1970, as listed;
//                                           INT64_MIN: not recorded)
//       blob                                20 bytes
//     SHA-1 of every byte above             20 bytes
//
// The record is trusted only while its tree is the tree of the repository's
// newest version: a version written by another writer, a run killed between
// the reference and the record, a repository replaced, all leave it
// unmatched, and then every file is read again. A record cut short or
// altered fails its last line and is not read at all.
//
// The limit of any such record: a file rewritten with the same size and the
// same modification time reads as unchanged. A time is the system's, whose
// clock ticks coarsely (a few milliseconds on Linux, 2 seconds on FAT), so
// a file whose time lies within RACY of the moment its version was recorded
// (or after it) could still change within that tick unseen: its time is not
// recorded ("-"), and the next version reads it again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <git2.h>

namespace korvalis::history {

namespace fs = std::filesystem;

inline constexpr const char* FILE_RECORD = "korvalis-files";
inline constexpr std::chrono::seconds RACY{2};

// The order of the export's files in a listing (each folder's entries by
// code points, a folder's files right after its name): the byte order of
// the "/"-separated paths with "/" before every other byte.
//   "Catalogs/Валюты/Ext/ObjectModule.bsl" < "Catalogs/Валюты.xml" < "Catalogs/Валюты_.xml"
bool path_less(std::string_view a, std::string_view b);

struct RecordedFile {
  std::string path;           // "/"-separated
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;  // listing::Entry::modified; none: read it again next time
  git_oid blob{};
  bool operator==(const RecordedFile& o) const {
    return path == o.path && size == o.size && mtime == o.mtime && git_oid_equal(&blob, &o.blob);
  }
};

struct FileRecord {
  git_oid tree{};
  std::vector<RecordedFile> files;  // by path_less, no path twice
};

// SHA-1 of the parts one after another, through OpenSSL (an order of
// magnitude faster than the collision-detecting SHA-1 libgit2 hashes with).
// Throws UserError when the library fails.
git_oid sha1(std::initializer_list<std::string_view> parts);

// The record in `file`, or nothing when there is none or it is not whole,
// not of this form, or not in path_less order.
std::optional<FileRecord> load_record(const fs::path& file);

// Writes the record beside `file` and renames it over (no sync: a record
// lost with a power cut only costs the next version a reading of every
// file). A failure removes the old record and the temporary file and
// returns false: the record is a shortcut, never needed.
bool save_record(const FileRecord& record, const fs::path& file);

}  // namespace korvalis::history
