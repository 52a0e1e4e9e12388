#pragma once
// The configuration's history: every export's version in a git repository,
// and what changed between two versions.
//
//   data/history.git        a bare repository that `index` writes, one
//                           commit per export that differs from the last:
//     refs/heads/main       the newest version; HEAD names it
//     commit                author and committer "Korvalis", the run's time,
//                           "Выгрузка 02.01.2027 03:00: изменено 12 модулей в 5 объектах"
//     tree                  the export's files as they are (every one but
//                           ConfigDumpInfo.xml at the top), mode 100644
//   data/history.git/korvalis-files
//                           the writer's own record of the newest version's
//                           files: size, time and blob of each
//                           (history/file_record.h)
//
// When the export folder is inside a git work tree of the user's own, that
// repository is the history instead: it is only read, and its versions are
// the commits of HEAD's first-parent line that changed the export's folder.
//
// A version is written objects first and the reference last, so a run
// killed at any point leaves the repository as it was or with the whole new
// version; the files a killed run leaves (temporary objects, lock files) are
// cleared by the next writer, who holds the rebuild's lock as every writer
// must.
//
// Change trees. Between two versions (or two export folders), per object
// (indexer::parts_info: Catalogs/Валюты.xml and everything below
// Catalogs/Валюты/ are the object (Catalogs, Валюты)):
//   object   added / removed   its XML description added or removed (an
//                              object without one, such as Ext/...bsl: all
//                              its files added or removed)
//            changed           any other change of its XML or its folder
//   module   a .bsl file added, removed or changed
//   method   within a changed module, by name (Unicode case folding; a
//            second method of one name is told by its place among them):
//            changed when its lines from the declaration to its end differ;
//            moved but equal is no change
//   file     every other file of the object; binary ones are named, never
//            shown
//
// Paths given and answered are module paths: relative to the export, with
// the system's separator (either separator is accepted).

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/listing.h"

