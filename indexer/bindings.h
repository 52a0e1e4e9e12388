#pragma once
// The handlers that the configuration's XML names and the platform calls,
// read from one XML file of the export on a build's worker:
//
//   EventSubscriptions/Имя.xml   <Handler>CommonModule.Модуль.Метод</Handler>
//                                subscription  "Подписка на событие Имя"
//   ScheduledJobs/Имя.xml        <MethodName>CommonModule.Модуль.Метод</MethodName>
//                                scheduled_job "Регламентное задание Имя"
//   …/Forms/Ф/Ext/Form.xml,      <Event name="OnOpen">ПриОткрытии</Event> of the form
//   CommonForms/Ф/Ext/Form.xml   form_event    "Событие формы ПриОткрытии"; of an element
//                                <Поле name="Имя">…<Event name="OnChange">…
//                                form_event    "Событие элемента Имя: ПриИзменении";
//                                <Command name="Имя">…<Action>Обработчик</Action>
//                                form_command  "Команда формы Имя"
//                                (the handlers are in the form's Ext/Form/Module.bsl)
//   HTTPServices/Имя.xml         <Handler> of a URL template's method
//                                http_method   "HTTP-сервис Имя: шаблон Шаблон, метод GET"
//   WebServices/Имя.xml          <ProcedureName> of an operation
//                                web_operation "Веб-сервис Имя: операция Операция"
//                                (the handlers are in the service's Ext/Module.bsl)
//
// An event's name is given in Russian where the platform has a Russian
// name for it (form_event_name), else as written.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/export_folder.h"

namespace korvalis::indexer {

struct XmlBinding {
  int64_t line = 0;  // of the element that names the handler
  std::string kind;
  std::string text;
  // Where the handler is: the exported method of a common module, or a
  // method (exported or not) of the module at a path of the export,
  // components joined by "/".
  std::string common_module;
  std::string module_path;
  std::string method;
  bool operator==(const XmlBinding&) const = default;
};

struct XmlBindings {
  std::vector<XmlBinding> items;
};

// The bindings of the XML file at `relative`, read from the export folder
// (opened without following links); nothing for files of other kinds or XML
// that cannot be read.
XmlBindings scan_bindings(const std::filesystem::path& relative, const files::ExportFolder& folder);
// The same from the file's bytes.
XmlBindings read_bindings(const std::filesystem::path& relative, std::string_view xml_bytes);

// The Russian name of a form or element event: "OnOpen" -> "ПриОткрытии";
// an event without one comes back as given.
std::string_view form_event_name(std::string_view event);

}  // namespace korvalis::indexer
