#include "metadata/store.h"

#include <map>

#include <libxml/parser.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/errors.h"
#include "base/files.h"
#include "base/listing.h"
#include "base/in_order.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/walk.h"
#include "metadata/reader.h"
#include "metadata/structure.h"

namespace korvalis::metadata {

namespace {

constexpr const char* SCHEMA = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE objects (
  id       INTEGER PRIMARY KEY,
  category TEXT,
  kind     TEXT,
  name     TEXT,
  synonym  TEXT,
  comment  TEXT,
  uuid     TEXT,
  xml_path TEXT,
  props    TEXT
);
CREATE TABLE attrs (
  object_id INTEGER,
  owner     TEXT,
  role      TEXT,
  name      TEXT,
  synonym   TEXT,
  types     TEXT,
  pos       INTEGER
);
CREATE TABLE subs (
  id        INTEGER PRIMARY KEY,
  object_id INTEGER,
  name      TEXT,
  synonym   TEXT,
  event     TEXT,
  handler   TEXT
);
CREATE TABLE sub_sources (sub_id INTEGER, category TEXT, object TEXT, type_text TEXT);
CREATE INDEX ix_obj ON objects(category, name);
CREATE INDEX ix_attrs ON attrs(object_id);
CREATE INDEX ix_subsrc ON sub_sources(category, object);
CREATE TABLE configuration (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE subsystems (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT, synonym TEXT);
CREATE TABLE subsystem_content (subsystem_id INTEGER, category TEXT, name TEXT, pos INTEGER);
CREATE INDEX ix_subcontent ON subsystem_content(subsystem_id);
)sql";

// What a worker made of one file.
struct Parsed {
  std::string error;  // non-empty when the file could not be read
  std::optional<ObjectRecord> record;
};

// Object files above this size are parsed one at a time: each parse takes
// about ten times its file, so four workers on files near
// MAX_OBJECT_FILE_BYTES would hold some 350 MB at once. A real export's
// files are all far below it.
constexpr std::uintmax_t ONE_AT_A_TIME_BYTES = 1u << 20;

// Parses one file; `large` is held while a file above ONE_AT_A_TIME_BYTES is
// read and parsed.
Parsed parse(const files::ExportFolder& folder, const XmlFile& f, std::mutex& large) {
  Parsed p;
  try {
    std::error_code ec;
    std::unique_lock<std::mutex> one_at_a_time(large, std::defer_lock);
    if (fs::file_size(f.full, ec) > ONE_AT_A_TIME_BYTES && !ec) one_at_a_time.lock();
    p.record = parse_object(folder, f.relative, f.category);
  } catch (const std::exception& e) {
    p.error = e.what();
    if (p.error.empty()) p.error = "ошибка чтения";
  }
  return p;
}

// The folders (or the files) of `folder` in name order; each symbolic link
// among them is added to `links` instead.
std::vector<fs::path> sorted_entries(const fs::path& folder, bool folders, std::vector<fs::path>& links,
                                     std::error_code& ec) {
  std::vector<fs::path> out;
  // One level of the export's listing: the kinds as the system told them,
  // deep folders included (base/listing.h).
  for (const listing::Entry& e : listing::list(folder, 1)) {
    if (e.kind == listing::Kind::unreadable) {
      if (!ec) ec = e.error;
      continue;
    }
    if (e.kind == listing::Kind::link)
      links.push_back(folder / e.relative);
    else if (e.kind == (folders ? listing::Kind::folder : listing::Kind::file))
      out.push_back(folder / e.relative);
  }
  // Name order: the UTF-8 texts compared byte by byte, which is code-point order.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return files::path_text(a.filename()) < files::path_text(b.filename());
  });
  return out;
}

// The subsystems below `parent` (0 for the top level), depth first, ids in
// insertion order.
void insert_subsystems(sqlite::Db& db, const std::vector<SubsystemRecord>& level, int64_t parent) {
  auto insert = db.prepare("INSERT INTO subsystems(parent_id, name, synonym) VALUES (?, ?, ?)");
  auto item = db.prepare("INSERT INTO subsystem_content(subsystem_id, category, name, pos) VALUES (?, ?, ?, ?)");
  for (const SubsystemRecord& s : level) {
    insert.bind_all(parent, s.name, s.synonym).run();
    const int64_t id = db.last_insert_rowid();
    int64_t pos = 0;
    for (const ContentItem& c : s.content) item.bind_all(id, c.category, c.name, pos++).run();
    insert_subsystems(db, s.children, id);
  }
}