namespace korvalis::history {

namespace fs = std::filesystem;

// --- Where the history is -------------------------------------------------

struct Location {
  fs::path repository;  // data/history.git, or the user's git folder
  std::string prefix;   // the export's folder within the user's work tree, "/"-separated; "" at its top
  bool own = true;      // data/history.git, written by `index`
};

// data/history.git.
fs::path own_repository(const fs::path& data_dir);
// The user's git work tree that holds `source_dir` (its git folder and the
// export's place in it), or nothing when there is none (a bare repository
// does not count).
std::optional<Location> user_work_tree(const fs::path& source_dir);
// The user's work tree when there is one, else data/history.git.
Location locate(const fs::path& data_dir, const fs::path& source_dir);

// --- Change trees ---------------------------------------------------------

enum class Status { added, removed, changed };
// "added", "removed", "changed".
const char* status_name(Status s);

struct MethodChange {
  std::string name;       // as the newer text writes it (the older one for a removed method)
  Status status;
  int64_t old_line = 0;   // the declaration's line; 0 when added
  int64_t new_line = 0;   // 0 when removed
  bool operator==(const MethodChange&) const = default;
};

struct FileChange {
  std::string path;  // "/"-separated
  Status status;
  bool binary = false;
  std::vector<MethodChange> methods;  // modules only, when methods were compared
  bool operator==(const FileChange&) const = default;
};

struct ObjectChange {
  std::string category;
  std::string name;
  Status status;
  std::vector<FileChange> modules;  // .bsl files, by path
  std::vector<FileChange> files;    // the rest, by path
  bool operator==(const ObjectChange&) const = default;
};

struct Counts {
  int64_t added = 0, removed = 0, changed = 0;
  int64_t total() const { return added + removed + changed; }
  void add(Status s);
  bool operator==(const Counts&) const = default;
};

struct ChangeTree {
  std::vector<ObjectChange> objects;  // by category, then name
  Counts object_counts, modules, methods, files;
  bool empty() const { return objects.empty(); }
};

// {"counts": {"objects": {"added", "removed", "changed"}, "modules": ...,
//   "methods": ..., "files": ...},
//  "objects": [{"category", "name", "status",
//               "modules": [{"path", "status", "methods": [{"name", "status", "old_line", "new_line"}]}],
//               "files": [{"path", "status", "binary"}]}],
//  "truncated": false}
// At most `object_limit` objects; "truncated" tells that some were left out.
json::OrderedJson to_json(const ChangeTree& tree, size_t object_limit = SIZE_MAX);
// The same as Russian text, one line per object, module, method and file.
std::string to_text(const ChangeTree& tree);

// One method of a module's text (LF line ends), from its declaration's line
// to its end line (the first КонецПроцедуры/КонецФункции line after it, else
// the line before the next declaration, else the text's last line).
struct MethodText {
  std::string name;  // as written
  std::string key;   // folded name, with "#2", "#3" for the second, third of one name
  int64_t line = 0;
  int64_t end = 0;
  std::string text;
};
std::vector<MethodText> methods_of(std::string_view text);

// The text of a file as the history shows it (indexer::decode_source), or
// nothing when it is binary: a NUL byte in its first 8000 bytes without a
// UTF-16 byte-order mark. A .bsl file is always text.
std::optional<std::string> text_of(std::string_view path, std::string bytes);

// --- Writing (under the rebuild's lock) ----------------------------------

struct Recorded {
  std::string id;       // the new commit
  std::string message;
};

// The commit message of a version made at `local` with these counts:
//   "Выгрузка 02.01.2027 03:00: изменено 12 модулей в 5 объектах"
//   first:  "Выгрузка 02.01.2027 03:00: первая версия, 1234 модуля в 567 объектах"
std::string version_message(const std::tm& local, int64_t modules, int64_t objects, bool first);

// Commits the export `source` (its files as `files`, a listing of it) at
// time `when` to the bare repository `repository`, made when missing.
// Nothing when the export equals the newest version. Throws UserError with
// the library's message on failure. Reads nothing but the export and the
// repository's folder: it may run beside the databases' builds.
//
// Only the files whose listed size or time differ from the record of the
// newest version are read, and the new tree is that version's with only
// the changed paths changed; the trees, blobs and commits are those of the
// whole export written anew. Without a record that matches, every file is
// read and the whole tree written, the folders of one depth on several
// threads.
//
// `proceed`, when given, is asked once the new tree is written, before it
// becomes a version: false leaves the versions as they were (the objects
// written meanwhile stay unreachable) and gives nothing.
std::optional<Recorded> record_export(const fs::path& repository, const fs::path& source,
                                      const listing::Listing& files, std::time_t when,
                                      const std::function<bool()>& proceed = {});

struct Pruned {
  int64_t kept = 0;     // versions left
  int64_t removed = 0;  // versions dropped
  int64_t objects = 0;  // objects in the one pack that holds what is left
};
// Keeps the newest `keep` versions (the oldest of them made a first
// version, with its own tree, times and message) and removes every object
// no longer reachable: what is left is packed into one pack, then the
// reference moves, then the loose objects and older packs go. Throws
// UserError for keep < 1 or a repository without versions.
Pruned prune(const fs::path& repository, int64_t keep);

// --- Reading ----------------------------------------------------------------

// Another export compared with `base` (both folders of an export):
// everything that changed from `base` to `other`, methods included.
ChangeTree compare_folders(const fs::path& base, const fs::path& other);

// The versions, newest first, from `offset`, at most `limit`:
//   {"versions": [{"id", "time", "message", "counts": {"objects", "modules", "files"}}],
//    "total", "offset", "own"}
// "time" is the commit's own local time with its offset:
// "2027-01-02T03:00:00+03:00". No repository: no versions.
json::OrderedJson versions(const Location& at, int64_t offset, int64_t limit);

// The change tree from version `from` to version `to` (4 to 40 hex digits
// each): `to` empty is the newest version, `from` empty the version before
// `to` (none before the first: everything added). {"from", "to"} and the
// tree's members. Throws NotFound "Версия не найдена" for an unknown id.
json::OrderedJson changes(const Location& at, std::string_view from, std::string_view to);

// One file between two versions, as above:
//   {"path", "from", "to", "status", "binary", "old_text", "new_text",
//    "hunks": [{"old_start", "old_lines", "new_start", "new_lines",
//               "lines": [{"kind": " " | "+" | "-", "old", "new", "text"}]}]}
// A line's "old" or "new" is null where it has none; a binary file has
// neither texts nor hunks. Throws NotFound when the file is in neither.
json::OrderedJson diff(const Location& at, std::string_view path, std::string_view from, std::string_view to);

// The versions in which a file changed, newest first:
//   {"path", "versions": [{"id", "time", "message", "status"}]}
json::OrderedJson file_history(const Location& at, std::string_view path);

// The versions in which a module's method changed, newest first:
//   {"path", "method", "versions": [{"id", "time", "message", "status", "line"}]}
// "line" is its declaration's line in that version (in the version before,
// for a removal).
json::OrderedJson method_history(const Location& at, std::string_view path, std::string_view method);

// What changed since a version (hex digits) or a time ("2027-01-02",
// "2027-01-02 03:00", "2027-01-02T03:00:00", local time): the change tree
// from that version, or from the newest version made at or before the time
// (none: from nothing), to the newest, at most `object_limit` objects.
// Throws UserError for a text that is neither, NotFound for an unknown
// version or an empty history.
json::OrderedJson changes_since(const Location& at, std::string_view since, size_t object_limit);

}  // namespace korvalis::history
