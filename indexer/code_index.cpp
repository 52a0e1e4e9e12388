#include "indexer/code_index.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/errors.h"
#include "base/export_folder.h"
#include "base/files.h"
#include "base/text.h"
#include "base/in_order.h"
#include "base/listing.h"
#include "base/platform.h"
#include "base/progress.h"
#include "base/walk.h"
#include "indexer/call_scans.h"
#include "indexer/calls.h"
#include "indexer/extensions.h"
#include "indexer/folded_names.h"
#include "indexer/full_text.h"
#include "indexer/source.h"
#include "indexer/trigrams.h"

namespace korvalis::indexer {

namespace {

constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS modules (
  id          INTEGER PRIMARY KEY,
  path        TEXT UNIQUE NOT NULL,
  category    TEXT,
  object_name TEXT,
  size_bytes  INTEGER NOT NULL,
  lines       INTEGER NOT NULL,
  source      TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS symbols (
  module_id INTEGER NOT NULL REFERENCES modules(id),
  kind      TEXT NOT NULL,
  name      TEXT NOT NULL,
  line      INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS metadata (
  path        TEXT PRIMARY KEY,
  category    TEXT,
  object_name TEXT,
  size_bytes  INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_symbols_name ON symbols(name);
CREATE INDEX IF NOT EXISTS ix_modules_object ON modules(category, object_name);
)sql";

// A file of the export, as the walk found it.
// Paths are kept as plain strings: a path object also keeps each of its
// components, several times the memory over the tens of thousands of files
// of a large export.
struct FileEntry {
  fs::path::string_type relative;  // read below the export folder (base/export_folder.h)
  bool bsl = false;
  int64_t size_bytes = 0;  // as listed
};

// What a worker made of a file, ready for the writer.
struct Prepared {
  std::string error;  // non-empty when reading failed
  int64_t size_bytes = 0;
  std::string source;
  int64_t lines = 0;
  std::vector<Declaration> declarations;
  TextTrigrams trigrams;  // of the text, for the trigram index
  TextTokens tokens;      // of the text, for the full-text table
  ModuleCalls calls;
  CommonModuleXml common_module;
  XmlBindings bindings;
};

// Every ".bsl" and ".xml" file of the listing of `root`, in its order. A
// symbolic link is neither followed nor taken: it is named on `err`. A folder
// that cannot be listed, or is too deep to be, is an error, named on `out`,
// and the walk goes on with the rest:
//   Catalogs/Закрытая unreadable  ->  "Не удалось прочитать папку: Catalogs/Закрытая: Permission denied"
std::vector<FileEntry> walk(const fs::path& root, const listing::Listing& listed, std::ostream& out, std::ostream& err,
                            int64_t& errors) {
  std::vector<FileEntry> entries;
  for (const listing::Entry& e : listed) {
    const fs::path relative(e.relative);
    if (e.kind == listing::Kind::unreadable) {
      ++errors;
      out << walk::unreadable_folder_line(e.relative.empty() ? root : relative, e.error) << "\n";
      continue;
    }
    if (e.kind == listing::Kind::too_deep) {
      ++errors;
      out << walk::too_deep_line(relative) << "\n";
      continue;
    }
    if (e.kind == listing::Kind::link) {
      err << walk::skipped_link_line(relative) << "\n";
      continue;
    }
    if (e.kind != listing::Kind::file) continue;
    const std::string ext = text::ascii_lower(files::path_text(relative.extension()));
    if (ext != ".bsl" && ext != ".xml") continue;
    entries.push_back({e.relative, ext == ".bsl", static_cast<int64_t>(e.size)});
  }
  return entries;
}

Prepared prepare(const files::ExportFolder& folder, const FileEntry& f, bool calls, const Unicode61* full_text) {
  Prepared p;
  try {
    if (f.bsl) {
      std::string bytes = folder.read(fs::path(f.relative), files::MAX_FILE_BYTES);
      p.size_bytes = static_cast<int64_t>(bytes.size());
      p.source = decode_source(std::move(bytes));
      p.lines = count_lines(p.source);
      p.trigrams = segmented_trigrams(p.source);
      if (full_text) p.tokens = full_text->tokens(p.source);
      if (calls) {
        const bsl::Module module = bsl::read(p.source);
        p.declarations = declarations_of(module.methods);
        p.calls = scan_module_calls(module);
      } else {
        p.declarations = find_declarations(p.source);
      }
    } else {
      p.size_bytes = f.size_bytes;
      if (calls) {
        p.common_module = scan_common_module_xml(fs::path(f.relative), folder);
        p.bindings = scan_bindings(fs::path(f.relative), folder);
      }
    }
  } catch (const std::exception& e) {
    p.error = e.what();
  }
  return p;
}

constexpr const char* INSERT_SCAN = "INSERT INTO call_scans(path, scan) VALUES (?, ?)";

bool create_fts(sqlite::Db& db) {
  try {
    // Made anew on every build, so a file from an earlier version, whose
    // table kept its own copy of the text, gets the current layout too.
    db.exec("DROP TABLE IF EXISTS module_fts");
    db.exec(FTS_SCHEMA);
    return true;
  } catch (const DbError&) {
    return false;
  }
}

// Reads `entries` on `workers` threads and hands each file that reads well
// to `store` on this thread, in their order, with its path as the index
// writes it and its category and object; a file that cannot be read or
// stored is named on `err` and counted in `errors`.
template <class Store>
void store_files(const files::ExportFolder& folder, const std::vector<FileEntry>& entries, unsigned workers,
                 bool calls, const Unicode61* full_text, const fs::path& progress_file, std::ostream& err,
                 int64_t& errors, Store store) {
  progress::Reporter progress(progress_file, static_cast<int64_t>(entries.size()));
  auto read = [&folder, calls, full_text](const FileEntry& f) { return prepare(folder, f, calls, full_text); };
  parallel::in_order(entries, workers, 64, read, [&](const FileEntry& f, Prepared& p) {
    progress.tick();
    const fs::path relative(f.relative);
    const std::string path = walk::stored_text(fs::path(relative).make_preferred());
    try {
      if (!p.error.empty()) throw UserError(p.error);
      store(f, p, relative, path, parts_info(relative));
    } catch (const std::exception& e) {
      ++errors;
      err << "Ошибка файла: " << walk::printed_text(relative) << " " << e.what() << "\n";
    }
  });
}

}  // namespace

sqlite::Db connect(const fs::path& db_path) {
  sqlite::Db db = sqlite::Db::open(db_path);
  sqlite3_busy_timeout(db.get(), 10000);
  db.exec("PRAGMA journal_mode=WAL");
  db.exec(SCHEMA);
  db.exec(CALLS_SCHEMA);
  db.exec(CALL_SCANS_SCHEMA);
  db.exec(EXTENSIONS_SCHEMA);
  return db;
}

BuildCounts build(sqlite::Db& db, const fs::path& root, const BuildOptions& options,
                  std::ostream& out, std::ostream& err) {
  BuildCounts counts;
  platform::return_memory_as_freed();
  db.exec("PRAGMA temp_store=MEMORY; PRAGMA cache_size=-32768");
  if (options.fresh_file) {
    // A new file replaces nothing until it is complete: no journal and no
    // waiting for the disk while it fills, and the secondary indexes are
    // built once at the end instead of row by row.
    db.exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF");
    db.exec("DROP INDEX IF EXISTS ix_symbols_name; DROP INDEX IF EXISTS ix_modules_object");
    db.exec(CALLS_INDEXES_DROP);
  } else {
    db.exec("PRAGMA synchronous=NORMAL");
  }
  db.exec("BEGIN");
  db.exec(CALLS_DELETE);
  db.exec(EXTENSIONS_DELETE);
  db.exec("DELETE FROM symbols; DELETE FROM modules; DELETE FROM metadata; DELETE FROM call_scans");
  clear_trigrams(db);
  TrigramCollector trigrams;
  FoldedNamesWriter names(db, options.fresh_file);
  // The full-text table is filled beside the rest (full_text.h): its
  // texts tokenised by the workers, its rows inserted on a thread of its
  // own, the table copied in at the end.
  const std::optional<Unicode61> unicode61 = Unicode61::of(db);
  const bool fts = unicode61 && create_fts(db);
  if (!fts) out << NO_FTS_MESSAGE << "\n";
  std::optional<FullTextWriter> full_text;
  if (fts) full_text.emplace(*unicode61);

  auto insert_module = db.prepare(
      "INSERT INTO modules(path, category, object_name, size_bytes, lines, source) "
      "VALUES (?, ?, ?, ?, ?, ?)");
  auto insert_symbol = db.prepare("INSERT INTO symbols(module_id, kind, name, line) VALUES (?, ?, ?, ?)");
  auto insert_meta =
      db.prepare("INSERT INTO metadata(path, category, object_name, size_bytes) VALUES (?, ?, ?, ?)");
  std::optional<CallIndexWriter> call_index;
  std::optional<sqlite::Stmt> insert_scan;
  if (options.calls) {
    call_index.emplace(db);
    insert_scan.emplace(db.prepare(INSERT_SCAN));
  }

  const std::vector<FileEntry> entries =
      walk(root, options.listing ? *options.listing : listing::list(root), out, err, counts.errors);
  unsigned workers = options.workers;
  if (workers == 0) workers = parallel::default_workers(7);

  int64_t stored = 0;
  const files::ExportFolder folder(root);
  store_files(folder, entries, workers, options.calls, fts ? &*unicode61 : nullptr, options.progress, err,
              counts.errors,
              [&](const FileEntry& f, Prepared& p, const fs::path& relative, const std::string& path,
                  const PartsInfo& info) {
      if (f.bsl) {
        insert_module.bind_all(path, info.category, info.object_name, p.size_bytes, p.lines)
            .bind_ref(6, p.source)
            .run();
        const int64_t id = db.last_insert_rowid();
        trigrams.add(id, std::move(p.trigrams));
        names.add_module(id, path, info.object_name);
        for (const auto& d : p.declarations) {
          insert_symbol.bind_all(id, d.kind, d.name, d.line).run();
          names.add_symbol(d.name);
          ++counts.symbols;
        }
        if (call_index) {
          call_index->add_module(id, relative, p.declarations, p.calls);
          insert_scan->bind(1, path).bind_blob(2, encode_module_scan(p.declarations, p.calls)).run();
        }
        if (full_text) full_text->add(id, path, std::move(p.source), std::move(p.tokens));
        ++counts.bsl;
      } else {
        insert_meta.bind_all(path, info.category, info.object_name, p.size_bytes).run();
        if (call_index) {
          call_index->add_common_module_xml(relative, p.common_module);
          insert_scan->bind(1, path).bind_blob(2, encode_xml_scan(p.common_module, p.bindings)).run();
          if (!p.bindings.items.empty()) call_index->add_bindings(path, std::move(p.bindings));
        }
        ++counts.xml;
      }
      if (++stored % COMMIT_EVERY == 0) db.exec("COMMIT; BEGIN");
  });
  if (!options.extensions.empty()) {
    // After the configuration's: its modules keep their ids. One thread:
    // the extensions are a small share of the modules.
    auto store = [&](StoredModule& m, const bsl::Module& module) -> int64_t {
      const fs::path relative = m.relative;
      try {
        const int64_t lines = count_lines(m.source);
        const std::vector<Declaration> declarations = declarations_of(module.methods);
        const PartsInfo info = parts_info(relative);
        insert_module.bind_all(m.path, info.category, info.object_name, static_cast<int64_t>(m.source.size()), lines)
            .bind_ref(6, m.source)
            .run();
        const int64_t id = db.last_insert_rowid();
        trigrams.add(id, segmented_trigrams(m.source));
        names.add_module(id, m.path, info.object_name);
        for (const auto& d : declarations) {
          insert_symbol.bind_all(id, d.kind, d.name, d.line).run();
          names.add_symbol(d.name);
          ++counts.symbols;
        }
        if (call_index) call_index->add_module(id, relative, declarations, scan_module_calls(module));
        // A copy: the reading of the text goes on after this.
        if (full_text) full_text->add(id, m.path, m.source, unicode61->tokens(m.source));
        ++counts.bsl;
        return id;
      } catch (const std::exception& e) {
        ++counts.errors;
        err << "Ошибка файла: " << walk::printed_text(relative) << " " << e.what() << "\n";
        return 0;
      }
    };
    const ExtensionsCounts read = read_extensions(db, options.extensions, store, err);
    counts.extensions = read.extensions;
    counts.extension_modules = read.modules;
    counts.interceptions = read.interceptions;
    counts.errors += read.errors;
  }
  // The trigram lists first: their memory is given back before the call
  // index resolves its calls.
  trigrams.finish().write(db);
  if (call_index) call_index->finish();
  if (full_text) full_text->finish(db);
  db.exec("COMMIT");
  if (options.fresh_file) {
    db.exec(SCHEMA);  // the indexes dropped above
    FoldedNamesWriter::finish(db);
    db.exec("PRAGMA journal_mode=WAL");
  }
  return counts;
}

namespace {

// The XML files whose bindings may name the module at `path` (as
// modules.path writes it), by the rules of bindings.h: a form's module is
// named by the form's Form.xml, an HTTP or web service's module by the
// service's XML, whatever the letter case of its extension:
//   Catalogs/Валюты/Forms/Список/Ext/Form/Module.bsl  ->  Catalogs/Валюты/Forms/Список/Ext/Form.xml
//   HTTPServices/Обмен/Ext/Module.bsl                 ->  HTTPServices/Обмен.xml
std::vector<std::string> binding_xml_of(sqlite::Stmt& xml_named, const std::string& path) {
  const fs::path relative = files::utf8_path(path);
  const std::vector<fs::path> parts(relative.begin(), relative.end());
  const size_t n = parts.size();
  if (n >= 4 && parts[n - 1] == "Module.bsl" && parts[n - 2] == "Form" && parts[n - 3] == "Ext") {
    fs::path xml;
    for (size_t k = 0; k + 2 < n; ++k) xml /= parts[k];
    return {walk::stored_text((xml / "Form.xml").make_preferred())};
  }
  std::vector<std::string> found;
  if (n == 4 && parts[3] == "Module.bsl" && parts[2] == "Ext" &&
      (parts[0] == "HTTPServices" || parts[0] == "WebServices")) {
    const std::string stem = walk::stored_text((parts[0] / parts[1]).make_preferred()) + ".";
    xml_named.reset();
    xml_named.bind(1, stem).bind(2, stem + "\xff");
    while (xml_named.step()) {
      const std::string_view candidate = xml_named.view(0);
      if (candidate.size() == stem.size() + 3 && text::ascii_lower(candidate.substr(stem.size())) == "xml")
        found.emplace_back(candidate);
    }
  }
  return found;
}

}  // namespace

void resolve_calls_again(sqlite::Db& db, const CallsAgain* again) {
  if (!again) {
    db.exec(CALLS_DELETE);
    CallIndexWriter writer(db);
    {
      // The modules in id order, as a build stores them.
      auto modules = db.prepare(
          "SELECT m.id, m.path, c.scan FROM modules m JOIN call_scans c ON c.path = m.path ORDER BY m.id");
      while (modules.step()) {
        const FileScan scan = decode_scan(modules.view(2));
        writer.add_module(modules.integer(0), files::utf8_path(modules.text(1)), scan.declarations, scan.calls);
      }
      auto xml = db.prepare("SELECT x.path, c.scan FROM metadata x JOIN call_scans c ON c.path = x.path ORDER BY x.path");
      while (xml.step()) {
        FileScan scan = decode_scan(xml.view(1));
        const std::string path = xml.text(0);
        writer.add_common_module_xml(fs::path(files::utf8_path(path)), scan.xml);
        if (!scan.bindings.items.empty()) writer.add_bindings(path, std::move(scan.bindings));
      }
    }
    writer.finish();
    return;
  }
  // Only the modules of `redo` and the XML files whose handlers may have
  // moved are read; what their calls reach among the others is looked up
  // in the file (CallIndexWriter's from_file).
  auto methods = db.prepare("DELETE FROM methods WHERE module_id = ?");
  for (int64_t id : again->changed) methods.bind(1, id).run();
  auto calls = db.prepare("DELETE FROM calls WHERE module_id = ?");
  auto kinds = db.prepare("DELETE FROM call_kinds WHERE module_id = ?");
  for (int64_t id : again->redo) {
    calls.bind(1, id).run();
    kinds.bind(1, id).run();
  }
  // The handlers of the XML files changed, of those that may name a moved
  // module, and of those whose handler was in one.
  std::set<std::string> xml_again;
  {
    auto xml_named = db.prepare("SELECT path FROM metadata WHERE path >= ? AND path < ?");
    for (const std::string& path : again->paths) {
      xml_again.insert(path);
      for (std::string& xml : binding_xml_of(xml_named, path)) xml_again.insert(std::move(xml));
    }
  }
  {
    auto reached = db.prepare("SELECT DISTINCT path FROM platform_calls WHERE target_module = ?");
    for (int64_t id : again->moved) {
      reached.reset();
      reached.bind(1, id);
      while (reached.step()) xml_again.insert(reached.text(0));
    }
  }
  auto drop_bindings = db.prepare("DELETE FROM platform_calls WHERE path = ?");
  for (const std::string& path : xml_again) drop_bindings.bind(1, path).run();

  CallIndexWriter writer(db, true);
  auto module = db.prepare("SELECT m.path, c.scan FROM modules m JOIN call_scans c ON c.path = m.path WHERE m.id = ?");
  for (int64_t id : again->redo) {
    module.reset();
    module.bind(1, id);
    if (!module.step()) continue;  // gone
    const FileScan scan = decode_scan(module.view(1));
    writer.add_module(id, files::utf8_path(module.text(0)), scan.declarations, scan.calls,
                      again->changed.count(id) > 0);
  }
  auto xml = db.prepare("SELECT scan FROM call_scans WHERE path = ?");
  for (const std::string& path : xml_again) {
    xml.reset();
    xml.bind(1, path);
    if (!xml.step()) continue;
    FileScan scan = decode_scan(xml.view(0));
    if (!scan.module && !scan.bindings.items.empty()) writer.add_bindings(path, std::move(scan.bindings));
  }
  writer.finish();
}

UpdateCounts update(sqlite::Db& db, const fs::path& root, const listing::Listing& listed,
                    const std::vector<fs::path::string_type>& changed, std::ostream& out, std::ostream& err,
                    const fs::path& progress_file, const ModuleIds* ids) {
  UpdateCounts counts;
  std::set<fs::path::string_type> wanted(changed.begin(), changed.end());
  listing::Listing present;
  for (const listing::Entry& e : listed)
    if (wanted.count(e.relative)) present.push_back(e);
  int64_t ignored_errors = 0;
  const std::vector<FileEntry> entries = walk(root, present, out, err, ignored_errors);
  std::map<std::string, const FileEntry*> now;  // by stored path
  for (const FileEntry& f : entries) now.emplace(walk::stored_text(fs::path(f.relative).make_preferred()), &f);

  // The file is a copy that replaces nothing until it is complete, as a
  // fresh file of a full build: no journal, no waiting for the disk.
  db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-32768");
  db.exec("BEGIN");
  const bool fts = [&] {
    auto q = db.prepare("SELECT 1 FROM sqlite_master WHERE name = 'module_fts'");
    return q.step();
  }();
  db.exec(FOLDED_NAMES_SCHEMA);
  auto old_module = db.prepare("SELECT id, source FROM modules WHERE path = ?");
  auto old_symbols = db.prepare("SELECT name FROM symbols WHERE module_id = ?");
  auto next_id = db.prepare("SELECT COALESCE(MAX(id), 0) + 1 FROM modules");
  auto delete_module = db.prepare("DELETE FROM modules WHERE id = ?");
  auto delete_symbols = db.prepare("DELETE FROM symbols WHERE module_id = ?");
  auto delete_name = db.prepare("DELETE FROM module_names WHERE module_id = ?");
  auto delete_scan = db.prepare("DELETE FROM call_scans WHERE path = ?");
  auto delete_meta = db.prepare("DELETE FROM metadata WHERE path = ?");
  std::optional<sqlite::Stmt> fts_delete, fts_insert;
  if (fts) {
    fts_delete.emplace(db.prepare("INSERT INTO module_fts(module_fts, rowid, path, source) VALUES ('delete', ?, ?, ?)"));
    fts_insert.emplace(db.prepare("INSERT INTO module_fts(rowid, path, source) VALUES (?, ?, ?)"));
  }
  auto insert_module = db.prepare(
      "INSERT INTO modules(id, path, category, object_name, size_bytes, lines, source) VALUES (?, ?, ?, ?, ?, ?, ?)");
  auto insert_symbol = db.prepare("INSERT INTO symbols(module_id, kind, name, line) VALUES (?, ?, ?, ?)");
  auto insert_name =
      db.prepare("INSERT INTO module_names(module_id, path, object_fold, path_fold) VALUES (?, ?, ?, ?)");
  auto insert_symbol_name = db.prepare("INSERT OR IGNORE INTO symbol_names(name, name_fold) VALUES (?, ?)");
  auto insert_meta =
      db.prepare("INSERT INTO metadata(path, category, object_name, size_bytes) VALUES (?, ?, ?, ?)");
  auto insert_scan = db.prepare(INSERT_SCAN);

  // What each changed file takes back from the tables, in the order the
  // paths came: its rows of modules (its id kept when it is stored again),
  // symbols, module_names, module_fts, call_scans and metadata; the names
  // and trigrams it had, settled below.
  std::vector<ModuleTrigrams> removed, added;
  std::set<std::string> old_names;
  std::map<std::string, int64_t> kept_ids;  // path -> id, of the modules stored before
  // The names a module reached from elsewhere exported before and exports
  // now, by id: while they stay the same, only the calls that reached it
  // are resolved again.
  std::map<int64_t, std::set<std::string>> exported_before, exported_now;
  // Where each changed module's methods were and are: while a module's
  // stay, what calls and handlers elsewhere reach in it stays too.
  std::map<int64_t, MethodLines> lines_before, lines_now;
  std::map<int64_t, std::string> changed_paths;  // of the modules, by id
  std::set<int64_t> changed_ids;
  bool resolve_all = false;
  auto old_methods = db.prepare("SELECT line, name_folded, export FROM methods WHERE module_id = ? ORDER BY line");
  for (const auto& relative : changed) {
    // The common modules' XML says which are global.
    if (const fs::path r(relative); std::distance(r.begin(), r.end()) == 2 && *r.begin() == "CommonModules")
      resolve_all = true;
    const std::string path = walk::stored_text(fs::path(relative).make_preferred());
    old_module.reset();
    old_module.bind(1, path);
    if (old_module.step()) {
      const int64_t id = old_module.integer(0);
      const std::string source = old_module.text(1);
      old_symbols.reset();
      old_symbols.bind(1, id);
      while (old_symbols.step()) old_names.insert(old_symbols.text(0));
      delete_symbols.bind(1, id).run();
      delete_name.bind(1, id).run();
      if (fts_delete) fts_delete->bind_all(id, path).bind_ref(3, source).run();
      removed.push_back({id, segmented_trigrams(source)});
      delete_module.bind(1, id).run();
      kept_ids.emplace(path, id);
      changed_ids.insert(id);
      changed_paths.emplace(id, path);
      old_methods.reset();
      old_methods.bind(1, id);
      MethodLines& lines = lines_before[id];
      const bool reached = reached_as(fs::path(relative)) != Reached::own_module_only;
      std::set<std::string>* exports = reached ? &exported_before[id] : nullptr;
      while (old_methods.step()) {
        const std::string folded = old_methods.text(1);
        const bool exported = old_methods.integer(2) != 0;
        lines.add(folded, old_methods.integer(0), exported);
        if (exports && exported) exports->insert(folded);
      }
    }
    delete_scan.bind(1, path).run();
    delete_meta.bind(1, path).run();
  }

  // What each file present now puts in, read on the workers; a module
  // new to the index takes the next free id in the listing's order.
  unsigned workers = std::min<unsigned>(parallel::default_workers(7), std::max<size_t>(1, entries.size()));
  std::set<std::string> new_names;
  // The full-text rows go into module_fts itself: FTS5 tokenises the few
  // texts there.
  const files::ExportFolder folder(root);
  store_files(folder, entries, workers, true, nullptr, progress_file, err, counts.errors,
              [&](const FileEntry& f, Prepared& p, const fs::path& relative, const std::string& path,
                  const PartsInfo& info) {
      if (f.bsl) {
        int64_t id = 0;
        const auto kept = kept_ids.find(path);
        const auto other = ids ? ids->by_path.find(path) : std::map<std::string, int64_t>::const_iterator{};
        if (ids ? other != ids->by_path.end() : kept != kept_ids.end()) {
          id = ids ? other->second : kept->second;
        } else {
          next_id.reset();
          next_id.step();
          id = ids ? std::max(next_id.integer(0), ids->highest + 1) : next_id.integer(0);
        }
        if (kept == kept_ids.end()) ++counts.added;
        changed_ids.insert(id);
        changed_paths.emplace(id, path);
        {
          // As the call index writes `methods` (CallIndexWriter::add_module).
          std::set<std::string>* exports =
              reached_as(relative) != Reached::own_module_only ? &exported_now[id] : nullptr;
          MethodLines& lines = lines_now[id];
          for (size_t k = 0; k < p.declarations.size() && k < p.calls.exported.size(); ++k) {
            lines.add(p.calls.folded_names[k], p.declarations[k].line, p.calls.exported[k]);
            if (exports && p.calls.exported[k]) exports->insert(p.calls.folded_names[k]);
          }
        }
        insert_module.bind_all(id, path, info.category, info.object_name, p.size_bytes, p.lines)
            .bind_ref(7, p.source)
            .run();
        insert_name.bind_all(id, path, text::fold_case(info.object_name), text::fold_case(path)).run();
        for (const auto& d : p.declarations) {
          insert_symbol.bind_all(id, d.kind, d.name, d.line).run();
          new_names.insert(d.name);
        }
        if (fts_insert) fts_insert->bind_all(id, path).bind_ref(3, p.source).run();
        insert_scan.bind(1, path).bind_blob(2, encode_module_scan(p.declarations, p.calls)).run();
        added.push_back({id, std::move(p.trigrams)});
        ++counts.bsl;
      } else {
        insert_meta.bind_all(path, info.category, info.object_name, p.size_bytes).run();
        insert_scan.bind(1, path).bind_blob(2, encode_xml_scan(p.common_module, p.bindings)).run();
        ++counts.xml;
      }
  });
  for (const auto& r : removed)
    if (std::none_of(added.begin(), added.end(), [&](const ModuleTrigrams& a) { return a.id == r.id; }))
      ++counts.removed;

  // Names no module declares any more go; new ones come.
  {
    auto still = db.prepare("SELECT 1 FROM symbols WHERE name = ? LIMIT 1");
    auto drop = db.prepare("DELETE FROM symbol_names WHERE name = ?");
    for (const std::string& name : old_names) {
      if (new_names.count(name)) continue;
      still.reset();
      still.bind(1, name);
      if (!still.step()) drop.bind(1, name).run();
    }
    for (const std::string& name : new_names) insert_symbol_name.bind(1, name).bind(2, text::fold_case(name)).run();
  }
  update_trigrams(db, removed, added);
  // The calls of the changed modules are resolved again from the scans
  // kept, and so are those that reached a changed module whose methods
  // moved (calls elsewhere reach its exported methods by their lines), with
  // the platform's handlers that were in it or may be now; where a module
  // reached from elsewhere exports other names, the calls of those names
  // too. A module reached from elsewhere that came or went, or a common
  // module's XML changed, may change what any call reaches: then every
  // call is resolved again.
  CallsAgain again;
  again.redo = changed_ids;
  again.changed = changed_ids;
  // The names that a module reached from elsewhere exports now and did not
  // before, or the other way round.
  std::set<std::string> names_changed;
  bool common_exports_changed = false;
  if (exported_before.size() != exported_now.size()) resolve_all = true;
  for (const auto& [id, names] : exported_before) {
    const auto now = exported_now.find(id);
    if (now == exported_now.end()) {
      resolve_all = true;
    } else if (now->second != names) {
      std::set_symmetric_difference(names.begin(), names.end(), now->second.begin(), now->second.end(),
                                    std::inserter(names_changed, names_changed.end()));
      if (reached_as(files::utf8_path(changed_paths.at(id))) == Reached::common_module) common_exports_changed = true;
    }
  }
  for (int64_t id : changed_ids) {
    static const MethodLines none;
    const auto before = lines_before.find(id), now = lines_now.find(id);
    if ((before == lines_before.end() ? none : before->second) == (now == lines_now.end() ? none : now->second))
      continue;
    again.moved.insert(id);
    again.paths.insert(changed_paths.at(id));
  }
  for (const auto& relative : changed) {
    const std::string path = walk::stored_text(fs::path(relative).make_preferred());
    if (text::ascii_lower(files::path_text(fs::path(relative).extension())) == ".xml") again.paths.insert(path);
  }
  if (!resolve_all && !names_changed.empty()) {
    // A call anywhere may reach such a name now, or no more, or find its
    // candidates changed: the modules whose scan names one in a key
    // ("\x01" and the folded name; text that only looks so costs a module
    // resolved again for nothing) are resolved again, and with a common
    // module's, the subscriptions and scheduled jobs, which name common
    // modules' exported methods.
    std::vector<std::string> needles;
    for (const std::string& name : names_changed) needles.push_back("\x01" + name);
    auto scans = db.prepare("SELECT path, scan FROM call_scans");
    auto id_of = db.prepare("SELECT id FROM modules WHERE path = ?");
    while (scans.step()) {
      const std::string_view scan = scans.view(1);
      if (scan.empty() || scan.front() != 'M') continue;
      if (std::none_of(needles.begin(), needles.end(),
                       [&](const std::string& n) { return scan.find(n) != std::string_view::npos; }))
        continue;
      id_of.reset();
      id_of.bind(1, scans.view(0));
      if (id_of.step()) again.redo.insert(id_of.integer(0));
    }
    if (common_exports_changed) {
      auto under = db.prepare("SELECT path FROM metadata WHERE path >= ? AND path < ?");
      for (const char* folder : {"EventSubscriptions", "ScheduledJobs"}) {
        const std::string prefix = walk::stored_text(fs::path(folder)) + static_cast<char>(fs::path::preferred_separator);
        under.reset();
        under.bind(1, prefix).bind(2, prefix + "\xff");
        while (under.step()) again.paths.insert(under.text(0));
      }
    }
  }
  if (!resolve_all) {
    auto callers = db.prepare("SELECT DISTINCT module_id FROM calls WHERE target_module = ?");
    for (int64_t id : again.moved) {
      if (!exported_now.count(id)) continue;  // reached from its own module only
      callers.reset();
      callers.bind(1, id);
      while (callers.step()) again.redo.insert(callers.integer(0));
    }
  }
  resolve_calls_again(db, resolve_all ? nullptr : &again);
  db.exec("COMMIT");
  return counts;
}

BuildCounts index(const fs::path& root, const fs::path& db_path, std::ostream& out,
                  std::ostream& err, bool calls, const listing::Listing* listed, const fs::path& extensions,
                  const fs::path& progress) {
  std::error_code ec;
  if (!fs::is_directory(root, ec) || !fs::is_regular_file(root / "Configuration.xml", ec))
    throw UserError(NO_EXPORT_MESSAGE);
  if (files::is_within(db_path, root)) throw UserError(DB_INSIDE_EXPORT_MESSAGE);

  const fs::path parent = files::absolute_normal(db_path).parent_path();
  fs::create_directories(parent);
  const bool fresh = !fs::exists(db_path);
  BuildCounts counts;
  {
    sqlite::Db db = connect(db_path);
    counts = build(db, root,
                   {.fresh_file = fresh, .calls = calls, .listing = listed, .progress = progress,
                    .extensions = extensions},
                   out, err);
  }
  out << "Индекс: " << files::path_text(db_path) << "\n"
      << "BSL модулей: " << counts.bsl << " | XML: " << counts.xml
      << " | Процедур/функций: " << counts.symbols << " | Ошибок: " << counts.errors << "\n";
  if (!extensions.empty())
    out << "Расширений: " << counts.extensions << " | их модулей: " << counts.extension_modules
        << " | перехватов: " << counts.interceptions << "\n";
  out.flush();
  return counts;
}

ModuleIds module_ids(const fs::path& db_path) {
  ModuleIds ids;
  sqlite::Db db = sqlite::open_read_only(db_path);
  auto q = db.prepare("SELECT module_id, path FROM module_names");
  while (q.step()) {
    ids.by_path.emplace(q.text(1), q.integer(0));
    ids.highest = std::max(ids.highest, q.integer(0));
  }
  return ids;
}

UpdateCounts update_index(const fs::path& root, const fs::path& db_path, const listing::Listing& listed,
                          const std::vector<fs::path::string_type>& changed, std::ostream& out, std::ostream& err,
                          const fs::path& progress, const ModuleIds* ids) {
  std::error_code ec;
  if (!fs::is_directory(root, ec) || !fs::is_regular_file(root / "Configuration.xml", ec))
    throw UserError(NO_EXPORT_MESSAGE);
  if (files::is_within(db_path, root)) throw UserError(DB_INSIDE_EXPORT_MESSAGE);
  UpdateCounts counts;
  int64_t bsl = 0, xml = 0, symbols = 0;
  {
    sqlite::Db db = connect(db_path);
    counts = update(db, root, listed, changed, out, err, progress, ids);
    db.exec("PRAGMA journal_mode=WAL");  // as a build leaves its file
    // module_names: a row per module, without the texts that make `modules` long to count.
    auto q = db.prepare("SELECT (SELECT COUNT(*) FROM module_names), (SELECT COUNT(*) FROM metadata), "
                        "(SELECT COUNT(*) FROM symbols)");
    q.step();
    bsl = q.integer(0);
    xml = q.integer(1);
    symbols = q.integer(2);
  }
  out << "Индекс: " << files::path_text(db_path) << "\n"
      << "BSL модулей: " << bsl << " | XML: " << xml << " | Процедур/функций: " << symbols
      << " | Ошибок: " << counts.errors << "\n";
  out.flush();
  return counts;
}

}  // namespace korvalis::indexer
