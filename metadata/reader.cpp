/*
 * Turns one object's XML description into an ObjectRecord with Russian names. The bytes are read
 * under a size limit and parsed into a libxml2 tree; read_object then takes the common properties,
 * those specific to the category, and the child objects. The helpers that walk the tree accept a
 * null node and answer with nothing, so lookups can be chained without checks. Type texts go
 * through one matcher for platform references, which serves attribute types, owners, register
 * records and subscription sources. The record holds copies of all texts, so it outlives the tree.
 */
#include "metadata/reader.h"

#include <libxml/parser.h>

#include <algorithm>
#include <memory>

#include "base/errors.h"
#include "base/export_folder.h"
#include "base/files.h"
#include "base/text.h"
#include "base/vocabulary.h"

namespace korvalis::metadata {

// Folders without a kind are left out, and kind_of then returns the folder's own name.
const std::vector<KindEntry> KINDS = [] {
  std::vector<KindEntry> kinds;
  for (const auto& k : vocabulary::OBJECT_KINDS)
    if (!k.kind.empty()) kinds.push_back({k.folder, k.kind});
  return kinds;
}();

// Leads from the word that begins a type name to the folder of its objects. Entries without such a
// word are left out, so match_type_ref cannot recognise them.
const std::vector<TypeBase> TYPE_BASE = [] {
  std::vector<TypeBase> bases;
  for (const auto& k : vocabulary::OBJECT_KINDS)
    if (!k.type_base.empty()) bases.push_back({k.type_base, k.folder});
  return bases;
}();

// The order has no effect on matching: match_type_ref accepts a suffix only when the text ends or
// a dot follows it.
const std::vector<Names> TYPE_SUFFIX_RU = {
    {"Ref", "Ссылка"},
    {"Object", "Объект"},
    {"RecordSet", "НаборЗаписей"},
    {"RecordManager", "МенеджерЗаписи"},
    {"Manager", "Менеджер"},
    {"ValueManager", "МенеджерЗначения"},
    {"Selection", "Выборка"},
    {"List", "Список"},
};

// The keys include the namespace prefix because type_ru compares the whole text. A type missing
// here is shown under its own name without the prefix.
const std::vector<Names> SIMPLE_TYPES_RU = {
    {"xs:string", "Строка"},
    {"xs:decimal", "Число"},
    {"xs:boolean", "Булево"},
    {"xs:dateTime", "Дата"},
    {"xs:base64Binary", "ДвоичныеДанные"},
    {"v8:ValueStorage", "ХранилищеЗначения"},
    {"v8:UUID", "УникальныйИдентификатор"},
    {"v8:Null", "Null"},
    {"v8:StandardPeriod", "СтандартныйПериод"},
    {"v8:Type", "Тип"},
    {"v8:TypeDescription", "ОписаниеТипов"},
};

// Decides which child elements become attribute rows; attrs_of skips the others. TabularSection is
// absent because read_children handles it separately.
const std::vector<Names> CHILD_ROLES = {
    {"Attribute", "Реквизит"},
    {"Dimension", "Измерение"},
    {"Resource", "Ресурс"},
    {"AddressingAttribute", "РеквизитАдресации"},
    {"AccountingFlag", "ПризнакУчета"},
    {"ExtDimensionAccountingFlag", "ПризнакУчетаСубконто"},
    {"EnumValue", "ЗначениеПеречисления"},
};

// The flags of a common module are stored in the order of this table, not in the order of the XML.
const std::vector<Names> MODULE_FLAGS = {
    {"Global", "Глобальный"},
    {"ClientManagedApplication", "Клиент"},
    {"Server", "Сервер"},
    {"ExternalConnection", "ВнешнееСоединение"},
    {"ClientOrdinaryApplication", "КлиентОбычноеПриложение"},
    {"ServerCall", "ВызовСервера"},
    {"Privileged", "Привилегированный"},
};

const std::vector<Names> EVENTS_RU = {
    {"BeforeWrite", "ПередЗаписью"},
    {"OnWrite", "ПриЗаписи"},
    {"BeforeDelete", "ПередУдалением"},
    {"Posting", "ОбработкаПроведения"},
    {"UndoPosting", "ОбработкаУдаленияПроведения"},
    {"FillCheckProcessing", "ОбработкаПроверкиЗаполнения"},
    {"Filling", "ОбработкаЗаполнения"},
    {"OnCopy", "ПриКопировании"},
    {"SetNewNumber", "ПриУстановкеНовогоНомера"},
    {"SetNewCode", "ПриУстановкеНовогоКода"},
    {"FormGetProcessing", "ОбработкаПолученияФормы"},
    {"PresentationGetProcessing", "ОбработкаПолученияПредставления"},
    {"PresentationFieldsGetProcessing", "ОбработкаПолученияПолейПредставления"},
    {"ChoiceDataGetProcessing", "ОбработкаПолученияДанныхВыбора"},
    {"OnReadAtServer", "ПриЧтенииНаСервере"},
    {"OnSendDataToSlave", "ПриОтправкеДанныхПодчиненному"},
    {"OnSendDataToMaster", "ПриОтправкеДанныхГлавному"},
    {"OnReceiveDataFromSlave", "ПриПолученииДанныхОтПодчиненного"},
    {"OnReceiveDataFromMaster", "ПриПолученииДанныхОтГлавного"},
};

// A value not listed here leaves the module without the reuse property.
const std::vector<Names> REUSE_RU = {
    {"DuringRequest", "на время вызова"},
    {"DuringSession", "на время сеанса"},
};

namespace {

// The pointer leads into the table itself, so it stays valid as long as the table does. Null means
// there is no entry.
const std::string_view* lookup(const std::vector<Names>& table, std::string_view from) {
  for (const auto& n : table)
    if (n.from == from) return &n.to;
  return nullptr;
}

std::string_view folder_of_base(std::string_view base) {
  for (const auto& b : TYPE_BASE)
    if (b.base == base) return b.folder;
  return {};
}

// The base words longest first, so that a longer word is never cut short by
// a shorter one that begins it.
const std::vector<TypeBase>& bases_longest_first() {
  // Sorted once, on the first call. The stable sort keeps words of equal length in the order of
  // the vocabulary.
  static const std::vector<TypeBase> sorted = [] {
    std::vector<TypeBase> v = TYPE_BASE;
    std::stable_sort(v.begin(), v.end(),
                     [](const TypeBase& a, const TypeBase& b) { return a.base.size() > b.base.size(); });
    return v;
  }();
  return sorted;
}

// A platform reference: [cfg:]Base[Suffix][.Name], nothing else.
//   cfg:CatalogRef.Контрагенты  ->  {Catalog, Ref, Контрагенты}
struct TypeRef {
  // These are views: base and suffix point into the static tables, but name points into the
  // matched text and must not outlive it.
  std::string_view base, suffix, name;
};

// Tries each base word and, after it, each suffix. "CatalogRef.Контрагенты" begins with Catalog,
// the rest "Ref.Контрагенты" begins with Ref, and the tail ".Контрагенты" gives the name. If
// nothing fits after a base, a shorter base gets its turn.
std::optional<TypeRef> match_type_ref(std::string_view s) {
  if (s.starts_with("cfg:")) s.remove_prefix(4);
  // The tail after base and suffix: empty, or "." and a name.
  auto tail_ok = [](std::string_view tail) { return tail.empty() || (tail.size() > 1 && tail[0] == '.'); };
  for (const auto& b : bases_longest_first()) {
    if (!s.starts_with(b.base)) continue;
    const std::string_view rest = s.substr(b.base.size());
    for (const auto& suffix : TYPE_SUFFIX_RU) {
      if (rest.starts_with(suffix.from) && tail_ok(rest.substr(suffix.from.size()))) {
        const std::string_view tail = rest.substr(suffix.from.size());
        // substr(1) throws on an empty view, so an empty tail is passed on unchanged.
        return TypeRef{b.base, suffix.from, tail.empty() ? tail : tail.substr(1)};
      }
    }
    // A reference may come without a suffix, as in "Catalog.Контрагенты" of an owner list.
    if (tail_ok(rest)) return TypeRef{b.base, {}, rest.empty() ? rest : rest.substr(1)};
  }
  return std::nullopt;
}

// Joins the kind, the Russian suffix and the name: {Catalog, Ref, Контрагенты} becomes
// СправочникСсылка.Контрагенты. The suffix is looked up without a null check, so the TypeRef must
// come from match_type_ref, which takes suffixes from the same table.
std::string ref_ru(const TypeRef& r) {
  std::string out = kind_of(folder_of_base(r.base));
  if (!r.suffix.empty()) out += *lookup(TYPE_SUFFIX_RU, r.suffix);
  if (!r.name.empty()) {
    out += '.';
    out += r.name;
  }
  return out;
}

std::string stripped(std::string_view s) { return std::string(text::strip(s)); }

// Names of the children called `name`: Properties/Name when there are
// Properties, else the child's own text.
std::vector<std::string> child_names(const xmlNode* child_objects, std::string_view name,
                                     bool& any) {
  std::vector<std::string> out;
  for (const xmlNode* c : children(child_objects, name)) {
    // Set even when the name turns out empty, so the caller can tell an element without a name
    // from no element at all. It is not reset here; the caller starts it at false.
    any = true;
    const xmlNode* props = child(c, "Properties");
    std::string n = props ? text(props, "Name") : text(c);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

// Russian type names of the Item children of an element:
//   <Owners><xr:Item>Catalog.Контрагенты</xr:Item></Owners>  ->  [Справочник.Контрагенты]
std::vector<std::string> item_types(const xmlNode* node) {
  std::vector<std::string> out;
  for (const xmlNode* item : children(node, "Item")) out.push_back(type_ru(text(item)));
  return out;
}

// A length counts as given unless it is missing or "0".
bool set(std::string_view v) { return !v.empty() && v != "0"; }

// Each branch collects standard attributes in the order they are to be shown and puts the other
// facts straight into the properties. Elements that are absent read as empty text, so each
// comparison below also decides what a missing element means.
void read_properties(const xmlNode* props, std::string_view category, ObjectRecord& r) {
  std::vector<std::string> standard;
  auto& p = r.props;
  if (category == "Catalogs") {
    // A catalog with code length 0 has no code, so "Код" is left out; the description works the
    // same way.
    if (set(text(props, "CodeLength"))) standard.push_back("Код");
    if (set(text(props, "DescriptionLength"))) standard.push_back("Наименование");
    if (text(props, "Hierarchical") == "true") standard.push_back("Родитель");
    std::vector<std::string> owners = item_types(child(props, "Owners"));
    if (!owners.empty()) {
      standard.push_back("Владелец");
      p["Владельцы"] = owners;
    }
    standard.push_back("ПометкаУдаления");
    standard.push_back("Предопределенный");
  } else if (category == "Documents") {
    standard = {"Номер", "Дата", "ПометкаУдаления"};
    // Only an explicit "Deny" removes "Проведен"; a missing element counts as posting allowed.
    if (text(props, "Posting") != "Deny") standard.push_back("Проведен");
    std::vector<std::string> records = item_types(child(props, "RegisterRecords"));
    if (!records.empty()) p["Движения"] = records;
  } else if (category == "InformationRegisters") {
    const std::string periodicity = text(props, "InformationRegisterPeriodicity");
    if (!periodicity.empty() && periodicity != "Nonperiodical") standard.push_back("Период");
    if (text(props, "WriteMode") == "RecorderSubordinate") standard.push_back("Регистратор");
    // Stored even when empty; card_text leaves an empty value out of its lines.
    p["Периодичность"] = periodicity;
  } else if (category == "AccumulationRegisters" || category == "AccountingRegisters" ||
             category == "CalculationRegisters") {
    standard = {"Период", "Регистратор"};
    if (category == "AccumulationRegisters") {
      const std::string type = text(props, "RegisterType");
      // A register type other than the two known ones is kept as written.
      p["ВидРегистра"] = type == "Balance" ? "Остатки" : type == "Turnovers" ? "Обороты" : type;
    }
  }
  // The key exists only when there is something to list, and object_card checks for it before use.
  if (!standard.empty()) p["Стандартные"] = standard;

  if (category == "CommonModules") {
    std::vector<std::string> flags;
    for (const auto& f : MODULE_FLAGS)
      if (text(props, f.from) == "true") flags.emplace_back(f.to);
    // The list is stored for every common module, even when no flag is set.
    p["Флаги"] = flags;
    if (const auto* reuse = lookup(REUSE_RU, text(props, "ReturnValuesReuse")))
      p["ПовторноеИспользование"] = std::string(*reuse);
  } else if (category == "EventSubscriptions") {
    Subscription s;
    s.event = text(props, "Event");
    // An event without a translation keeps its name from the XML.
    if (const auto* ru = lookup(EVENTS_RU, s.event)) s.event = std::string(*ru);
    s.handler = handler_ru(text(props, "Handler"));
    // A subscription goes into r.subs rather than the properties; its sources become separate
    // category and object pairs, which lets object_card find it from the object's side.
    s.sources = source_refs(child(props, "Source"));
    r.subs = std::move(s);
  } else if (category == "Constants" || category == "DefinedTypes") {
    std::string type = type_desc(child(props, "Type"));
    if (!type.empty()) p["Тип"] = type;
  } else if (category == "ScheduledJobs") {
    p["Метод"] = handler_ru(text(props, "MethodName"));
    p["Использование"] = text(props, "Use");
  }
}

// Puts the object's own rows first, then each tabular section followed at once by its attributes.
// object_card relies on that order: it drops an attribute whose section it has not met yet.
void read_children(const xmlNode* child_objects, ObjectRecord& r) {
  r.attrs = attrs_of(child_objects);
  for (const xmlNode* section : children(child_objects, "TabularSection")) {
    const xmlNode* props = child(section, "Properties");
    AttrRow row{"", "ТабличнаяЧасть", text(props, "Name"), ml_text(child(props, "Synonym")), ""};
    // Copied before the row is moved away, since the section's attributes need the name as their
    // owner.
    const std::string owner = row.name;
    r.attrs.push_back(std::move(row));
    for (AttrRow& a : attrs_of(child(section, "ChildObjects"))) {
      a.owner = owner;
      r.attrs.push_back(std::move(a));
    }
  }
  static constexpr std::pair<std::string_view, std::string_view> LISTS[] = {
      {"Form", "Формы"}, {"Command", "Команды"}, {"Template", "Макеты"}};
  for (const auto& [element, key] : LISTS) {
    bool any = false;
    std::vector<std::string> names = child_names(child_objects, element, any);
    // The key appears only when the object has at least one such element, even if none of them
    // yields a name.
    if (any) r.props[std::string(key)] = names;
  }
}

}  // namespace

std::string kind_of(std::string_view folder) {
  for (const auto& k : KINDS)
    if (k.folder == folder) return std::string(k.kind);
  return std::string(folder);
}

std::string_view local(const xmlNode* node) {
  // Text, comments and other non-elements get an empty name, which matches no table entry.
  if (!node || node->type != XML_ELEMENT_NODE || !node->name) return {};
  std::string_view name(reinterpret_cast<const char*>(node->name));
  // A prefix that no namespace declares stays in the name: drop it too.
  if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

// Looks only at direct children and returns the first match. A null node gives null, so a missing
// parent needs no check by the caller.
const xmlNode* child(const xmlNode* node, std::string_view name) {
  if (!node) return nullptr;
  for (const xmlNode* c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && local(c) == name) return c;
  return nullptr;
}

std::vector<const xmlNode*> children(const xmlNode* node, std::string_view name) {
  std::vector<const xmlNode*> out;
  if (!node) return out;
  for (const xmlNode* c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && local(c) == name) out.push_back(c);
  return out;
}

std::string text(const xmlNode* node) {
  if (!node) return {};
  // The text before the first child element; comments in it are left out.
  std::string out;
  // Pieces separated by a comment are joined, so "ab<!-- x -->cd" reads as "abcd".
  for (const xmlNode* c = node->children; c && c->type != XML_ELEMENT_NODE; c = c->next) {
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
      out += reinterpret_cast<const char*>(c->content);
  }
  return stripped(out);
}

std::string text(const xmlNode* node, std::string_view name) { return text(child(node, name)); }

// Picks one text from a multilingual element: Russian if it is not empty, else the first language
// listed, else the element's own text. With en "Customers" and an empty ru the result is
// "Customers".
std::string ml_text(const xmlNode* node) {
  if (!node) return {};
  std::vector<std::pair<std::string, std::string>> by_lang;  // first position, last content
  for (const xmlNode* item : children(node, "item")) {
    std::string lang = text(item, "lang"), content = text(item, "content");
    auto it = std::find_if(by_lang.begin(), by_lang.end(), [&](const auto& e) { return e.first == lang; });
    // A repeated language keeps its first position but takes the latest content, so the fallback
    // to the first language still follows document order.
    if (it != by_lang.end())
      it->second = std::move(content);
    else
      by_lang.emplace_back(std::move(lang), std::move(content));
  }
  for (const auto& [lang, content] : by_lang)
    if (lang == "ru" && !content.empty()) return content;
  if (!by_lang.empty() && !by_lang.front().second.empty()) return by_lang.front().second;
  return text(node);
}

std::string type_ru(std::string_view type_text) {
  const std::string_view s = text::strip(type_text);
  if (s.empty()) return {};
  // References are tried before the simple types. Text that fits neither only loses its prefix, so
  // "v8:Color" becomes "Color".
  if (auto ref = match_type_ref(s)) return ref_ru(*ref);
  if (const auto* simple = lookup(SIMPLE_TYPES_RU, s)) return std::string(*simple);
  const size_t colon = s.find(':');
  return std::string(colon == std::string_view::npos ? s : s.substr(colon + 1));
}

// Lists the Type elements first and the TypeSet ones after them, joined with ", ". Qualifiers are
// children of the same parent, not of a single Type, so they are looked up from `type`.
std::string type_desc(const xmlNode* type) {
  if (!type) return {};
  std::vector<std::string> names;
  for (const xmlNode* t : children(type, "Type")) {
    std::string name = type_ru(text(t));
    // The comparison uses the translated name, so these words must agree with SIMPLE_TYPES_RU.
    if (name == "Строка") {
      const std::string length = text(child(type, "StringQualifiers"), "Length");
      // Length 12 gives "Строка(12)"; a length of 0 or none gives "Строка(неогр.)".
      name += set(length) ? "(" + length + ")" : "(неогр.)";
    } else if (name == "Число") {
      const xmlNode* q = child(type, "NumberQualifiers");
      const std::string digits = text(q, "Digits");
      if (q && !digits.empty()) {
        std::string fraction = text(q, "FractionDigits");
        // Digits 15 with no fraction gives "Число(15,0)", and with fraction 2 "Число(15,2)".
        // Without digits the plain "Число" remains.
        if (fraction.empty()) fraction = "0";
        name += "(" + digits + "," + fraction + ")";
      }
    } else if (name == "Дата") {
      const xmlNode* q = child(type, "DateQualifiers");
      // Other date fractions leave the plain "Дата".
      if (q && text(q, "DateFractions") == "Date") name = "Дата(дата)";
    }
    names.push_back(std::move(name));
  }
  for (const xmlNode* t : children(type, "TypeSet")) names.push_back(type_ru(text(t)));
  std::string out;
  for (const auto& n : names) {
    // Skipping empty names here avoids stray commas in the result.
    if (n.empty()) continue;
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// Keeps only platform references; other types are skipped because they lead to no category.
// "cfg:CatalogObject" has no name, so it is stored as category Catalogs with object "*", and
// object_card matches that to every catalog.
std::vector<SubSource> source_refs(const xmlNode* source) {
  std::vector<SubSource> out;
  std::vector<const xmlNode*> all = children(source, "Type");
  for (const xmlNode* t : children(source, "TypeSet")) all.push_back(t);
  for (const xmlNode* t : all) {
    // The text is held in a local because `ref` keeps a view of the name inside it.
    const std::string s = text(t);
    const auto ref = match_type_ref(s);
    if (!ref) continue;
    out.push_back({std::string(folder_of_base(ref->base)), ref->name.empty() ? "*" : std::string(ref->name),
                   ref_ru(*ref)});
  }
  return out;
}

// Only the leading word changes: CommonModule.Х.У becomes ОбщийМодуль.Х.У, and any other handler
// passes through.
std::string handler_ru(std::string_view handler) {
  constexpr std::string_view PREFIX = "CommonModule.";
  if (handler.starts_with(PREFIX)) return "ОбщийМодуль." + std::string(handler.substr(PREFIX.size()));
  return std::string(handler);
}

// Gives rows in document order with an empty owner. read_children fills in the owner for the rows
// of a tabular section.
std::vector<AttrRow> attrs_of(const xmlNode* child_objects) {
  std::vector<AttrRow> out;
  if (!child_objects) return out;
  for (const xmlNode* c = child_objects->children; c; c = c->next) {
    const auto* role = lookup(CHILD_ROLES, local(c));
    if (!role) continue;
    const xmlNode* props = child(c, "Properties");
    out.push_back({"", std::string(*role), text(props, "Name"), ml_text(child(props, "Synonym")),
                   type_desc(child(props, "Type"))});
  }
  return out;
}

// The document owns its whole tree, so node pointers taken from it are dead after this.
XmlDoc::~XmlDoc() {
  if (doc) xmlFreeDoc(doc);
}

const xmlNode* XmlDoc::root() const { return doc ? xmlDocGetRootElement(doc) : nullptr; }

XmlDoc parse_xml(std::string_view bytes, const std::string& name) {
  // No DTD loading, no entity substitution (no XML_PARSE_NOENT or
  // XML_PARSE_DTDLOAD), no network; errors are collected, not printed.
  constexpr int OPTIONS = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  // The smart pointer frees the parser context on every way out, including the exceptions below.
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!ctxt) throw UserError("недостаточно памяти для разбора XML");
  // Checked before the size is cast to int for libxml2, where a larger value would not fit.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw UserError("файл слишком велик");
  // Wrapped at once, so that a tree is also freed when the check below throws.
  XmlDoc doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), name.c_str(),
                               nullptr, OPTIONS));
  if (!doc.doc || !ctxt->wellFormed) {
    // The error belongs to the context, so its text is copied while the context is alive.
    const xmlError& e = ctxt->lastError;
    std::string message = e.message ? stripped(e.message) : "документ не является корректным XML";
    // The parser's message can quote bytes of the input, so invalid UTF-8 is replaced before it
    // reaches the user.
    throw UserError("строка " + std::to_string(e.line) + ": " + text::replace_invalid_utf8(message));
  }
  return doc;
}

std::optional<ObjectRecord> read_object(const XmlDoc& doc, std::string_view category) {
  const xmlNode* root = doc.root();
  const xmlNode* object = nullptr;
  if (root) {
    // The object is the first element under the root, whatever its name; the category comes from
    // the caller and is not checked against it.
    for (const xmlNode* c = root->children; c && !object; c = c->next)
      if (c->type == XML_ELEMENT_NODE) object = c;
  }
  if (!object) return std::nullopt;
  const xmlNode* props = child(object, "Properties");
  // Well-formed XML without an object or its properties is no error and gives nothing, whereas
  // malformed XML throws in parse_xml.
  if (!props) return std::nullopt;

  ObjectRecord r;
  r.category = std::string(category);
  r.kind = kind_of(category);
  r.name = text(props, "Name");
  r.synonym = ml_text(child(props, "Synonym"));
  r.comment = text(props, "Comment");
  // libxml2 returns an allocated copy of the attribute, which has to be released with xmlFree once
  // r.uuid holds the text. A missing attribute gives null and leaves the field as it was.
  if (xmlChar* uuid = xmlGetNoNsProp(const_cast<xmlNode*>(object), reinterpret_cast<const xmlChar*>("uuid"))) {
    r.uuid = reinterpret_cast<const char*>(uuid);
    xmlFree(uuid);
  }
  read_properties(props, category, r);
  if (const xmlNode* child_objects = child(object, "ChildObjects")) read_children(child_objects, r);
  return r;
}

// Treats the file's own directory as the export folder, so a single file takes the same path as
// one from a full export.
std::optional<ObjectRecord> parse_object(const fs::path& path, std::string_view category) {
  const files::ExportFolder folder(path.parent_path());
  return parse_object(folder, path.filename(), category);
}

std::optional<ObjectRecord> parse_object(const files::ExportFolder& folder, const fs::path& relative,
                                         std::string_view category) {
  const fs::path path = folder.root() / relative;
  std::error_code ec;
  // With an error code a failed size query does not throw; the size check is then passed over and
  // the read below goes ahead.
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > MAX_OBJECT_FILE_BYTES) {
    // Tenths of a megabyte, with the decimal comma: 20971600 -> "20,0".
    const std::uintmax_t tenths = (size * 10 + (1u << 19)) >> 20;
    // Adding 1 << 19, half of the divisor, rounds to the nearest tenth: 22000000 bytes give 210
    // tenths, printed as "21,0".
    throw UserError("файл слишком велик: " + std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) +
                    " МБ, разбираются файлы до " + std::to_string(MAX_OBJECT_FILE_BYTES >> 20) + " МБ");
  }
  // The limit is passed on as well, since the size may be unknown or may have changed since it was
  // checked.
  const std::string bytes = folder.read(relative, MAX_OBJECT_FILE_BYTES);
  // The temporary document lives until the full expression ends, so its nodes are valid throughout
  // read_object.
  return read_object(parse_xml(bytes, files::path_text(path)), category);
}

}  // namespace korvalis::metadata
