#include "dependencies/reference_map.h"

#include "base/progress.h"

#include <set>
#include <unordered_set>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>

#include "base/cmdline.h"
#include "base/errors.h"
#include "base/export_folder.h"
#include "base/files.h"
#include "base/text.h"
#include "base/in_order.h"
#include "base/listing.h"
#include "base/sqlite.h"
#include "base/walk.h"
#include "bsl/query.h"
#include "dependencies/references.h"

namespace korvalis::dependencies {

namespace {

constexpr const char* SCHEMA = R"sql(
DROP TABLE IF EXISTS refs;
CREATE TABLE refs (
  module      TEXT NOT NULL,
  line        INTEGER NOT NULL,
  kind        TEXT NOT NULL,
  object_name TEXT NOT NULL
);
CREATE INDEX idx_refs_obj ON refs(kind, object_name);
CREATE INDEX idx_refs_module ON refs(module);
DROP TABLE IF EXISTS query_refs;
CREATE TABLE query_refs (
  module      TEXT NOT NULL,
  line        INTEGER NOT NULL,
  col         INTEGER NOT NULL,
  kind        TEXT NOT NULL,
  object_name TEXT NOT NULL,
  field       TEXT NOT NULL,
  part        TEXT NOT NULL
);
DROP TABLE IF EXISTS query_unknown;
CREATE TABLE query_unknown (
  module      TEXT NOT NULL,
  line        INTEGER NOT NULL,
  col         INTEGER NOT NULL,
  kind        TEXT NOT NULL,
  object_name TEXT NOT NULL
);
)sql";

// The indexes of query_refs, made once its rows are in: faster than
// keeping them up to date row by row.
constexpr const char* QUERY_INDEXES = R"sql(
CREATE INDEX idx_query_refs_obj ON query_refs(kind, object_name);
CREATE INDEX idx_query_refs_module ON query_refs(module);
)sql";

constexpr const char* UNDECODABLE_MESSAGE = "текст не читается ни как UTF-8, ни как windows-1251";

// A module file of the export.
struct ModuleFile {
  fs::path relative;  // read below the export folder (base/export_folder.h)
  std::string module;  // relative path with the system's separator
};

// What a worker made of a module.
struct Scanned {
  std::string error;  // non-empty when the file could not be read
  std::vector<ModuleReference> refs;
  std::vector<bsl::QueryRef> queries;  // of objects the export holds
  std::vector<bsl::QueryRef> unknown;  // tables of objects it does not hold
};

bool is_bsl(const fs::path& p) {
  return text::ascii_lower(files::path_text(p.extension())) == ".bsl";
}

// The module column: the relative path as the code index stores it.
std::string module_path(const fs::path& relative) { return walk::stored_text(fs::path(relative).make_preferred()); }

// Every ".bsl" file of the listing of `root` in path order. A folder that
// cannot be listed is recorded in `errors` (folders taken last in, first
// out, from the root) and the walk goes on with the others; a symbolic link
// is neither followed nor taken, but kept in `links`.
std::vector<ModuleFile> walk(const fs::path& root, const listing::Listing& listed, std::vector<FileError>& errors,
                             std::vector<fs::path>& links) {
  std::vector<ModuleFile> found;
  // What each folder holds and why it could not be listed, by its path.
  std::map<fs::path::string_type, std::vector<const listing::Entry*>> held;
  std::map<fs::path::string_type, std::error_code> unreadable;
  for (const listing::Entry& e : listed) {
    if (e.kind == listing::Kind::unreadable) {
      unreadable.emplace(e.relative, e.error);
      continue;
    }
    if (e.kind == listing::Kind::too_deep) {
      errors.push_back({module_path(fs::path(e.relative)), walk::too_deep_text()});
      continue;
    }
    held[fs::path(e.relative).parent_path().native()].push_back(&e);
  }
  std::vector<fs::path::string_type> folders{{}};
  while (!folders.empty()) {
    const fs::path::string_type folder = std::move(folders.back());
    folders.pop_back();
    if (const auto it = held.find(folder); it != held.end()) {
      for (const listing::Entry* e : it->second) {
        const fs::path relative(e->relative);
        if (e->kind == listing::Kind::link)
          links.push_back(relative);
        else if (e->kind == listing::Kind::folder)
          folders.push_back(e->relative);
        else if (e->kind == listing::Kind::file && is_bsl(relative))
          found.push_back({relative, module_path(relative)});
      }
    }
    if (const auto it = unreadable.find(folder); it != unreadable.end())
      errors.push_back({module_path(folder.empty() ? fs::path(".") : fs::path(folder)), korvalis::error_text(it->second)});
  }
  std::sort(found.begin(), found.end(),
            [](const ModuleFile& a, const ModuleFile& b) { return a.relative < b.relative; });
  std::sort(links.begin(), links.end());
  return found;
}

