#include "indexer/code_index.h"

#include <algorithm>
#include <optional>

#include "base/errors.h"
#include "base/export_folder.h"
#include "base/files.h"
#include "base/text.h"
#include "base/in_order.h"
#include "base/listing.h"
#include "base/platform.h"
#include "base/walk.h"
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

}  // namespace

sqlite::Db connect(const fs::path& db_path) {
  sqlite::Db db = sqlite::Db::open(db_path);
  sqlite3_busy_timeout(db.get(), 10000);
  db.exec("PRAGMA journal_mode=WAL");
  db.exec(SCHEMA);
  db.exec(CALLS_SCHEMA);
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
  db.exec("DELETE FROM symbols; DELETE FROM modules; DELETE FROM metadata");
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
  if (options.calls) call_index.emplace(db);

  const std::vector<FileEntry> entries =
      walk(root, options.listing ? *options.listing : listing::list(root), out, err, counts.errors);
  unsigned workers = options.workers;
  if (workers == 0) workers = parallel::default_workers(7);

  int64_t stored = 0;
  const files::ExportFolder folder(root);
  auto read = [&](const FileEntry& f) { return prepare(folder, f, options.calls, fts ? &*unicode61 : nullptr); };
  parallel::in_order(entries, workers, 64, read, [&](const FileEntry& f, Prepared& p) {
    const fs::path relative(f.relative);
    const std::string path = walk::stored_text(fs::path(relative).make_preferred());
    try {
      if (!p.error.empty()) throw UserError(p.error);
      const PartsInfo info = parts_info(relative);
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
        if (call_index) call_index->add_module(id, relative, p.declarations, p.calls);
        if (full_text) full_text->add(id, path, std::move(p.source), std::move(p.tokens));
        ++counts.bsl;
      } else {
        insert_meta.bind_all(path, info.category, info.object_name, p.size_bytes).run();
        if (call_index) {
          call_index->add_common_module_xml(relative, p.common_module);
          if (!p.bindings.items.empty()) call_index->add_bindings(path, std::move(p.bindings));
        }
        ++counts.xml;
      }
    } catch (const std::exception& e) {
      ++counts.errors;
      err << "Ошибка файла: " << walk::printed_text(relative) << " " << e.what() << "\n";
      return;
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

BuildCounts index(const fs::path& root, const fs::path& db_path, std::ostream& out,
                  std::ostream& err, bool calls, const listing::Listing* listed, const fs::path& extensions) {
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
    counts = build(db, root, {.fresh_file = fresh, .calls = calls, .listing = listed, .extensions = extensions}, out,
                   err);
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

}  // namespace korvalis::indexer
