#pragma once
// metadata.sqlite3: the object records of a whole export.
//
//   meta        (key PRIMARY KEY, value)        "schema", "source", "built"
//   objects     (id, category, kind, name, synonym, comment, uuid, xml_path, props JSON)
//   attrs       (object_id, owner, role, name, synonym, types, pos)
//   subs        (id, object_id, name, synonym, event, handler)
//   sub_sources (sub_id, category, object, type_text)      object "*": every object
//   configuration     (key PRIMARY KEY, value)         "script_variant": Russian, English
//   subsystems        (id, parent_id, name, synonym)   parent_id 0 at the top; depth first
//   subsystem_content (subsystem_id, category, name, pos)
//
// The builder writes a fresh "metadata.building" beside the output and moves
// it over the output in one step at the end, so a reader sees the previous
// database or the new one, never a half-built one; on any failure the
// previous database stays as it was. The export folder is only read.

#include <cstdint>
#include <filesystem>

#include "base/listing.h"
#include <ostream>
#include <string>
#include <vector>

#include "base/sqlite.h"

namespace korvalis::metadata {

namespace fs = std::filesystem;

inline constexpr const char* SCHEMA_VERSION = "1";
// Objects stored between two commits.
inline constexpr int64_t COMMIT_EVERY = 500;

inline constexpr const char* NO_CONFIGURATION_MESSAGE = "В папке выгрузки нет Configuration.xml: ";
inline constexpr const char* OUT_INSIDE_EXPORT_MESSAGE =
    "База метаданных должна лежать ВНЕ папки выгрузки";
inline constexpr const char* NO_DATABASE_MESSAGE = "Нет базы метаданных: ";
inline constexpr const char* WRITE_FAILED_MESSAGE = "Не удалось подготовить файл базы метаданных ";
inline constexpr const char* REPLACE_FAILED_MESSAGE = "Не удалось заменить базу метаданных ";

struct BuildCounts {
  int64_t objects = 0;
  int64_t attrs = 0;
  int64_t subs = 0;
  int64_t errors = 0;
  bool operator==(const BuildCounts&) const = default;
};

struct BuildOptions {
  // Threads that read and parse files; 0 picks a number from the machine.
  unsigned workers = 0;
  // Leave the finished building file in place (on the disk) instead of
  // replacing `out` with it: the caller puts it there, after other work
  // has succeeded (the index rebuild).
  bool leave_building = false;
  // The export's listing made by the caller (the rebuild's, which every
  // step reads); without it the build lists the export itself.
  const listing::Listing* listing = nullptr;
};

// The temporary file of a build: the output with its last extension
// replaced, metadata.sqlite3 -> metadata.building.
fs::path building_path(const fs::path& out);

// The files a build reads: the direct *.xml files of the export's direct
// subfolders, folders and files in name order. Root files are not read.
// A folder that cannot be listed is reported on `err` and counted; a
// symbolic link in the export folder or a category folder is neither
// followed nor taken, only named on `err`.
struct XmlFile {
  fs::path full;
  fs::path relative;
  std::string category;
};
std::vector<XmlFile> walk(const fs::path& source, std::ostream& err, int64_t& errors);

// Builds `out` from the export folder `source` and prints the summary on
// `out_stream`; a file that cannot be read is reported on `err` and counted.
// Throws UserError on the refusals and when the files cannot be prepared or
// replaced, DbError when writing fails; the previous database stays intact.
BuildCounts build(const fs::path& source, const fs::path& out, std::ostream& out_stream,
                  std::ostream& err, const BuildOptions& options = {});

// Opens an existing metadata database read-only (busy wait, ufold).
// Throws NotFound "Нет базы метаданных: PATH" when there is no such file.
sqlite::Db connect(const fs::path& path);

// The component's command line: builds, or prints one card with --show.
int main(const std::vector<std::string>& args);

}  // namespace korvalis::metadata
