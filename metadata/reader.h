#pragma once
// The metadata XML reader: one object description of a configuration export
// (Catalogs/Контрагенты.xml, Documents/ЗаказПокупателя.xml, ...) turned into
// an object record with Russian names, the way a 1C developer writes them.
//
//   <Catalog uuid="...">                     category "Catalogs", kind "Справочник"
//     <Properties>
//       <Name>Контрагенты</Name>             name
//       <Synonym><v8:item>...</Synonym>      synonym (Russian text of the item list)
//       <CodeLength>9</CodeLength> ...       props and the standard attributes
//     </Properties>
//     <ChildObjects>
//       <Attribute> ... <Type> ...           attribute rows with their types
//       <TabularSection> ...                 a "ТабличнаяЧасть" row, then its own rows
//       <Form>ФормаЭлемента</Form>           props "Формы", "Команды", "Макеты"
//     </ChildObjects>
//   </Catalog>
//
// Elements are matched by their local names, so namespaces never matter.
// Files are parsed by libxml2, which honours each file's encoding
// declaration; no DTD is loaded, no entity is substituted and the network is
// never touched, so an export file cannot pull other files into a record.

#include <libxml/tree.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/export_folder.h"
#include "base/json.h"

namespace korvalis::metadata {

namespace fs = std::filesystem;

// Folder name -> Russian kind. The order matters to those who try kind
// names one after another.
struct KindEntry {
  std::string_view folder;
  std::string_view kind;
};
extern const std::vector<KindEntry> KINDS;

// Base word of a platform type name -> category folder.
struct TypeBase {
  std::string_view base;
  std::string_view folder;
};
extern const std::vector<TypeBase> TYPE_BASE;

struct Names {
  std::string_view from;
  std::string_view to;
};
// Suffix of a platform type name -> Russian suffix (CatalogRef -> СправочникСсылка).
extern const std::vector<Names> TYPE_SUFFIX_RU;
// Exact type text -> Russian (xs:string -> Строка).
extern const std::vector<Names> SIMPLE_TYPES_RU;
// Element of ChildObjects -> role of its attribute row.
extern const std::vector<Names> CHILD_ROLES;
// Common-module property -> flag, in the order flags are listed.
extern const std::vector<Names> MODULE_FLAGS;
// Subscription event -> Russian event.
extern const std::vector<Names> EVENTS_RU;
// ReturnValuesReuse -> Russian text; DontUse has no entry.
extern const std::vector<Names> REUSE_RU;

// The kind of a category folder: the folder itself when the table lacks it.
std::string kind_of(std::string_view folder);

// One row of an object's attributes, dimensions, resources, enumeration
// values and tabular sections. `owner` is the tabular section a row belongs
// to, empty for the object's own rows and for the section rows themselves.
struct AttrRow {
  std::string owner, role, name, synonym, types;
  bool operator==(const AttrRow&) const = default;
};

// A source of an event subscription: (Documents, *, ДокументОбъект) stands
// for every document.
struct SubSource {
  std::string category, object, type_text;
  bool operator==(const SubSource&) const = default;
};

struct Subscription {
  std::string event, handler;
  std::vector<SubSource> sources;
  bool operator==(const Subscription&) const = default;
};

struct ObjectRecord {
  std::string category, kind, name, synonym, comment, uuid;
  // Text or list of texts per key, keys in insertion order.
  json::OrderedJson props = json::OrderedJson::object();
  std::vector<AttrRow> attrs;  // section rows come before the rows they own
  std::optional<Subscription> subs;
};

// Element access. `local` is the tag without namespace ("" for anything but
// an element); `child` the first direct child element of that local name;
// `children` all of them; `text` the direct text of a node, trimmed.
std::string_view local(const xmlNode* node);
const xmlNode* child(const xmlNode* node, std::string_view name);
std::vector<const xmlNode*> children(const xmlNode* node, std::string_view name);
std::string text(const xmlNode* node);
// The text of the child `name` of `node`; empty when either is missing.
std::string text(const xmlNode* node, std::string_view name);

// Russian text of a multilingual element: the "ru" item, else the first
// language's item, else the element's own text.
std::string ml_text(const xmlNode* node);

// cfg:CatalogRef.Контрагенты  ->  СправочникСсылка.Контрагенты
// xs:decimal                  ->  Число
// v8:FixedArray               ->  FixedArray
std::string type_ru(std::string_view type_text);

// A Type element as one line: "Строка(12), Число(15,2), СправочникСсылка.Контрагенты".
std::string type_desc(const xmlNode* type);

// The Source element of an event subscription: the references among its
// Type and TypeSet children.
std::vector<SubSource> source_refs(const xmlNode* source);

// CommonModule.Имя.Процедура  ->  ОбщийМодуль.Имя.Процедура
std::string handler_ru(std::string_view handler);

// The attribute rows of the direct children of a ChildObjects element.
std::vector<AttrRow> attrs_of(const xmlNode* child_objects);

// An XML document, freed on every path.
struct XmlDoc {
  xmlDoc* doc = nullptr;
  XmlDoc() = default;
  explicit XmlDoc(xmlDoc* d) : doc(d) {}
  XmlDoc(XmlDoc&& o) noexcept : doc(std::exchange(o.doc, nullptr)) {}
  XmlDoc& operator=(XmlDoc&&) = delete;
  ~XmlDoc();
  const xmlNode* root() const;
};

// Parses XML bytes; `name` only names the document in messages. Throws
// UserError with libxml2's description when the text is not well-formed
// or cannot be decoded.
XmlDoc parse_xml(std::string_view bytes, const std::string& name);

// The largest object file parse_object reads. The parsed tree and the record
// take about ten times the file's size, and a real export's largest object
// file (a data processor with its update handlers) is near 140 KB: the limit
// stands sixty times above it and keeps one file's parse under 100 MB.
inline constexpr std::uintmax_t MAX_OBJECT_FILE_BYTES = 8u << 20;

// Reads one object description. Nothing when the root has no child element
// or the object has no Properties. Throws UserError when the file cannot be
// read, decoded or parsed, and, without reading it, when it is larger than
// MAX_OBJECT_FILE_BYTES:
//   a 20 MB Catalogs/Огромный.xml  ->  "файл слишком велик: 20,0 МБ, разбираются файлы до 8 МБ"
std::optional<ObjectRecord> parse_object(const fs::path& path, std::string_view category);
// The same of the file `relative` below an export folder, opened as
// base/export_folder.h says: no link on the way, a regular file.
std::optional<ObjectRecord> parse_object(const files::ExportFolder& folder, const fs::path& relative,
                                         std::string_view category);
// The same over a parsed document.
std::optional<ObjectRecord> read_object(const XmlDoc& doc, std::string_view category);

}  // namespace korvalis::metadata