void remove_leftovers(const fs::path& building) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::path p = building;
    p += suffix;
    fs::remove(p);
  }
}

}  // namespace

fs::path building_path(const fs::path& out) {
  fs::path p = out;
  p.replace_extension(".building");
  return p;
}

// The ".xml" files one level inside the export's folders, from a listing
// of the export: the same files, links and unreadable folders as the walk
// below finds by listing them itself.
std::vector<XmlFile> from_listing(const fs::path& source, const listing::Listing& listed, std::ostream& err,
                                  int64_t& errors) {
  std::map<fs::path::string_type, std::vector<fs::path>> by_folder;  // category folder -> its files
  std::vector<fs::path> links;
  for (const listing::Entry& e : listed) {
    const fs::path relative(e.relative);
    const size_t depth = static_cast<size_t>(std::distance(relative.begin(), relative.end()));
    if (depth > 2 || (depth == 0 && e.kind != listing::Kind::unreadable)) continue;
    if (e.kind == listing::Kind::unreadable) {
      ++errors;
      err << "Ошибка разбора: " << walk::printed_text(relative) << " " << korvalis::error_text(e.error) << "\n";
    } else if (e.kind == listing::Kind::link) {
      links.push_back(relative);
    } else if (depth == 1 && e.kind == listing::Kind::folder) {
      by_folder.try_emplace(relative.native());
    } else if (depth == 2 && e.kind == listing::Kind::file && relative.extension() == ".xml") {
      by_folder[relative.parent_path().native()].push_back(relative);
    }
  }
  std::vector<XmlFile> out;
  std::vector<fs::path> folders;
  for (const auto& [folder, files_in] : by_folder) folders.emplace_back(folder);
  auto by_name = [](const fs::path& a, const fs::path& b) {
    return files::path_text(a.filename()) < files::path_text(b.filename());
  };
  std::sort(folders.begin(), folders.end(), by_name);
  for (const fs::path& folder : folders) {
    std::vector<fs::path> files_in = by_folder[folder.native()];
    std::sort(files_in.begin(), files_in.end(), by_name);
    const std::string category = walk::stored_text(folder.filename());
    for (const fs::path& relative : files_in) out.push_back({source / relative, relative, category});
  }
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) err << walk::skipped_link_line(link) << "\n";
  return out;
}

std::vector<XmlFile> walk(const fs::path& source, std::ostream& err, int64_t& errors) {
  std::vector<XmlFile> out;
  auto report = [&](const fs::path& folder, const std::error_code& ec) {
    ++errors;
    err << "Ошибка разбора: " << walk::printed_text(folder.lexically_relative(source)) << " " << korvalis::error_text(ec) << "\n";
  };
  std::error_code ec;
  std::vector<fs::path> links;
  const std::vector<fs::path> folders = sorted_entries(source, true, links, ec);
  if (ec) report(source, ec);
  for (const fs::path& folder : folders) {
    std::error_code fec;
    const std::string category = walk::stored_text(folder.filename());
    for (const fs::path& file : sorted_entries(folder, false, links, fec)) {
      if (file.extension() != ".xml") continue;
      out.push_back({file, file.lexically_relative(source), category});
    }
    if (fec) report(folder, fec);
  }
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) err << walk::skipped_link_line(link.lexically_relative(source)) << "\n";
  return out;
}

