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
#include <string>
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
  unsigned threads = 0;            // 0: from the machine, at most 8
};

// Every finding, sorted (sort_findings). Throws UserError when a database
// is missing.
std::vector<Finding> check(const Sources& sources, const Options& options = {});

}  // namespace korvalis::checks
