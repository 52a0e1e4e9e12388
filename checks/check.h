#pragma once
// The checks of a whole configuration: every module of the code index read
// again by the BSL front end (bsl/), held against the call index, the
// metadata store and the export's folders. A rule answers only where it is
// certain; where it cannot decide (a name that may be a local, a call the
// preprocessor may leave out, a method declared twice) it records nothing.
//
//   KV001  М.Имя( where М is a common module (or a module named by a string:
//          ОбщийМодуль("М").Имя(, В.Имя( after В = ОбщийМодуль("М")) without
//          a method Имя
//   KV002  the same where Имя is there but not exported
//   KV003  a call the call index resolved with more arguments than its
//          method has parameters
//   KV004  such a call with fewer arguments than the method's parameters up
//          to the last without a default value
//   KV005  client code calling a common module not available on the client
//   KV006  server code calling a common module available only on the client
//   KV007  Коллекция.Имя. (a collection word of the reference map) naming
//          no object of the export
//   KV008  a method not exported, never called in its module (by a call, a
//          string naming it, a handler the XML names) and no event handler
//          of its kind of module (module_kinds.h)
//
// М is no common module where it is a name of the method or the module:
//   Процедура П(Пользователи)            a parameter
//   Перем Пользователи;                  a variable (of the method or the module)
//   Пользователи = Новый Массив;         a statement-level assignment in the method
//   Для Каждого Пользователи Из …        a loop variable
//   an attribute, tabular section, dimension or resource of the module's own
//   object (object and record set modules, the object's forms), an attribute
//   of the form (Form.xml <Attributes>)
// KV005 and KV006 skip calls inside #Если / #If blocks; KV003 and KV004 skip
// methods declared more than once in their module.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/rules.h"

namespace korvalis::checks {

namespace fs = std::filesystem;

inline constexpr const char* NO_METADATA_MESSAGE =
    "База метаданных ещё не создана. Сначала запустите index.";

struct Sources {
  fs::path index_db;     // index.sqlite3 with its call index
  fs::path metadata_db;  // metadata.sqlite3
  fs::path export_root;  // the export the databases were built from
};

struct Options {
  std::vector<std::string> rules;  // the codes to run; empty: all
  unsigned threads = 0;            // 0: the CPUs the process may use (base/cpus.h)
};

// What the export's files did since the databases a cache was written for
// (the rebuild's change detection).
struct Changes {
  std::vector<std::string> files;  // .bsl and .xml added, changed or removed, "/" between parts
  bool objects = false;            // an object added or removed
};

// The results of each module kept beside the databases, so that a rebuild
// that changed a few modules checks again only those whose inputs may have
// changed and takes the rest from here:
//
//   data/checks.sqlite3
//     meta        (key, value)        "format": the build's format, "databases": the stamp
//                                     of the three databases the results were made from
//     modules     (id, path, handlers)        every module checked; handlers: the lines
//                                             platform_calls binds in it
//     findings    (module_id, rule, severity, line, col, message)   its findings, KV003
//                                             and KV004 of its calls among them
//     form_unused (module_id, name, line, col, message)  a form's KV008 candidates
//     signatures  (module_id, line, name, exported, params, required, twice)
//     form_names  (name)                  the folded names of the forms' methods that are
//                                         not exported
//     strings     (name, module_id)       such a name written as a whole string in a module
//
// A module is checked again when its text changed, when the call index
// reaches it from a changed module (its calls resolved again), when its
// object's XML changed (attributes, forms, route map) or the handlers the
// XML binds in it did; everything when a configuration-wide input changed:
// objects added or removed, a common module added, removed or its XML
// changed, the methods of a changed common module or the exported methods
// of any changed module other than before, a form method of a new name.
inline constexpr const char* CACHE_FILE = "checks.sqlite3";

struct Cache {
  fs::path file;                   // read when `changes` is given, written by every run
  std::string format;              // the build's format; the file is trusted only in it
  std::optional<Changes> changes;  // since the databases the file was made from; nothing: check all
};

// Whether `file` holds the results of the databases of `sources` as they
// are now, written in `format` (false for a missing or unreadable file).
bool cache_current(const fs::path& file, const Sources& sources, std::string_view format);

// Every finding, sorted (sort_findings). Throws UserError when a database
// is missing. With a cache, only the modules whose inputs changed are read
// again (when `options` runs every rule); the answer is the same.
std::vector<Finding> check(const Sources& sources, const Options& options = {}, const Cache* cache = nullptr);

}  // namespace korvalis::checks
