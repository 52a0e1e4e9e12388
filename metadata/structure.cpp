#include "metadata/structure.h"

#include <algorithm>

#include "base/files.h"
#include "base/listing.h"
#include "base/walk.h"
#include "metadata/reader.h"

namespace korvalis::metadata {

namespace {

// The object element of a parsed description: the root's first child element.
const xmlNode* object_element(const XmlDoc& doc) {
  const xmlNode* root = doc.root();
  for (const xmlNode* n = root ? root->children : nullptr; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) return n;
  return nullptr;
}

std::vector<fs::path> xml_files(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const listing::Entry& e : listing::list(folder, 1))
    if (e.kind == listing::Kind::file && fs::path(e.relative).extension() == ".xml") out.push_back(folder / e.relative);
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return files::path_text(a.filename()) < files::path_text(b.filename());
  });
  return out;
}

void read_level(const fs::path& folder, std::vector<SubsystemRecord>& out, int depth) {
  // Deeper than the platform lets subsystems nest: a loop of links, not a tree.
  if (depth > 32) return;
  for (const fs::path& file : xml_files(folder)) {
    SubsystemRecord s;
    try {
      const XmlDoc doc = parse_xml(files::read_file(file), files::path_text(file));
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
    read_level(folder / file.stem() / "Subsystems", s.children, depth + 1);
    out.push_back(std::move(s));
  }
}

}  // namespace

std::string script_variant(const fs::path& root) {
  try {
    const fs::path file = root / "Configuration.xml";
    const XmlDoc doc = parse_xml(files::read_file(file), files::path_text(file));
    return text(child(object_element(doc), "Properties"), "ScriptVariant");
  } catch (const std::exception&) {
    return {};
  }
}

std::string class_folder(std::string_view md_class) {
  std::string c(md_class);
  if (c.starts_with("ChartOf")) return "ChartsOf" + c.substr(7);
  if (c.ends_with("Process")) return c + "es";
  if (c.ends_with("Criterion")) return c.substr(0, c.size() - 9) + "Criteria";
  return c + "s";
}

std::vector<SubsystemRecord> read_subsystems(const fs::path& root) {
  std::vector<SubsystemRecord> out;
  read_level(root / "Subsystems", out, 0);
  return out;
}

}  // namespace korvalis::metadata
