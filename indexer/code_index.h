#pragma once
// index.sqlite3: every BSL module of an export with its text and its
// declarations, and every XML file of the export.
//
//   modules   (id, path UNIQUE, category, object_name, size_bytes, lines, source)
//   symbols   (module_id -> modules.id, kind, name, line)
//   metadata  (path PRIMARY KEY, category, object_name, size_bytes)
//   module_fts  FTS5 (path, source) over the rows of `modules` (external
//               content), rowid = modules.id; absent where SQLite has no FTS5;
//               filled beside the rest of the build (full_text.h)
//   calls, methods, common_modules    the call index (calls.h)
//   extensions, extension_objects, extension_modules, interceptions
//               the installed extensions (extensions.h)
//
// Beside them, for the search: the trigram index of the texts
// (trigrams.h: module_trigrams, trigram_state, segment_masks,
// text_segments) and the names folded once
// (folded_names.h: module_names, symbol_names, the index of `symbols` by
// module and line).
//
// A build empties the tables first, so the file holds exactly one export.
// The export folder is only read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/listing.h"
#include "base/sqlite.h"

namespace korvalis::indexer {

namespace fs = std::filesystem;

inline constexpr const char* NO_EXPORT_MESSAGE =
    "Не найден Configuration.xml в указанной папке выгрузки 1С";
inline constexpr const char* DB_INSIDE_EXPORT_MESSAGE =
    "Индекс SQLite должен находиться ВНЕ исходной папки выгрузки";
inline constexpr const char* NO_INDEX_MESSAGE =
    "База индекса ещё не создана. Сначала запустите index.";
inline constexpr const char* NO_FTS_MESSAGE =
    "FTS5 недоступен: текстовый поиск работает в режиме LIKE.";

// Files stored between two commits of a build.
inline constexpr int64_t COMMIT_EVERY = 500;
// The full-text table reads path and text from `modules` (external content):
// the export's text is stored once, not twice.
inline constexpr const char* FTS_SCHEMA =
    "CREATE VIRTUAL TABLE module_fts USING fts5(path, source, content='modules', content_rowid='id', "
    "tokenize='unicode61')";

// Opens or creates the database, switches it to WAL, creates the schema
// where absent.
sqlite::Db connect(const fs::path& db_path);

struct BuildCounts {
  int64_t bsl = 0;
  int64_t xml = 0;
  int64_t symbols = 0;
  int64_t errors = 0;
  int64_t extensions = 0;  // of them, in the extensions (modules in `bsl`, symbols in `symbols`)
  int64_t extension_modules = 0;
  int64_t interceptions = 0;
  bool operator==(const BuildCounts&) const = default;
};

struct BuildOptions {
  // The file is new and replaces nothing until it is complete, so it may be
  // written without waiting for the disk.
  bool fresh_file = false;
  // Threads that read, decode and scan files; 0 picks one from the machine.
  unsigned workers = 0;
  // Fill the call index (calls.h); without it its tables stay empty.
  bool calls = true;
  // The listing of the export made by the caller; without it the build
  // lists the export itself.
  const listing::Listing* listing = nullptr;
  // Where to say how many files are stored (base/progress.h); empty: nowhere.
  fs::path progress;
  // The folder of the installed extensions' exports (extensions.h); empty
  // for none.
  fs::path extensions;
};

// Fills an open database from the export folder `root`. Per-file failures
// are reported on `err` ("Ошибка файла: PATH MESSAGE") and counted.
BuildCounts build(sqlite::Db& db, const fs::path& root, const BuildOptions& options,
                  std::ostream& out, std::ostream& err);

// An incremental build: the files `changed` (relative to `root`, as the
// listing writes them: added, changed or removed .bsl and .xml files) are
// taken out of the open database and, where `listed` still holds them,
// stored again, a module stored before keeping its id and a new one taking
// the next free id; then the calls and handlers that may reach otherwise
// are resolved again from the scans kept (call_scans.h, CallsAgain). The
// tables end as `build` of the same export would fill them.
struct UpdateCounts {
  int64_t bsl = 0;      // modules stored again or anew
  int64_t xml = 0;
  int64_t added = 0;    // modules new to the index
  int64_t removed = 0;  // modules gone from it
  int64_t errors = 0;
};
// The module ids of another index of the same export, for an update of an
// older copy of it (the rebuild's spare, cli/rebuild.cpp) that must end
// with the ids the other one would give: a module it holds keeps its id
// there, a new one takes the next id free in both. `changed` must then
// hold every file that differs between the two as well.
struct ModuleIds {
  std::map<std::string, int64_t> by_path;  // as modules.path
  int64_t highest = 0;
};
ModuleIds module_ids(const fs::path& db_path);

UpdateCounts update(sqlite::Db& db, const fs::path& root, const listing::Listing& listed,
                    const std::vector<fs::path::string_type>& changed, std::ostream& out, std::ostream& err,
                    const fs::path& progress = {}, const ModuleIds* ids = nullptr);

// The same as a command: checks the folders as `index` does, updates the
// database at `db_path` and prints the summary.
UpdateCounts update_index(const fs::path& root, const fs::path& db_path, const listing::Listing& listed,
                          const std::vector<fs::path::string_type>& changed, std::ostream& out, std::ostream& err,
                          const fs::path& progress = {}, const ModuleIds* ids = nullptr);

// Where a module's methods are, as calls and handlers elsewhere reach
// them: the first declaration of each folded name, and the first exported
// one. Two modules whose MethodLines are equal are reached alike.
struct MethodLines {
  std::map<std::string, int64_t> first, first_exported;
  // Declarations come in line order.
  void add(const std::string& folded, int64_t line, bool exported) {
    first.emplace(folded, line);
    if (exported) first_exported.emplace(folded, line);
  }
  bool operator==(const MethodLines&) const = default;
};

// What an incremental build resolves again of the call index.
struct CallsAgain {
  std::set<int64_t> redo;     // the modules whose calls are resolved and written again
  std::set<int64_t> changed;  // of them, those stored again, anew or gone: their `methods` rows written again
  std::set<int64_t> moved;    // of those, the ones whose MethodLines changed
  // The XML files changed and the modules moved (as modules.path writes
  // paths): the handlers of those files and of the XML files that may name
  // those modules (bindings.h) are resolved again, with every handler that
  // was in a moved module.
  std::set<std::string> paths;
};

// Fills the call index anew from the scans the file keeps (call_scans.h).
// With `again`, only what it names is resolved and written again, the
// other rows staying: the caller knows that they reach what they did, and
// that no common or manager module came or went and no common module's XML
// changed.
void resolve_calls_again(sqlite::Db& db, const CallsAgain* again = nullptr);

// The whole "index" command: checks the folders, creates the database's
// parent folders, builds, and prints the summary. Throws UserError.
// `calls` false leaves the call index empty (for measuring what it costs);
// `listed` is the export's listing when the caller made one.
BuildCounts index(const fs::path& root, const fs::path& db_path, std::ostream& out,
                  std::ostream& err, bool calls = true, const listing::Listing* listed = nullptr,
                  const fs::path& extensions = {}, const fs::path& progress = {});

// Category labels of the statistics.
struct CategoryLabel {
  std::string_view category;
  std::string_view label;
};
extern const std::vector<CategoryLabel> TOP_CATEGORIES;

void stats(const fs::path& db_path, std::ostream& out);

// Text search ("search") or declaration search ("symbols"), LIKE-based.
void search(const fs::path& db_path, std::string_view term, int64_t limit, bool symbols,
            std::ostream& out);

// The component's command line: index | stats | search | symbols.
int main(const std::vector<std::string>& args);

}  // namespace korvalis::indexer
