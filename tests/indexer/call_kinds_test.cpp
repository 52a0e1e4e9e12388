// Calls that the call index follows beyond name and brackets: modules named
// by a string, callbacks named in strings, the handlers the XML binds; and
// async declarations wherever declarations count.

#include <gtest/gtest.h>

#include <sstream>

#include "extension/method.h"
#include "indexer/calls.h"
#include "indexer/code_index.h"
#include "indexer/navigation.h"
#include "tests/support/fixture.h"

namespace korvalis::indexer {
namespace {

using testing::native_path;
using testing::write;

}  // namespace

// googletest finds PrintTo by argument-dependent lookup, which doesn't search an unnamed
// namespace, so the function stands between the two unnamed blocks. Without it, a failed
// comparison of usage lists would print raw bytes instead of readable rows.
void PrintTo(const Usage& u, std::ostream* os) {
  *os << u.module_id << " " << u.path << ":" << u.line << ":" << u.col << " [" << u.kind << "] " << u.text;
}

namespace {

// Global is false, so methods of a module with this description are reached through the module's
// name and not by a bare call.
const char* const COMMON_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MetaDataObject><CommonModule><Properties><Global>false</Global>"
    "</Properties></CommonModule></MetaDataObject>";

// A small configuration written to disk and indexed anew for each test. The expectations name
// lines and columns inside these texts, so adding or removing a line, or changing an indent,
// shifts the numbers checked below.
struct KindsExport {
  // Declared first because root and db are initialised from its path, and members are initialised
  // in order of declaration.
  files::TempDir dir;
  fs::path root = dir.path() / "src";
  fs::path db = dir.path() / "index.sqlite3";

