#pragma once
// What the call index took from each file, kept beside it so that an
// incremental build can resolve every call again without reading the
// modules that did not change:
//
//   call_scans (path TEXT PRIMARY KEY, scan BLOB)
//     path   as modules.path (a module) or metadata.path (an XML file)
//     scan   a module: its declarations and ModuleCalls; an XML file: the
//            CommonModuleXml and XmlBindings it gave; as varints and
//            length-prefixed texts:
//
//   module  'M' n (kind name line)*n  sites: s (line col text_at text_size key_at key_size
//           local_target kind)*s  texts  d (exported folded_name)*d
//   xml     'X' is_common global  b (line kind text common_module module_path method)*b
//
// A full build writes a row for every file it stored; an incremental build
// replaces the rows of the files it stored again.

#include <string>
#include <string_view>
#include <vector>

#include "indexer/bindings.h"
#include "indexer/calls.h"
#include "indexer/source.h"

namespace korvalis::indexer {

inline constexpr const char* CALL_SCANS_SCHEMA =
    "CREATE TABLE IF NOT EXISTS call_scans (path TEXT PRIMARY KEY, scan BLOB NOT NULL) WITHOUT ROWID";

std::string encode_module_scan(const std::vector<Declaration>& declarations, const ModuleCalls& calls);
std::string encode_xml_scan(const CommonModuleXml& xml, const XmlBindings& bindings);

struct FileScan {
  bool module = false;
  std::vector<Declaration> declarations;
  ModuleCalls calls;
  CommonModuleXml xml;
  XmlBindings bindings;
};
// Throws DbError on bytes that are no scan.
FileScan decode_scan(std::string_view bytes);

}  // namespace korvalis::indexer
