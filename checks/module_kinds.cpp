/*
 * Works out from a module's path in the export what kind of module it is and which object it
 * belongs to, and tells whether a method name is an event the platform calls in that kind of
 * module. module_place cuts the path into parts and matches the file name and folders; its result
 * then goes to is_platform_handler, which picks one set of event names by kind and looks the name
 * up. The sets are built on first use, hold Russian and English names in folded form, and are not
 * changed afterwards.
 */
#include "checks/module_kinds.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_set>
#include <vector>

#include "bsl/lexer.h"

namespace korvalis::checks {

namespace {

// The parts are views into the caller's text, so they are valid only while that text lives. Both
// separators count, and empty parts are dropped: "/Ext//SessionModule.bsl" gives "Ext" and
// "SessionModule.bsl".
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the last character, so that the end of the path closes the last part as a
  // separator would.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

using Names = std::unordered_set<std::string>;

// Folds each word as it is stored, so the lists can keep the usual spelling; a lookup finds only
// names folded the same way.
Names folded(std::initializer_list<std::string_view> words) {
  Names out;
  for (std::string_view w : words) out.insert(bsl::fold_name(w));
  return out;
}

// One union for every sort of object module: the folder is not looked at, so a posting event is
// accepted in a catalog's module too. A function-local static is built once, even with several
// threads, and the reference stays valid.
const Names& object_events() {
  static const Names n = folded({
      "ПередЗаписью", "BeforeWrite", "ПриЗаписи", "OnWrite", "ПередУдалением", "BeforeDelete",
      "ПриКопировании", "OnCopy", "ОбработкаЗаполнения", "Filling", "ОбработкаПроверкиЗаполнения",
      "FillCheckProcessing", "ПриУстановкеНовогоКода", "OnSetNewCode", "ПриУстановкеНовогоНомера",
      "OnSetNewNumber", "ОбработкаПроведения", "Posting", "ОбработкаУдаленияПроведения", "UndoPosting",
      "ПриКомпоновкеРезультата", "OnComposeResult",
      "ПриОтправкеДанныхГлавному", "OnSendDataToMaster", "ПриОтправкеДанныхПодчиненному", "OnSendDataToSlave",
      "ПриПолученииДанныхОтГлавного", "OnReceiveDataFromMaster", "ПриПолученииДанныхОтПодчиненного",
      "OnReceiveDataFromSlave",
      "ПередСтартом", "BeforeStart", "ПриСтарте", "OnStart", "ПередЗавершением", "ПриЗавершении",
      "ПередСозданиемЗадач", "ПриСозданииЗадач",
      "ПередВыполнением", "BeforeExecute", "ПриВыполнении", "OnExecute", "ПередВыполнениемИнтерактивно",
      "BeforeInteractiveExecute", "ПриВыполненииИнтерактивно", "OnInteractiveExecute",
  });
  return n;
}
const Names& manager_events() {
  static const Names n = folded({
      "ОбработкаПолученияДанныхВыбора", "ChoiceDataGetProcessing", "ОбработкаПолученияФормы",
      "FormGetProcessing", "ОбработкаПолученияПолейПредставления", "PresentationFieldsGetProcessing",
      "ОбработкаПолученияПредставления", "PresentationGetProcessing",
  });
  return n;
}
const Names& settings_storage_events() {
  static const Names n = folded({"ОбработкаСохранения", "SaveProcessing", "ОбработкаЗагрузки", "LoadProcessing",
                                 "ОбработкаУстановкиОписания", "SetDescriptionProcessing",
                                 "ОбработкаПолученияОписания", "GetDescriptionProcessing"});
  return n;
}
const Names& record_set_events() {
  static const Names n = folded({"ПередЗаписью", "BeforeWrite", "ПриЗаписи", "OnWrite",
                                 "ОбработкаПроверкиЗаполнения", "FillCheckProcessing"});
  return n;
}
const Names& session_events() {
  static const Names n = folded({"УстановкаПараметровСеанса", "SessionParametersSetting"});
  return n;
}
const Names& application_events() {
  static const Names n = folded({
      "ПередНачаломРаботыСистемы", "BeforeStart", "ПриНачалеРаботыСистемы", "OnStart",
      "ПередЗавершениемРаботыСистемы", "BeforeExit", "ПриЗавершенииРаботыСистемы", "OnExit",
      "ОбработкаВнешнегоСобытия", "ExternalEventProcessing", "ОбработкаОтображенияОшибки",
      "ErrorDisplayProcessing", "ПриИзмененииПараметровЭкрана", "OnChangeDisplaySettings",
      "ОбработкаЗапускаПриложения", "ПриПереходеПоНавигационнойСсылке", "OnURLProcessing",
  });
  return n;
}
const Names& external_connection_events() {
  static const Names n = folded({"ПриНачалеРаботыСистемы", "OnStart", "ПриЗавершенииРаботыСистемы", "OnExit"});
  return n;
}
const Names& command_events() {
  static const Names n = folded({"ОбработкаКоманды", "CommandProcessing"});
  return n;
}

}  // namespace

// A path that fits no known layout keeps the default kind, with folder and object empty.
ModulePlace module_place(std::string_view path) {
  const std::vector<std::string_view> p = split(path);
  ModulePlace out;
  // An empty path has no parts, and back() below needs at least one.
  if (p.empty()) return out;
  const std::string_view file = p.back();
  const size_t n = p.size();
  // Modules of the configuration itself lie directly in the root Ext folder and have no owning
  // object.
  if (n == 2 && p[0] == "Ext") {
    if (file == "SessionModule.bsl") out.kind = ModuleKind::session;
    else if (file == "ManagedApplicationModule.bsl") out.kind = ModuleKind::managed_application;
    else if (file == "OrdinaryApplicationModule.bsl") out.kind = ModuleKind::ordinary_application;
    else if (file == "ExternalConnectionModule.bsl") out.kind = ModuleKind::external_connection;
    return out;
  }
  // From here on there are at least four parts, which makes the n - 3 index and p[1] valid.
  if (n < 4) return out;
  // The order matters: Module.bsl names both form and common modules, so the folders decide.
  // Catalogs/Товары/Forms/Форма/Ext/Form/Module.bsl has seven parts, with Ext and Form before the
  // file, and is a form; CommonModules/Имя/Ext/Module.bsl has four and is a common module. The
  // file names tested after the Ext check count only directly inside an Ext folder.
  if (file == "Module.bsl" && p[n - 2] == "Form" && p[n - 3] == "Ext") out.kind = ModuleKind::form;
  else if (file == "Module.bsl" && n == 4 && p[0] == "CommonModules") out.kind = ModuleKind::common;
  else if (file == "CommandModule.bsl") out.kind = ModuleKind::command;
  else if (p[n - 2] != "Ext") return out;
  else if (file == "ObjectModule.bsl") out.kind = ModuleKind::object;
  else if (file == "ManagerModule.bsl") out.kind = ModuleKind::manager;
  else if (file == "RecordSetModule.bsl") out.kind = ModuleKind::record_set;
  else if (file == "ValueManagerModule.bsl") out.kind = ModuleKind::value_manager;
  else return out;
  // Common forms and commands belong to no other object, so both fields stay empty. Otherwise the
  // first two parts name the owner: Catalogs and Товары for the form above.
  if (p[0] != "CommonForms" && p[0] != "CommonCommands") {
    out.folder = std::string(p[0]);
    out.object = std::string(p[1]);
  }
  return out;
}

// The name must already be folded by bsl::fold_name, since it is compared as given.
bool is_platform_handler(const ModulePlace& place, std::string_view name) {
  const Names* names = nullptr;
  switch (place.kind) {
    case ModuleKind::object: names = &object_events(); break;
    case ModuleKind::manager:
      // Settings storages have events of their own, and only the folder tells their manager
      // modules from the others.
      names = place.folder == "SettingsStorages" ? &settings_storage_events() : &manager_events();
      break;
    case ModuleKind::record_set:
    case ModuleKind::value_manager: names = &record_set_events(); break;
    case ModuleKind::session: names = &session_events(); break;
    case ModuleKind::managed_application:
    case ModuleKind::ordinary_application: names = &application_events(); break;
    case ModuleKind::external_connection: names = &external_connection_events(); break;
    case ModuleKind::command: names = &command_events(); break;
    // Forms, common modules and unrecognised paths have no fixed set here. Returning at once also
    // ensures that names is set below.
    default: return false;
  }
  return names->count(std::string(name)) > 0;
}

}  // namespace korvalis::checks
