/*
 * Turns one XML file of the export into a list of handler bindings, each with the line, a display
 * text and where the handler lives. scan_bindings tests the path, reads the bytes from the export
 * folder and hands them to read_bindings, which tests the path more closely, parses with libxml2
 * and branches on the kind of file. Handlers written as a three-part common module name go through
 * common_handler; form and service handlers are bare method names paired with a module path built
 * from the file's own path. Unsuitable input at any stage yields an empty list instead of an
 * error. The functions share no mutable state, and all results are copied out of the document
 * before it is freed.
 */
#include "indexer/bindings.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <unordered_map>

#include "base/files.h"
#include "base/text.h"
#include "base/walk.h"
#include "indexer/xml_nodes.h"

namespace korvalis::indexer {

namespace {

using xml_nodes::child;
using xml_nodes::content;
using xml_nodes::name_of;
using XmlDocFree = xml_nodes::DocFree;

// xmlGetProp returns an allocated copy, so it is copied into the string and released here. A
// missing attribute and an empty one both come back as "".
std::string attribute(const xmlNode* node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

// Line numbers above 65535 depend on XML_PARSE_BIG_LINES being among the parse options in
// read_bindings.
int64_t line_of(const xmlNode* node) { return static_cast<int64_t>(xmlGetLineNo(node)); }

// "CommonModule.Модуль.Метод" -> (Модуль, Метод).
bool split_common_handler(std::string_view handler, std::string& module, std::string& method) {
  // For "CommonModule.Sales.OnWrite" the dots are at 12 and 18, so the module is the 5 bytes from
  // 13, "Sales", and the method is everything from 19, "OnWrite".
  const size_t first = handler.find('.');
  if (first == std::string_view::npos || handler.substr(0, first) != "CommonModule") return false;
  const size_t second = handler.find('.', first + 1);
  // Exactly two dots are accepted: a third one means the text is no module and method pair.
  if (second == std::string_view::npos || handler.find('.', second + 1) != std::string_view::npos) return false;
  module = std::string(handler.substr(first + 1, second - first - 1));
  method = std::string(handler.substr(second + 1));
  // The outputs are already written when an empty part makes this false ("CommonModule..OnWrite"),
  // so a caller must ignore them on failure.
  return !module.empty() && !method.empty();
}

// Empty and "." components are dropped, so "./ScheduledJobs/A.xml" counts as two parts, just as
// "ScheduledJobs/A.xml" does. The position checks on the result depend on this.
std::vector<std::string> components(const std::filesystem::path& relative) {
  std::vector<std::string> parts;
  for (const auto& p : relative)
    if (!p.empty() && p != ".") parts.push_back(walk::stored_text(p));
  return parts;
}

// `count` must not exceed parts.size(); a count of 0 gives an empty string.
std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t k = 0; k < count; ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out;
}

// The child objects of `kind` under node's <ChildObjects>, in order.
std::vector<const xmlNode*> child_objects(const xmlNode* node, std::string_view kind) {
  // The pointers belong to the parsed document and are valid only while it lives. An object
  // without <ChildObjects> gives an empty list.
  std::vector<const xmlNode*> out;
  const xmlNode* objects = child(node, "ChildObjects");
  for (const xmlNode* c = objects ? objects->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && name_of(c) == kind) out.push_back(c);
  return out;
}

// `kind` is the singular element name, such as "EventSubscription", while the folder of the export
// is the plural "EventSubscriptions".
const xmlNode* properties(const xmlNode* root, std::string_view kind) {
  return child(child(root, kind), "Properties");
}

// Adds nothing unless the whole name splits, so a half-filled binding never reaches the list.
// module_path stays empty here: a filled common_module is what tells CallIndexWriter to look among
// exported methods of common modules.
void common_handler(XmlBindings& out, const xmlNode* node, std::string kind, std::string text_) {
  XmlBinding b;
  if (!node || !split_common_handler(content(node), b.common_module, b.method)) return;
  b.line = line_of(node);
  b.kind = std::move(kind);
  b.text = std::move(text_);
  out.items.push_back(std::move(b));
}

// The events under an <Events> element and the commands of a form.
void form_bindings(XmlBindings& out, const xmlNode* node, const std::string& module_path, bool root) {
  // `node` is the owner of any <Events> found among its direct children, which is why the
  // recursion passes each element down: its "name" attribute becomes part of the text. `root` is
  // true only for the outermost call, on the <Form> element itself.
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    const std::string_view n = name_of(c);
    if (n == "Events") {
      for (const xmlNode* e = c->children; e; e = e->next) {
        if (e->type != XML_ELEMENT_NODE || name_of(e) != "Event") continue;
        const std::string handler = content(e);
        if (handler.empty()) continue;
        // form_event_name may return a view into the temporary string from attribute(), so the
        // copy has to be made within this same expression.
        const std::string event(form_event_name(attribute(e, "name")));
        XmlBinding b;
        b.line = line_of(e);
        b.kind = "form_event";
        // OnChange on an element named Цена gives "Событие элемента Цена: ПриИзменении"; OnOpen on
        // the form itself gives "Событие формы ПриОткрытии".
        b.text = root ? "Событие формы " + event : "Событие элемента " + attribute(node, "name") + ": " + event;
        b.module_path = module_path;
        b.method = handler;
        out.items.push_back(std::move(b));
      }
    } else if (n == "Commands" && root) {
      for (const xmlNode* cmd = c->children; cmd; cmd = cmd->next) {
        if (cmd->type != XML_ELEMENT_NODE || name_of(cmd) != "Command") continue;
        const xmlNode* action = child(cmd, "Action");
        const std::string handler = content(action);
        if (handler.empty()) continue;
        // The fields are filled by position, so this depends on the order of members in
        // XmlBinding; the empty string is common_module. The line is that of <Action>, not of
        // <Command>.
        out.items.push_back({line_of(action), "form_command", "Команда формы " + attribute(cmd, "name"), "",
                             module_path, handler});
      }
    } else if (n != "Attributes" && n != "Parameters" && n != "CommandInterface") {
      // Everything else is descended into, including unnamed containers, so elements are found at
      // any depth. The three excluded sections are skipped with all they contain.
      form_bindings(out, c, module_path, false);
    }
  }
}

}  // namespace

