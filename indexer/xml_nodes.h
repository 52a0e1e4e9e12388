#pragma once
// The few libxml2 walks the code index's readers of XML share: a parsed
// document owned, an element's child by name, an element's text.
//
//   <Properties><Name> Контрагенты </Name></Properties>
//   content(child(properties, "Name"))  ->  "Контрагенты"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/text.h"

namespace korvalis::indexer::xml_nodes {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

inline std::string_view name_of(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// The first child element named `name`, or nullptr (also for a null node).
inline const xmlNode* child(const xmlNode* node, std::string_view name) {
  for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && name == name_of(c)) return c;
  return nullptr;
}

// The element's text stripped of surrounding white space; "" for none.
inline std::string content(const xmlNode* node) {
  if (!node) return {};
  xmlChar* c = xmlNodeGetContent(node);
  std::string out = c ? std::string(text::strip(reinterpret_cast<const char*>(c))) : std::string();
  xmlFree(c);
  return out;
}

}  // namespace korvalis::indexer::xml_nodes