// The references of one module that name objects of the export.
Scanned scan(const files::ExportFolder& folder, const ModuleFile& f, const ExportObjects& objects) {
  Scanned s;
  try {
    std::optional<std::string> text = decode_module(folder.read(f.relative, files::MAX_FILE_BYTES));
    if (!text) throw UserError(UNDECODABLE_MESSAGE);
    s.refs = module_references(*text);
    std::erase_if(s.refs, [&](const ModuleReference& r) { return !objects.holds(r.kind, r.object_name); });
    for (bsl::QueryRef& q : bsl::module_queries(*text)) {
      if (objects.holds(q.kind, q.object))
        s.queries.push_back(std::move(q));
      else if (q.field.empty())
        s.unknown.push_back(std::move(q));
    }
  } catch (const std::exception& e) {
    s.error = e.what();
  }
  return s;
}

// Scans `modules` on `workers` threads and stores their references through
// `insert` in their order, committing after every COMMIT_EVERY modules.
// The statements that store a module's rows: refs, query_refs, query_unknown.
struct MapInserts {
  sqlite::Stmt refs, queries, unknown;
  explicit MapInserts(sqlite::Db& db)
      : refs(db.prepare("INSERT INTO refs(module, line, kind, object_name) VALUES (?, ?, ?, ?)")),
        queries(db.prepare("INSERT INTO query_refs(module, line, col, kind, object_name, field, part) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?)")),
        unknown(db.prepare("INSERT INTO query_unknown(module, line, col, kind, object_name) VALUES (?, ?, ?, ?, ?)")) {}
};

// Scans `modules` on `workers` threads and stores their rows in their
// order, committing after every COMMIT_EVERY modules.
void store_references(sqlite::Db& db, const fs::path& source, const std::vector<ModuleFile>& modules,
                      const ExportObjects& objects, unsigned workers, BuildResult& result,
                      const fs::path& progress_file) {
  MapInserts insert(db);
  progress::Reporter progress(progress_file, static_cast<int64_t>(modules.size()));
  // A module's references are small next to its text (dropped on the
  // worker), so many may wait: the workers seldom stop for the writer.
  const files::ExportFolder folder(source);
  const auto scan_module = [&](const ModuleFile& f) { return scan(folder, f, objects); };
  parallel::in_order(modules, workers, 1024, scan_module, [&](const ModuleFile& f, const Scanned& s) {
    progress.tick();
    if (!s.error.empty()) {
      result.errors.push_back({f.module, s.error});
      return;
    }
    for (const ModuleReference& r : s.refs)
      insert.refs.bind_ref(1, f.module).bind(2, r.line).bind_ref(3, r.kind).bind_ref(4, r.object_name).run();
    result.refs += static_cast<int64_t>(s.refs.size());
    for (const bsl::QueryRef& q : s.queries)
      insert.queries.bind_ref(1, f.module)
          .bind(2, q.line)
          .bind(3, q.col)
          .bind_ref(4, q.kind)
          .bind_ref(5, q.object)
          .bind_ref(6, q.field)
          .bind_ref(7, q.part)
          .run();
    for (const bsl::QueryRef& q : s.unknown)
      insert.unknown.bind_ref(1, f.module).bind(2, q.line).bind(3, q.col).bind_ref(4, q.kind).bind_ref(5, q.object).run();
    result.query_refs += static_cast<int64_t>(s.queries.size());
    if (++result.modules % COMMIT_EVERY == 0) db.exec("COMMIT; BEGIN");
  });
}