std::string_view form_event_name(std::string_view event) {
  // Built once, on the first call; since C++11 that initialization is thread-safe, and later calls
  // only read. Keys and values are views of string literals, so they stay valid for the whole run.
  // The lookup is case-sensitive.
  static const std::unordered_map<std::string_view, std::string_view> names{
      {"OnOpen", "ПриОткрытии"},
      {"BeforeClose", "ПередЗакрытием"},
      {"OnClose", "ПриЗакрытии"},
      {"OnReopen", "ПриПовторномОткрытии"},
      {"OnCreateAtServer", "ПриСозданииНаСервере"},
      {"OnReadAtServer", "ПриЧтенииНаСервере"},
      {"BeforeWrite", "ПередЗаписью"},
      {"BeforeWriteAtServer", "ПередЗаписьюНаСервере"},
      {"OnWriteAtServer", "ПриЗаписиНаСервере"},
      {"AfterWriteAtServer", "ПослеЗаписиНаСервере"},
      {"AfterWrite", "ПослеЗаписи"},
      {"NotificationProcessing", "ОбработкаОповещения"},
      {"ChoiceProcessing", "ОбработкаВыбора"},
      {"FillCheckProcessingAtServer", "ОбработкаПроверкиЗаполненияНаСервере"},
      {"OnLoadDataFromSettingsAtServer", "ПриЗагрузкеДанныхИзНастроекНаСервере"},
      {"BeforeLoadDataFromSettingsAtServer", "ПередЗагрузкойДанныхИзНастроекНаСервере"},
      {"OnSaveDataInSettingsAtServer", "ПриСохраненииДанныхВНастройкахНаСервере"},
      {"ExternalEvent", "ВнешнееСобытие"},
      {"NewWriteProcessing", "ОбработкаЗаписиНового"},
      {"OnMainServerAvailabilityChange", "ПриИзмененииДоступностиОсновногоСервера"},
      {"OnChange", "ПриИзменении"},
      {"StartChoice", "НачалоВыбора"},
      {"Clearing", "Очистка"},
      {"Selection", "Выбор"},
      {"Opening", "Открытие"},
      {"AutoComplete", "АвтоПодбор"},
      {"TextEditEnd", "ОкончаниеВводаТекста"},
      {"EditTextChange", "ИзменениеТекстаРедактирования"},
      {"Creating", "Создание"},
      {"Tuning", "Регулирование"},
      {"URLProcessing", "ОбработкаНавигационнойСсылки"},
      {"Click", "Нажатие"},
      {"OnClick", "ПриНажатии"},
      {"OnActivateRow", "ПриАктивизацииСтроки"},
      {"OnActivateCell", "ПриАктивизацииЯчейки"},
      {"OnActivateField", "ПриАктивизацииПоля"},
      {"OnActivate", "ПриАктивизации"},
      {"BeforeAddRow", "ПередНачаломДобавления"},
      {"BeforeRowChange", "ПередНачаломИзменения"},
      {"BeforeDeleteRow", "ПередУдалением"},
      {"AfterDeleteRow", "ПослеУдаления"},
      {"OnStartEdit", "ПриНачалеРедактирования"},
      {"OnEditEnd", "ПриОкончанииРедактирования"},
      {"BeforeEditEnd", "ПередОкончаниемРедактирования"},
      {"BeforeExpand", "ПередРазворачиванием"},
      {"BeforeCollapse", "ПередСворачиванием"},
      {"OnGetDataAtServer", "ПриПолученииДанныхНаСервере"},
      {"OnCurrentPageChange", "ПриСменеСтраницы"},
      {"ValueChoice", "ВыборЗначения"},
      {"Drag", "Перетаскивание"},
      {"DragCheck", "ПроверкаПеретаскивания"},
      {"DragStart", "НачалоПеретаскивания"},
      {"DragEnd", "ОкончаниеПеретаскивания"},
      {"DocumentComplete", "ДокументСформирован"},
      {"DetailProcessing", "ОбработкаРасшифровки"},
      {"AdditionalDetailProcessing", "ОбработкаДополнительнойРасшифровки"},
      {"OnPeriodOutput", "ПриВыводеПериода"},
      {"NavigationProcessing", "ОбработкаПерехода"},
      {"URLGetProcessing", "ОбработкаПолученияНавигационнойСсылки"},
      {"BeforeLoadVariantAtServer", "ПередЗагрузкойВариантаНаСервере"},
      {"OnLoadVariantAtServer", "ПриЗагрузкеВариантаНаСервере"},
      {"OnSaveVariantAtServer", "ПриСохраненииВариантаНаСервере"},
      {"BeforeLoadUserSettingsAtServer", "ПередЗагрузкойПользовательскихНастроекНаСервере"},
      {"OnLoadUserSettingsAtServer", "ПриЗагрузкеПользовательскихНастроекНаСервере"},
      {"OnSaveUserSettingsAtServer", "ПриСохраненииПользовательскихНастроекНаСервере"},
      {"OnUpdateUserSettingSetAtServer", "ПриОбновленииСоставаПользовательскихНастроекНаСервере"},
  };
  if (auto it = names.find(event); it != names.end()) return it->second;
  // This view shares the caller's buffer, unlike the one above, and lives only as long as that
  // buffer does.
  return event;
}

