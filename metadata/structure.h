#pragma once
// What the export says about the configuration as a whole, beyond its
// objects one by one: the script variant of Configuration.xml (the language
// its code and its standard attributes are written in) and the subsystem
// tree, each subsystem with the objects of its content.
//
//   Configuration.xml   <ScriptVariant>English</ScriptVariant>       ->  "English"
//   Subsystems/Продажи.xml
//     <Content><xr:Item>Catalog.Контрагенты</xr:Item></Content>     ->  (Catalogs, Контрагенты)
//   Subsystems/Продажи/Subsystems/Скидки.xml                        ->  a child of Продажи
//
// The export is only read.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/listing.h"

namespace korvalis::metadata {

namespace fs = std::filesystem;

// Properties/ScriptVariant of `root`/Configuration.xml as written
// ("Russian", "English"); empty when the file or the property is missing or
// the file cannot be read.
std::string script_variant(const fs::path& root);

// The export folder of a metadata class as the content of a subsystem names
// it: the class with "s", and the three plurals the platform spells
// otherwise.
//   Catalog -> Catalogs, ChartOfAccounts -> ChartsOfAccounts,
//   BusinessProcess -> BusinessProcesses, FilterCriterion -> FilterCriteria
std::string class_folder(std::string_view md_class);

// An object of a subsystem's content.
struct ContentItem {
  std::string category;  // export folder
  std::string name;
  bool operator==(const ContentItem&) const = default;
};

struct SubsystemRecord {
  std::string name, synonym;
  std::vector<ContentItem> content;       // in the file's order
  std::vector<SubsystemRecord> children;  // in name order
};

// The subsystems of `root`/Subsystems, nested as the folders nest them
// ({name}.xml beside {name}/Subsystems/), in name order. A file that cannot
// be parsed, or has no name, is left out with its children (the object
// walk of the store reports the top level's broken files). The tree is read
// from one listing of the folder, which follows no link (base/listing.h):
// a link, whether to a folder of the tree or outside the export, holds no
// subsystem. At most `budget` subsystems are read, depth first; the rest
// are left out.
inline constexpr size_t MAX_SUBSYSTEMS = 100000;
std::vector<SubsystemRecord> read_subsystems(const fs::path& root, size_t budget = MAX_SUBSYSTEMS);
// The same from a listing of the export (the rebuild's) instead of one of its own.
std::vector<SubsystemRecord> read_subsystems(const fs::path& root, const listing::Listing& listed,
                                             size_t budget = MAX_SUBSYSTEMS);

}  // namespace korvalis::metadata