sqlite::Db open_map(const fs::path& db_path) {
  std::error_code ec;
  if (!fs::is_regular_file(db_path, ec)) throw UserError(NO_MAP_MESSAGE);
  sqlite::Db db = sqlite::open_read_only(db_path);
  auto q = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'refs'");
  if (!q.step()) throw UserError(NO_MAP_MESSAGE);
  return db;
}

}  // namespace

BuildResult fill(sqlite::Db& db, const fs::path& source, unsigned workers, const listing::Listing* listed,
                 const fs::path& progress) {
  BuildResult result;
  db.exec("BEGIN");
  db.exec(SCHEMA);
  const std::vector<ModuleFile> modules =
      walk(source, listed ? *listed : listing::list(source), result.errors, result.skipped_links);
  if (workers == 0) workers = parallel::default_workers(7);
  store_references(db, source, modules, ExportObjects::of(source), workers, result, progress);
  db.exec(QUERY_INDEXES);
  db.exec("COMMIT");
  return result;
}

BuildResult update(sqlite::Db& db, const fs::path& source, const listing::Listing& listed,
                   const std::vector<fs::path::string_type>& changed, const fs::path& progress) {
  BuildResult result;
  std::set<std::string> wanted;
  for (const auto& relative : changed) wanted.insert(module_path(fs::path(relative)));
  // The changed modules the listing holds as files, in path order, as
  // `walk` would give them: every file of a listing lies in a folder it
  // lists, so no folder needs walking.
  const std::unordered_set<fs::path::string_type> asked(changed.begin(), changed.end());
  std::vector<ModuleFile> modules;
  for (const listing::Entry& e : listed) {
    if (!asked.count(e.relative)) continue;
    const fs::path relative(e.relative);
    if (e.kind == listing::Kind::file && is_bsl(relative))
      modules.push_back({relative, module_path(relative)});
    else if (e.kind == listing::Kind::unreadable && !e.relative.empty())  // as `walk` names them
      result.errors.push_back({module_path(relative), korvalis::error_text(e.error)});
    else if (e.kind == listing::Kind::too_deep)
      result.errors.push_back({module_path(relative), walk::too_deep_text()});
  }
  std::sort(modules.begin(), modules.end(),
            [](const ModuleFile& a, const ModuleFile& b) { return a.relative < b.relative; });
  const ExportObjects objects = ExportObjects::of(source);
  db.exec("BEGIN");
  // A module's rows of every table go, then those it has now come.
  for (const char* table : {"refs", "query_refs", "query_unknown"}) {
    auto drop = db.prepare(std::string("DELETE FROM ") + table + " WHERE module = ?");
    for (const std::string& module : wanted) drop.bind(1, module).run();
  }
  const unsigned workers = std::min<unsigned>(parallel::default_workers(7), std::max<size_t>(1, modules.size()));
  store_references(db, source, modules, objects, workers, result, progress);
  db.exec("COMMIT");
  return result;
}

BuildResult build(const fs::path& source, const fs::path& db_path, std::ostream& out, std::ostream& err,
                  const listing::Listing* listed, const fs::path& progress) {
  std::error_code ec;
  if (!fs::is_directory(source, ec))
    throw UserError("Не найдена папка конфигурации: " + files::path_text(source));
  if (!fs::is_regular_file(source / "Configuration.xml", ec)) throw UserError(NO_CONFIGURATION_XML_MESSAGE);

  fs::create_directories(files::absolute_normal(db_path).parent_path());
  BuildResult result;
  {
    sqlite::Db db = sqlite::Db::open(db_path);
    sqlite3_busy_timeout(db.get(), 10000);
    result = fill(db, source, 0, listed, progress);
  }
  for (const fs::path& link : result.skipped_links) err << walk::skipped_link_line(link) << "\n";
  err.flush();

  out << "Обработано BSL: " << result.modules << "; ссылок на объекты: " << result.refs
      << "; ошибок: " << result.errors.size() << "\n";
  for (size_t k = 0; k < result.errors.size() && k < LISTED_ERRORS; ++k)
    out << "Ошибка: " << text::printable(result.errors[k].module) << " " << result.errors[k].message << "\n";
  out << "База зависимостей: " << files::path_text(db_path) << "\n";
  out.flush();
  return result;
}