XmlBindings read_bindings(const std::filesystem::path& relative, std::string_view xml_bytes) {
  XmlBindings out;
  const std::vector<std::string> parts = components(relative);
  if (parts.size() < 2) return out;
  // CommonForms/Ф/Ext/Form.xml has 4 parts and is checked by its first one.
  // Catalogs/Товары/Forms/Ф/Ext/Form.xml has 6, and the part four from the end, index 2, must be
  // "Forms".
  const bool form = parts.back() == "Form.xml" && parts.size() >= 4 && parts[parts.size() - 2] == "Ext" &&
                    (parts.size() == 4 ? parts[0] == "CommonForms" : parts[parts.size() - 4] == "Forms");
  // Besides choosing the file, this guarantees that parts[1] has at least the 4 bytes cut off
  // below for the object's name.
  const bool top = parts.size() == 2 && text::ascii_lower(parts[1]).ends_with(".xml");
  const std::string& category = parts[0];
  if (!form && !(top && (category == "EventSubscriptions" || category == "ScheduledJobs" ||
                         category == "HTTPServices" || category == "WebServices")))
    return out;
  // xmlReadMemory takes an int, so the input must be smaller than 2 GiB. NONET keeps the parser
  // off the network, and the two NO options silence messages because a failed parse is simply an
  // empty result.
  std::unique_ptr<xmlDoc, XmlDocFree> doc(xmlReadMemory(
      xml_bytes.data(), static_cast<int>(xml_bytes.size()), nullptr, nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS | XML_PARSE_BIG_LINES));
  if (!doc) return out;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return out;
  if (form) {
    if (name_of(root) != "Form") return out;
    // The handlers' module lies beside the XML: CommonForms/Ф/Ext/Form.xml without its last part,
    // plus the suffix, gives CommonForms/Ф/Ext/Form/Module.bsl.
    form_bindings(out, root, joined(parts, parts.size() - 1) + "/Form/Module.bsl", true);
    return out;
  }
  if (name_of(root) != "MetaDataObject") return out;
  // "Orders.xml" has 10 bytes, so the first 6 are kept. The module path uses this file name, while
  // the display text uses the <Name> property.
  const std::string object = parts[1].substr(0, parts[1].size() - 4);
  const std::string service_module = category + "/" + object + "/Ext/Module.bsl";
  if (category == "EventSubscriptions") {
    const xmlNode* p = properties(root, "EventSubscription");
    common_handler(out, child(p, "Handler"), "subscription", "Подписка на событие " + content(child(p, "Name")));
  } else if (category == "ScheduledJobs") {
    const xmlNode* p = properties(root, "ScheduledJob");
    common_handler(out, child(p, "MethodName"), "scheduled_job",
                   "Регламентное задание " + content(child(p, "Name")));
  } else if (category == "HTTPServices") {
    const xmlNode* service = child(root, "HTTPService");
    const std::string name = content(child(properties(root, "HTTPService"), "Name"));
    // Handlers sit two levels down, in the methods of each URL template, and all of them point to
    // the one module of the service.
    for (const xmlNode* t : child_objects(service, "URLTemplate")) {
      const std::string template_name = content(child(child(t, "Properties"), "Name"));
      for (const xmlNode* m : child_objects(t, "Method")) {
        const xmlNode* p = child(m, "Properties");
        const xmlNode* handler = child(p, "Handler");
        if (content(handler).empty()) continue;
        out.items.push_back({line_of(handler), "http_method",
                             "HTTP-сервис " + name + ": шаблон " + template_name + ", метод " +
                                 content(child(p, "HTTPMethod")),
                             "", service_module, content(handler)});
      }
    }
  } else if (category == "WebServices") {
    const xmlNode* service = child(root, "WebService");
    const std::string name = content(child(properties(root, "WebService"), "Name"));
    for (const xmlNode* o : child_objects(service, "Operation")) {
      const xmlNode* p = child(o, "Properties");
      const xmlNode* procedure = child(p, "ProcedureName");
      if (content(procedure).empty()) continue;
      out.items.push_back({line_of(procedure), "web_operation",
                           "Веб-сервис " + name + ": операция " + content(child(p, "Name")), "", service_module,
                           content(procedure)});
    }
  }
  return out;
}

XmlBindings scan_bindings(const std::filesystem::path& relative, const files::ExportFolder& folder) {
  const std::vector<std::string> parts = components(relative);
  if (parts.size() < 2) return {};
  const std::string& last = parts.back();
  // A test on the path alone, so that files of other kinds are never opened. It is looser than the
  // one in read_bindings, which also checks the folders around Form.xml.
  const bool candidate =
      last == "Form.xml" ||
      (parts.size() == 2 && (parts[0] == "EventSubscriptions" || parts[0] == "ScheduledJobs" ||
                             parts[0] == "HTTPServices" || parts[0] == "WebServices"));
  if (!candidate) return {};
  // A file that cannot be read gives the same empty result as one without handlers; the caller
  // cannot tell them apart.
  try {
    return read_bindings(relative, folder.read(relative, files::MAX_FILE_BYTES));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace korvalis::indexer
