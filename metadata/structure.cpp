#include "metadata/structure.h"

#include <algorithm>
#include <map>

#include "base/export_folder.h"
#include "base/files.h"
#include "base/listing.h"
#include "base/walk.h"
#include "metadata/reader.h"

namespace korvalis::metadata {

namespace {

// The object element of a parsed description: the root's first child element.
const xmlNode* object_element(const XmlDoc& doc) {
  const xmlNode* root = doc.root();
  // libxml2 keeps text and comments between tags as sibling nodes, so the first child need not be
  // an element.
  for (const xmlNode* n = root ? root->children : nullptr; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) return n;
  return nullptr;
}

// The listing of the subsystem tree, by folder: each folder's ".xml" files,
// their names sorted. Links are listing entries of their own kind and
// never followed, so the tree is what the export holds, whatever its links.
using SubsystemFiles = std::map<fs::path::string_type, std::vector<fs::path::string_type>>;

// The subsystem files of entries below Subsystems, by folder.
SubsystemFiles subsystem_files_of(const listing::Listing& below) {
  SubsystemFiles out;
  for (const listing::Entry& e : below) {
    const fs::path relative(e.relative);
    if (e.kind == listing::Kind::file && relative.extension() == ".xml" && *relative.begin() == "Subsystems")
      out[relative.parent_path().native()].push_back(e.relative);
  }
  for (auto& [folder, names] : out)
    std::sort(names.begin(), names.end(), [](const fs::path::string_type& a, const fs::path::string_type& b) {
      return files::path_text(fs::path(a).filename()) < files::path_text(fs::path(b).filename());
    });
  return out;
}

SubsystemFiles subsystem_files(const fs::path& root) {
  const listing::Entry top{fs::path("Subsystems").native(), listing::Kind::folder, 0, {}};
  const listing::Listing first = listing::list(root, 1);
  if (std::find(first.begin(), first.end(), top) == first.end()) return {};  // none, or a link
  return subsystem_files_of(listing::list_below(root, {top}));
}

// The subsystems of `folder` (relative to `root`) and below, at most
// `budget` of them in all.
void read_level(const fs::path& root, const SubsystemFiles& listed, const fs::path& folder,
                std::vector<SubsystemRecord>& out, size_t& budget) {
  const auto files_here = listed.find(folder.native());
  if (files_here == listed.end()) return;
  for (const fs::path::string_type& name : files_here->second) {
    if (budget == 0) return;
    const fs::path relative(name);
    SubsystemRecord s;
    try {
      const XmlDoc doc = parse_xml(files::read_below(root, relative, MAX_OBJECT_FILE_BYTES), files::path_text(relative));
      const xmlNode* props = child(object_element(doc), "Properties");
      s.name = text(props, "Name");
      s.synonym = ml_text(child(props, "Synonym"));
      for (const xmlNode* item : children(child(props, "Content"), "Item")) {
        const std::string ref = text(item);
        const size_t dot = ref.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == ref.size()) continue;
        s.content.push_back({class_folder(std::string_view(ref).substr(0, dot)), ref.substr(dot + 1)});
      }
    } catch (const std::exception&) {
      continue;
    }
    if (s.name.empty()) continue;
    --budget;
    read_level(root, listed, folder / relative.stem() / "Subsystems", s.children, budget);
    out.push_back(std::move(s));
  }
}

}  // namespace

std::string script_variant(const fs::path& root) {
  try {
    const fs::path file = root / "Configuration.xml";
    const XmlDoc doc = parse_xml(files::read_below(root, "Configuration.xml", MAX_OBJECT_FILE_BYTES),
                                 files::path_text(file));
    return text(child(object_element(doc), "Properties"), "ScriptVariant");
  } catch (const std::exception&) {
    return {};
  }
}

std::string class_folder(std::string_view md_class) {
  std::string c(md_class);
  if (c.starts_with("ChartOf")) return "ChartsOf" + c.substr(7);
  if (c.ends_with("Process")) return c + "es";
  // The 9 characters of "Criterion" are cut off: "FilterCriterion" has 15, so "Filter" stays and
  // becomes "FilterCriteria".
  if (c.ends_with("Criterion")) return c.substr(0, c.size() - 9) + "Criteria";
  return c + "s";
}

std::vector<SubsystemRecord> read_subsystems(const fs::path& root, size_t budget) {
  std::vector<SubsystemRecord> out;
  read_level(root, subsystem_files(root), "Subsystems", out, budget);
  return out;
}

std::vector<SubsystemRecord> read_subsystems(const fs::path& root, const listing::Listing& listed, size_t budget) {
  std::vector<SubsystemRecord> out;
  read_level(root, subsystem_files_of(listed), "Subsystems", out, budget);
  return out;
}

}  // namespace korvalis::metadata