void inspect(const fs::path& db_path, const std::optional<std::string>& find,
             std::optional<int64_t> top, std::ostream& out) {
  sqlite::Db db = open_map(db_path);
  if (find) {
    // The text goes into the pattern as it is: "%" and "_" in it are wildcards.
    auto q = db.prepare(
        "SELECT DISTINCT kind, object_name, module, line FROM refs WHERE object_name LIKE ? "
        "ORDER BY kind, object_name, module, line LIMIT ?");
    q.bind_all("%" + *find + "%", FIND_LIMIT);
    int64_t shown = 0;
    while (q.step()) {
      ++shown;
      out << q.text(0) << "." << q.text(1) << " | " << text::printable(q.text(2)) << ":" << q.integer(3) << "\n";
    }
    out << "Показано строк: " << shown << " (максимум " << FIND_LIMIT << ")\n";
  } else if (top) {
    auto q = db.prepare(
        "SELECT kind, object_name, COUNT(DISTINCT module) AS modules FROM refs "
        "GROUP BY kind, object_name ORDER BY modules DESC, kind, object_name LIMIT ?");
    q.bind(1, *top);
    while (q.step())
      out << std::setw(5) << q.integer(2) << " модулей | " << q.text(0) << "." << q.text(1) << "\n";
  }
  out.flush();
}

int main(const std::vector<std::string>& args) {
  CLI::App app("Карта текстовых ссылок на объекты 1С в BSL", "korvalis __dependencies");
  cmdline::russify(app);
  std::string source = "H:\\1c-Workspace", db = "H:\\1c-Analysis\\dependencies.sqlite3", find;
  int64_t top = 0;
  std::string listing_file;
  app.add_option("--source", source, "Папка выгрузки конфигурации")->capture_default_str();
  app.add_option("--out", db, "База зависимостей")->capture_default_str();
  app.add_option("--find", find, "Фильтр по имени объекта");
  // A negative count is refused: SQLite would read it as no limit at all.
  const CLI::Validator not_negative(
      [](const std::string& v) { return std::string(v.starts_with("-") ? "число не может быть отрицательным" : ""); },
      "");
  app.add_option("--top", top, "Топ объектов по числу модулей")->check(not_negative);
  // Not in the help: the export's listing made by the index rebuild.
  app.add_option("--listing", listing_file)->group("");
  // Not in the help: the files changed since the map was built (a listing
  // file), for an incremental build of the map in place.
  std::string changes_file;
  app.add_option("--changes", changes_file)->group("");
  // Not in the help: where to say how far the build has come (base/progress.h).
  std::string progress_file;
  app.add_option("--progress", progress_file)->group("");
  if (auto code = cmdline::parse(app, args, std::cout, std::cerr)) return *code;

  return cmdline::run_reporting([&] {
    const fs::path db_path = files::utf8_path(db);
    if (app.count("--find") > 0)
      inspect(db_path, find, std::nullopt, std::cout);
    else if (top != 0)
      inspect(db_path, std::nullopt, top, std::cout);
    else if (!changes_file.empty() && !listing_file.empty()) {
      std::vector<fs::path::string_type> changed;
      for (const listing::Entry& e : listing::load(files::utf8_path(changes_file))) changed.push_back(e.relative);
      const listing::Listing listed = listing::load(files::utf8_path(listing_file));
      BuildResult r;
      {
        sqlite::Db map = sqlite::Db::open(db_path);
        sqlite3_busy_timeout(map.get(), 10000);
        r = update(map, files::utf8_path(source), listed, changed, files::utf8_path(progress_file));
      }
      std::cout << "Обработано BSL: " << r.modules << "; ссылок на объекты: " << r.refs
                << "; ошибок: " << r.errors.size() << "\n";
      for (size_t k = 0; k < r.errors.size() && k < LISTED_ERRORS; ++k)
        std::cout << "Ошибка: " << text::printable(r.errors[k].module) << " " << r.errors[k].message << "\n";
      std::cout << "База зависимостей: " << files::path_text(db_path) << "\n";
    } else if (listing_file.empty())
      build(files::utf8_path(source), db_path, std::cout, std::cerr);
    else {
      const listing::Listing listed = listing::load(files::utf8_path(listing_file));
      build(files::utf8_path(source), db_path, std::cout, std::cerr, &listed, files::utf8_path(progress_file));
    }
  });
}

}  // namespace korvalis::dependencies
