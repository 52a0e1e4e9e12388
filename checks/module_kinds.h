#pragma once
// What kind of module a file of the export is, told by its path, and the
// event handlers the platform calls by name in each kind (those not named
// in the XML: the XML's own handlers come from the call index's
// platform_calls).
//
//   Catalogs/Валюты/Ext/ObjectModule.bsl                 object         (Catalogs, Валюты)
//   Catalogs/Валюты/Forms/ФормаЭлемента/Ext/Form/Module.bsl  form       (Catalogs, Валюты)
//   CommonForms/Вопрос/Ext/Form/Module.bsl               form           no object
//   CommonModules/ОбщегоНазначения/Ext/Module.bsl        common         ОбщегоНазначения
//   Ext/SessionModule.bsl                                session

#include <string>
#include <string_view>

namespace korvalis::checks {

enum class ModuleKind : uint8_t {
  other,          // HTTP and web services, anything not below
  common,         // CommonModules/Q/Ext/Module.bsl
  object,         // …/Ext/ObjectModule.bsl
  manager,        // …/Ext/ManagerModule.bsl
  record_set,     // …/Ext/RecordSetModule.bsl
  value_manager,  // Constants/К/Ext/ValueManagerModule.bsl
  form,           // …/Ext/Form/Module.bsl
  command,        // …/Ext/CommandModule.bsl
  session,        // Ext/SessionModule.bsl
  managed_application,   // Ext/ManagedApplicationModule.bsl
  ordinary_application,  // Ext/OrdinaryApplicationModule.bsl
  external_connection,   // Ext/ExternalConnectionModule.bsl
};

struct ModulePlace {
  ModuleKind kind = ModuleKind::other;
  // The object the module belongs to: (Catalogs, Валюты) for its object,
  // manager, record set, form and command modules; the common module's name
  // for a common module (folder CommonModules); empty for the rest.
  std::string folder, object;
};

// The place of a module by its path relative to the export ("/" or the
// system's separator between parts).
ModulePlace module_place(std::string_view path);

// Whether the platform calls a method of this name (folded, bsl::fold_name)
// as an event handler of a module of this kind, by its name alone. Russian
// and English names:
//   object         ПередЗаписью, ПриЗаписи, ПередУдалением, ПриКопировании,
//                  ОбработкаЗаполнения, ОбработкаПроверкиЗаполнения,
//                  ПриУстановкеНовогоКода, ПриУстановкеНовогоНомера,
//                  ОбработкаПроведения, ОбработкаУдаленияПроведения,
//                  ПриКомпоновкеРезультата (reports), the exchange plans'
//                  ПриОтправкеДанных…/ПриПолученииДанных…, the business
//                  processes' ПередСтартом/ПриСтарте…, the tasks'
//                  ПередВыполнением/ПриВыполнении…
//   manager        ОбработкаПолученияДанныхВыбора, ОбработкаПолученияФормы,
//                  ОбработкаПолученияПолейПредставления, ОбработкаПолученияПредставления
//   record set, value manager   ПередЗаписью, ПриЗаписи, ОбработкаПроверкиЗаполнения
//   session        УстановкаПараметровСеанса
//   managed, ordinary application   ПередНачаломРаботыСистемы, ПриНачалеРаботыСистемы,
//                  ПередЗавершениемРаботыСистемы, ПриЗавершенииРаботыСистемы,
//                  ОбработкаВнешнегоСобытия, ОбработкаОтображенияОшибки, …
//   external connection   ПриНачалеРаботыСистемы, ПриЗавершенииРаботыСистемы
//   command        ОбработкаКоманды
//   form           none: a form's handlers are all named in Form.xml
//   the manager of a settings storage   ОбработкаСохранения, ОбработкаЗагрузки,
//                  ОбработкаУстановкиОписания, ОбработкаПолученияОписания
bool is_platform_handler(const ModulePlace& place, std::string_view folded_name);

}  // namespace korvalis::checks