  KindsExport() {
    write(root, "Configuration.xml", "<MetaDataObject/>");
    write(root, "CommonModules/Печать.xml", COMMON_XML);
    write(root, "CommonModules/Печать/Ext/Module.bsl",
          "Процедура Сформировать(А = 0) Экспорт\n"  // 1
          "КонецПроцедуры\n"                         // 2
          "Процедура Скрытая()\n"                    // 3
          "КонецПроцедуры\n"                         // 4
          "  асинх Функция Получить() Экспорт\n"     // 5
          "КонецФункции\n");                         // 6
    write(root, "Documents/Заказ/Ext/ObjectModule.bsl",
          "Процедура А()\n"                                                   // 1
          "\tМ = ОбщегоНазначения.ОбщийМодуль(\"Печать\");\n"                // 2
          "\tМ.Сформировать(1);\n"                                            // 3
          "\tОбщегоНазначения.ОбщийМодуль(\"печать\").Сформировать(2);\n"     // 4
          "\tМ.Скрытая();\n"                                                  // 5
          "\tМ = Другое();\n"                                                 // 6
          "\tМ.Сформировать(3);\n"                                            // 7
          "\tОбщегоНазначения.ОбщийМодуль(\"НетТакого\").Сформировать(4);\n"  // 8
          "\tФ().Локальная();\n"                                              // 9
          "\tОп = Новый ОписаниеОповещения(\"Локальная\", ЭтотОбъект);\n"     // 10
          "\tОп = Новый ОписаниеОповещения(\"Сформировать\", Печать, 1);\n"   // 11
          "\tОп = Новый ОписаниеОповещения(\"Сформировать\", М);\n"           // 12
          "\tПодключитьОбработчикОжидания(\"Локальная\", 1);\n"               // 13
          "\tПодключитьОбработчикОжидания(\"НетТакой\", 1);\n"                // 14
          "\tЖдать Печать.Получить();\n"                                      // 15
          "КонецПроцедуры\n"                                                  // 16
          "Процедура Локальная()\n"                                           // 17
          "КонецПроцедуры\n");
    // Trailing comments split the argument lists, so the handler's name or the arguments after it
    // stand on a later line than the opening bracket or the name.
    write(root, "DataProcessors/Пояснения/Ext/ObjectModule.bsl",
          "Процедура А()\n"                                          // 1
          "\tОп = Новый ОписаниеОповещения(\"Б\", // почему\n"     // 2
          "\t\tЭтотОбъект, 1);\n"                                    // 3
          "\tПодключитьОбработчикОжидания( // когда\n"              // 4
          "\t\t\"Б\", 1);\n"                                        // 5
          "КонецПроцедуры\n"                                         // 6
          "Процедура Б()\n"                                          // 7
          "КонецПроцедуры\n");
    write(root, "EventSubscriptions/ЗаказПриЗаписи.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaDataObject>\n<EventSubscription>\n<Properties>\n"
          "<Name>ЗаказПриЗаписи</Name>\n<Handler>CommonModule.Печать.Сформировать</Handler>\n"  // line 6
          "</Properties>\n</EventSubscription>\n</MetaDataObject>\n");
    write(root, "ScheduledJobs/Ночное.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaDataObject>\n<ScheduledJob>\n<Properties>\n"
          "<Name>Ночное</Name>\n\n<MethodName>CommonModule.Печать.Сформировать</MethodName>\n"  // line 7
          "</Properties>\n</ScheduledJob>\n</MetaDataObject>\n");
    // Two form events share one handler, and an element's event and a command have their own. The
    // element's handler name differs from its event name, which shows which of the two the usage
    // text is built from.
    write(root, "Documents/Заказ/Forms/Форма/Ext/Form.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<Form xmlns=\"http://v8.1c.ru/8.3/xcf/logform\">\n"
          "\t<Events>\n"
          "\t\t<Event name=\"OnOpen\">ПриОткрытии</Event>\n"                   // 4
          "\t\t<Event name=\"SomethingNew\">ПриОткрытии</Event>\n"             // 5
          "\t</Events>\n"
          "\t<ChildItems>\n"
          "\t\t<InputField name=\"Номер\" id=\"1\">\n"
          "\t\t\t<Events>\n"
          "\t\t\t\t<Event name=\"OnChange\">НомерПриИзменении</Event>\n"       // 10
          "\t\t\t</Events>\n"
          "\t\t</InputField>\n"
          "\t</ChildItems>\n"
          "\t<Commands>\n"
          "\t\t<Command name=\"Обновить\" id=\"2\">\n"
          "\t\t\t<Action>Обновить</Action>\n"                                  // 16
          "\t\t</Command>\n"
          "\t</Commands>\n"
          "</Form>\n");
    write(root, "Documents/Заказ/Forms/Форма/Ext/Form/Module.bsl",
          "&НаКлиенте\nПроцедура ПриОткрытии(Отказ)\nКонецПроцедуры\n"  // 2
          "&НаКлиенте\nПроцедура НомерПриИзменении(Элемент)\nКонецПроцедуры\n"  // 5
          "&НаКлиенте\nПроцедура Обновить(Команда)\nКонецПроцедуры\n");  // 8
    // The method's Name is "get" and its HTTPMethod "GET", and the template has both a name and a
    // path. The expected description carries the template's name and the upper-case GET.
    write(root, "HTTPServices/Апи.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaDataObject>\n<HTTPService>\n"
          "<Properties><Name>Апи</Name></Properties>\n<ChildObjects>\n<URLTemplate>\n"
          "<Properties><Name>Версия</Name><Template>/version</Template></Properties>\n<ChildObjects>\n<Method>\n"
          "<Properties><Name>get</Name><HTTPMethod>GET</HTTPMethod>\n<Handler>ВерсияGET</Handler>\n"  // 11
          "</Properties></Method></ChildObjects></URLTemplate></ChildObjects></HTTPService></MetaDataObject>\n");
    write(root, "HTTPServices/Апи/Ext/Module.bsl", "Функция ВерсияGET(Запрос)\nКонецФункции\n");
    write(root, "WebServices/Обмен.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaDataObject>\n<WebService>\n"
          "<Properties><Name>Обмен</Name></Properties>\n<ChildObjects>\n<Operation>\n"
          "<Properties><Name>Ping</Name>\n<ProcedureName>Пинг</ProcedureName>\n"  // 8
          "</Properties></Operation></ChildObjects></WebService></MetaDataObject>\n");
    write(root, "WebServices/Обмен/Ext/Module.bsl", "Функция Пинг()\nКонецФункции\n");
    // The indexer's error stream must stay empty, so a file that it complains about fails the test
    // here. The check is an EXPECT because googletest's ASSERT macros return from the function and
    // can't be used in a constructor.
    std::ostringstream out, err;
    index(root, db, out, err);
    EXPECT_EQ(err.str(), "");
  }
  // Finds a module's id by its path in the platform's own form, over a fresh read-only connection.
  // An unknown path gives 0, the same value that usages found in XML carry as their module id, so
  // a mistyped path shows up as failed expectations and not as an error here.
  int64_t id_of(std::initializer_list<const char*> parts) {
    auto ro = sqlite::open_read_only(db);
    auto q = ro.prepare("SELECT id FROM modules WHERE path = ?");
    q.bind(1, native_path(parts));
    return q.step() ? q.integer(0) : 0;
  }
};

TEST(CallKinds, UsagesOfEachKind) {
  KindsExport e;
  const int64_t print = e.id_of({"CommonModules", "Печать", "Ext", "Module.bsl"});
  const int64_t order = e.id_of({"Documents", "Заказ", "Ext", "ObjectModule.bsl"});
  const int64_t form = e.id_of({"Documents", "Заказ", "Forms", "Форма", "Ext", "Form", "Module.bsl"});
  const std::string order_path = native_path({"Documents", "Заказ", "Ext", "ObjectModule.bsl"});
  auto ro = sqlite::open_read_only(e.db);

  // The arguments after the connection are the module, the line of the method's declaration, the
  // number of usages to skip and the page size. Here 100 is more than there are, so the whole list
  // comes back.
  const Usages build = usages_of(ro, print, 1, 0, 100);
  const std::vector<Usage> want = {
      {0, native_path({"EventSubscriptions", "ЗаказПриЗаписи.xml"}), 6, 1, "Подписка на событие ЗаказПриЗаписи",
       "subscription"},
      {0, native_path({"ScheduledJobs", "Ночное.xml"}), 7, 1, "Регламентное задание Ночное", "scheduled_job"},
      {order, order_path, 3, 4, "М.Сформировать(1);", "module_by_name"},
      {order, order_path, 4, 41, "ОбщегоНазначения.ОбщийМодуль(\"печать\").Сформировать(2);", "module_by_name"},
      {order, order_path, 11, 33, "Оп = Новый ОписаниеОповещения(\"Сформировать\", Печать, 1);", "callback"},
  };
  EXPECT_EQ(build.items, want);
  EXPECT_EQ(build.total, 5);
  EXPECT_EQ(build.modules, 3);  // two XML files and one module
  // The definition of a call through a module named by a string: its one target.
  for (const auto& [line, col] : {std::pair{3, 5}, {4, 45}}) {
    const auto call = call_at(ro, order, line, col);
    ASSERT_TRUE(call && call->target) << "line " << line;
    EXPECT_EQ(call->target->module_id, print);
    EXPECT_EQ(call->target->line, 1);
  }
  // A page from the second place on.
  EXPECT_EQ(usages_of(ro, print, 1, 1, 2).items, std::vector<Usage>(want.begin() + 1, want.begin() + 3));

  // The local handler, called by a callback and an idle handler; not by Ф().Локальная().
  const Usages local = usages_of(ro, order, 17, 0, 100);
  // The size is asserted, not just expected, because the lines below index into the list.
  ASSERT_EQ(local.items.size(), 2u);
  EXPECT_EQ(local.items[0].line, 10);
  EXPECT_EQ(local.items[0].col, 33);  // the first letter inside the string
  EXPECT_EQ(local.items[0].kind, "callback");
  EXPECT_EQ(local.items[1].line, 13);
  EXPECT_EQ(local.items[1].kind, "callback");

  // Comments between the arguments.
  const Usages commented = usages_of(ro, e.id_of({"DataProcessors", "Пояснения", "Ext", "ObjectModule.bsl"}), 7, 0, 10);
  ASSERT_EQ(commented.items.size(), 2u);
  EXPECT_EQ(commented.items[0].line, 2);
  EXPECT_EQ(commented.items[0].col, 33);
  EXPECT_EQ(commented.items[1].line, 5);
  EXPECT_EQ(commented.items[1].col, 4);

  // The calls that reach nothing.
  for (const auto& [line, col] : {std::pair{5, 4}, {7, 4}, {8, 45}, {9, 6}, {12, 34}, {14, 32}}) {
    // Either outcome will do, no call recorded or a call without a target. The cases are a method
    // that isn't exported (5), М after its reassignment (7 and 12), a module that doesn't exist
    // (8), a method of an unknown result (9) and a handler name the module doesn't declare (14).
    const auto call = call_at(ro, order, line, col);
    EXPECT_TRUE(!call || !call->target) << "line " << line;
  }
  // М.Скрытая(): the module is known, the method not exported; kept for the checks.
  auto kind = ro.prepare("SELECT kind, via_module FROM call_kinds WHERE module_id = ? AND line = 5");
  kind.bind(1, order);
  ASSERT_TRUE(kind.step());
  EXPECT_EQ(kind.text(0), "module_by_name");
  EXPECT_EQ(kind.integer(1), print);

  // Form, element and command handlers, and the services' handlers.
  const std::string form_xml = native_path({"Documents", "Заказ", "Forms", "Форма", "Ext", "Form.xml"});
  // An event name without a known translation, like SomethingNew, is shown as written. Two events
  // bound to one handler give two usages.
  EXPECT_EQ(usages_of(ro, form, 2, 0, 10).items,
            (std::vector<Usage>{{0, form_xml, 4, 1, "Событие формы ПриОткрытии", "form_event"},
                                {0, form_xml, 5, 1, "Событие формы SomethingNew", "form_event"}}));
  // OnChange is shown under its Russian name, after the name of the element that owns it.
  EXPECT_EQ(usages_of(ro, form, 5, 0, 10).items,
            (std::vector<Usage>{{0, form_xml, 10, 1, "Событие элемента Номер: ПриИзменении", "form_event"}}));
  EXPECT_EQ(usages_of(ro, form, 8, 0, 10).items,
            (std::vector<Usage>{{0, form_xml, 16, 1, "Команда формы Обновить", "form_command"}}));
  EXPECT_EQ(usages_of(ro, e.id_of({"HTTPServices", "Апи", "Ext", "Module.bsl"}), 1, 0, 10).items,
            (std::vector<Usage>{{0, native_path({"HTTPServices", "Апи.xml"}), 11, 1,
                                 "HTTP-сервис Апи: шаблон Версия, метод GET", "http_method"}}));
  // The handler is found through ProcedureName, Пинг, while the description shows the operation's
  // own name, Ping.
  EXPECT_EQ(usages_of(ro, e.id_of({"WebServices", "Обмен", "Ext", "Module.bsl"}), 1, 0, 10).items,
            (std::vector<Usage>{{0, native_path({"WebServices", "Обмен.xml"}), 8, 1, "Веб-сервис Обмен: операция Ping",
                                 "web_operation"}}));
}

TEST(CallKinds, AsyncDeclarationsCountEverywhere) {
  KindsExport e;
  const int64_t print = e.id_of({"CommonModules", "Печать", "Ext", "Module.bsl"});
  auto ro = sqlite::open_read_only(e.db);
  // The code index's symbols: the keyword alone, as written.
  auto symbol = ro.prepare("SELECT kind, name FROM symbols WHERE module_id = ? AND line = 5");
  symbol.bind(1, print);
  ASSERT_TRUE(symbol.step());
  // The leading spaces and the async word don't become part of the kind.
  EXPECT_EQ(symbol.text(0), "Функция");
  EXPECT_EQ(symbol.text(1), "Получить");
  // The call index: the method, exported, and the call that reaches it.
  const auto method = method_at(ro, print, 5);
  ASSERT_TRUE(method);
  EXPECT_TRUE(method->exported);
  // Column 16 is the second letter of the method name, after the await keyword and the module
  // name.
  const auto call = call_at(ro, e.id_of({"Documents", "Заказ", "Ext", "ObjectModule.bsl"}), 15, 16);
  ASSERT_TRUE(call && call->target);
  EXPECT_EQ(call->target->line, 5);
  // The name is given in lower case, while the module declares it with a capital: the lookup
  // ignores case.
  EXPECT_EQ(method_named(ro, print, "получить")->line, 5);
  // The extension workshop's lookup.
  const auto found = extension::find_method("&НаКлиенте\nАсинх Процедура П(А)\nКонецПроцедуры", "П");
  ASSERT_TRUE(found);
  // The start is the declaration's line, 2, not that of the directive above it, which is returned
  // separately.
  EXPECT_EQ(found->start, 2);
  EXPECT_EQ(found->directives, std::vector<std::string>{"&НаКлиенте"});
}

}  // namespace
}  // namespace korvalis::indexer