BuildCounts build(const fs::path& source, const fs::path& out, std::ostream& out_stream,
                  std::ostream& err, const BuildOptions& options) {
  std::error_code ec;
  if (!fs::is_regular_file(source / "Configuration.xml", ec))
    throw UserError(NO_CONFIGURATION_MESSAGE + files::path_text(source));
  if (files::is_within(out, source)) throw UserError(OUT_INSIDE_EXPORT_MESSAGE);

  const fs::path target = files::absolute_normal(out);
  const fs::path building = building_path(target);
  try {
    fs::create_directories(target.parent_path());
    remove_leftovers(building);
  } catch (const fs::filesystem_error& e) {
    throw UserError(WRITE_FAILED_MESSAGE + files::path_text(building) + ": " + korvalis::error_text(e.code()));
  }

  BuildCounts counts;
  {
    sqlite::Db db = sqlite::Db::open(building);
    // The file replaces nothing until it is complete: no journal needed.
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA temp_store=MEMORY");
    db.exec(SCHEMA);
    auto insert_object = db.prepare(
        "INSERT INTO objects(category, kind, name, synonym, comment, uuid, xml_path, props) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    auto insert_attr = db.prepare(
        "INSERT INTO attrs(object_id, owner, role, name, synonym, types, pos) VALUES (?, ?, ?, ?, ?, ?, ?)");
    auto insert_sub =
        db.prepare("INSERT INTO subs(object_id, name, synonym, event, handler) VALUES (?, ?, ?, ?, ?)");
    auto insert_source =
        db.prepare("INSERT INTO sub_sources(sub_id, category, object, type_text) VALUES (?, ?, ?, ?)");

    const std::vector<XmlFile> xml =
        options.listing ? from_listing(source, *options.listing, err, counts.errors) : walk(source, err, counts.errors);
    unsigned workers = options.workers;
    // Four parsers keep the writer busy; more of them only fight over
    // libxml2's and the allocator's locks and make the build slower.
    if (workers == 0) workers = parallel::default_workers(4);
    xmlInitParser();  // once, before the workers share the library

    db.exec("BEGIN");
    std::mutex large;
    const files::ExportFolder folder(source);
    const auto prepare = [&](const XmlFile& f) { return parse(folder, f, large); };
    parallel::in_order(xml, workers, 256, prepare, [&](const XmlFile& f, const Parsed& p) {
      const std::string path = walk::stored_text(fs::path(f.relative).make_preferred());
      if (!p.error.empty()) {
        ++counts.errors;
        err << "Ошибка разбора: " << walk::printed_text(f.relative) << " " << p.error << "\n";
        return;
      }
      if (!p.record || p.record->name.empty()) return;
      const ObjectRecord& r = *p.record;
      insert_object.bind_all(r.category, r.kind, r.name, r.synonym, r.comment, r.uuid, path, json::dump(r.props))
          .run();
      const int64_t id = db.last_insert_rowid();
      int64_t pos = 0;
      for (const AttrRow& a : r.attrs) insert_attr.bind_all(id, a.owner, a.role, a.name, a.synonym, a.types, pos++).run();
      counts.attrs += static_cast<int64_t>(r.attrs.size());
      if (r.subs) {
        insert_sub.bind_all(id, r.name, r.synonym, r.subs->event, r.subs->handler).run();
        const int64_t sub_id = db.last_insert_rowid();
        for (const SubSource& s : r.subs->sources) insert_source.bind_all(sub_id, s.category, s.object, s.type_text).run();
        ++counts.subs;
      }
      if (++counts.objects % COMMIT_EVERY == 0) db.exec("COMMIT; BEGIN");
    });
    insert_subsystems(db, options.listing ? read_subsystems(source, *options.listing) : read_subsystems(source), 0);
    db.prepare("INSERT INTO configuration(key, value) VALUES ('script_variant', ?)")
        .bind(1, script_variant(source))
        .run();
    auto insert_meta = db.prepare("INSERT INTO meta(key, value) VALUES (?, ?)");
    insert_meta.bind_all("schema", SCHEMA_VERSION).run();
    insert_meta.bind_all("source", files::path_text(source)).run();
    insert_meta.bind_all("built", platform::local_time_text("%Y-%m-%dT%H:%M:%S")).run();
    db.exec("COMMIT");
  }
  // On the disk before it replaces the live file, and its new name after:
  // a power cut then finds the old database or the whole new one.
  platform::sync_file(building);
  if (!options.leave_building) {
    if (const std::error_code rename_error = platform::replace_file(building, target))
      throw UserError(REPLACE_FAILED_MESSAGE + files::path_text(target) + ": " + korvalis::error_text(rename_error));
    platform::sync_folder(target.parent_path());
  }

  out_stream << "Объектов: " << counts.objects << " | Реквизитов и ТЧ: " << counts.attrs
             << " | Подписок: " << counts.subs << " | Ошибок: " << counts.errors << "\n"
             << "База метаданных: " << files::path_text(out) << "\n";
  out_stream.flush();
  return counts;
}

sqlite::Db connect(const fs::path& path) {
  const fs::path full = files::absolute_normal(path);
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) throw NotFound(NO_DATABASE_MESSAGE + files::path_text(full));
  return sqlite::open_read_only(full);
}

}  // namespace korvalis::metadata
