/*
 * Checks how calls are found in BSL text and how each is tied to the method it reaches. The first
 * tests work on strings alone: blanking of literals and comments, call shapes, export flags and
 * the global flag in a common module's XML. The rest use CallExport, which writes a small export
 * into a temporary folder; build() has to run before its database is queried, since the lookups
 * open it read-only. Module ids are looked up by path, then passed to the queries for calls,
 * usages and methods.
 */
#include "indexer/calls.h"

#include <gtest/gtest.h>

#include <sstream>

#include "indexer/code_index.h"
#include "indexer/navigation.h"
#include "tests/support/fixture.h"

namespace korvalis::indexer {
namespace {

using testing::native_path;
using testing::write;

// What blanking keeps, blank runs shown as one blank; every kept byte
// stays at its place.
TEST(Calls, BlankLineKeepsColumns) {
  struct Case {
    const char* line;
    const char* kept;
  };
  const Case cases[] = {
      {"А = \"текст\" + Б(); // В()", "А = + Б(); "},
      {"Т = \"с \"\"Ф(\"\" и\" + Г()", "Т = + Г()"},
      {"З = \"открыта Ф(", "З = "},
      {"С = \"http://адрес\" + Д()", "С = + Д()"},
      {"Х(1) //", "Х(1) "},
  };
  for (const auto& c : cases) {
    const std::string_view raw = c.line;
    const std::string b = blank_line(raw);
    // Sizes are in bytes, not letters. They must match before the loop below reads raw at the same
    // index as b.
    ASSERT_EQ(b.size(), raw.size()) << c.line;
    std::string kept;
    for (size_t i = 0; i < b.size(); ++i) {
      EXPECT_TRUE(b[i] == ' ' || b[i] == raw[i]) << c.line << " at " << i;
      // Drops a blank only when the last kept byte is already a blank, so the gap left by "текст"
      // and the blanks around it shrink to one. The empty() test keeps back() from being called on
      // an empty string.
      if (b[i] != ' ' || kept.empty() || kept.back() != ' ') kept += b[i];
    }
    EXPECT_EQ(kept, c.kept) << c.line;
  }
}

// Each case: a module's text and the calls found in it, as
// "line:col qualifier|name" strings.
TEST(Calls, CallShapes) {
  struct Case {
    const char* text;
    std::vector<std::string> calls;
  };
  // Columns count letters from 1 and point at the method's name, not at its qualifier. In "ЁжиК =
  // ёЛКА(1)" the name starts at column 8, though in UTF-8 it starts at byte 12. Blanks around dots
  // are left out of the qualifier, and a lone "." stands for a call on something that is not a
  // plain chain of names, such as Массив[0] or Ф().
  const Case cases[] = {
      {"А = Имя(1);", {"1:5 |Имя"}},
      {"Модуль . Имя (А)", {"1:10 Модуль|Имя"}},
      {"Справочники.Валюты.Имя()", {"1:20 Справочники.Валюты|Имя"}},
      {"Х = Catalogs . Валюты.Курс(Д)", {"1:23 Catalogs.Валюты|Курс"}},
      {"Массив[0].Добавить(1)", {"1:11 .|Добавить"}},
      {"Ф().Имя()", {"1:1 |Ф", "1:5 .|Имя"}},
      {"А(Б(В()))", {"1:1 |А", "1:3 |Б", "1:5 |В"}},
      {"Имя\t(1)", {"1:1 |Имя"}},
      {"ЁжиК = ёЛКА(1)", {"1:8 |ёЛКА"}},
      // Новый / New and what follows them
      {"С = Новый Структура(\"А\", Ф())", {"1:26 |Ф"}},
      {"a = new Array(3)", {}},
      {"А = Новый\n  Массив(1);\nБ(2)", {"3:1 |Б"}},
      // declarations
      {"Процедура Имя(А)\nКонецПроцедуры", {}},
      {"Function Name(A) Export\n  Name(A);\nEndFunction", {"2:3 |Name"}},
      {"Процедура\n  Имя(А)\nКонецПроцедуры", {}},
      // reserved words
      {"Если (А) Тогда Возврат(Б); ИначеЕсли Не(В) И(Г) Или(Д) Тогда", {}},
      {"If(A) Then Return(B); ElsIf Not(C) And(D) Or(E) Then While(F) Do", {}},
      {"Пока(А) Цикл Для Каждого Х Из Ф(1) Цикл", {"1:31 |Ф"}},
      // annotations and the preprocessor
      {"&Перед(\"Имя\")\nПроцедура Расш_Имя()", {}},
      // strings and comments
      {"Сообщить(\"Ф(1)\")", {"1:1 |Сообщить"}},
      {"А = 1; // Ф()\n// Г()", {}},
      {"Т = \"с \"\"Ф(\"\" внутри\" + Г()", {"1:25 |Г"}},
      {"З = \"открыта Ф(\nГ()", {"2:1 |Г"}},
      // a string's continuation line is read as code: its quote opens a string
      {"|  Ф(\" + Г()", {"1:4 |Ф"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The declarations are passed in so that the name in a header is not reported as a call. In
    // the case with Function Name(A), only the use at 2:3 is left, although both have the same
    // shape.
    for (const auto& call : find_calls(c.text, find_declarations(c.text)))
      got.push_back(std::to_string(call.line) + ":" + std::to_string(call.col) + " " + call.qualifier + "|" +
                    call.name);
    EXPECT_EQ(got, c.calls) << c.text;
  }
}

TEST(Calls, ExportFlags) {
  struct Case {
    const char* text;
    bool exported;
  };
  // The word must follow the closing bracket of the parameter list on that bracket's line: the
  // same word one line lower, in a comment or as the start of a longer name does not count.
  // Brackets in default values must not end the list early, whether nested as in (1 + 2) or quoted
  // as in ")".
  const Case cases[] = {
      {"Функция Сумма(А, Б) Экспорт", true},
      {"функция сумма(а) ЭКСПОРТ // x", true},
      {"Procedure P(A) Export", true},
      {"Процедура П(А,\n  Б = \")\") export\nКонецПроцедуры", true},
      {"Процедура П(А,\n  Б)\n  Экспорт", false},
      {"Процедура П() // Экспорт", false},
      {"Процедура П() ЭкспортИмя", false},
      {"Процедура П(А = (1 + 2)) Экспорт", true},
      {"Процедура\n  П() Экспорт", true},
  };
  for (const auto& c : cases) {
    const auto declarations = find_declarations(c.text);
    // One declaration means one flag is expected below, also where the keyword and the name stand
    // on different lines.
    ASSERT_EQ(declarations.size(), 1u) << c.text;
    // The braces make a list with one flag; round brackets would take the value as a length.
    EXPECT_EQ(export_flags(c.text, declarations), std::vector<bool>{c.exported}) << c.text;
  }
}

// The flag counts only when it is true and belongs to a CommonModule. A missing flag, another kind
// of object and XML that breaks off all give false.
TEST(Calls, GlobalCommonModule) {
  auto xml = [](const char* body) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<MetaDataObject xmlns=\"http://v8.1c.ru/8.3/MDClasses\">") +
           body + "</MetaDataObject>";
  };
  EXPECT_TRUE(is_global_common_module(xml("<CommonModule><Properties><Global>true</Global></Properties></CommonModule>")));
  EXPECT_FALSE(is_global_common_module(xml("<CommonModule><Properties><Global>false</Global></Properties></CommonModule>")));
  EXPECT_FALSE(is_global_common_module(xml("<CommonModule><Properties><Server>true</Server></Properties></CommonModule>")));
  EXPECT_FALSE(is_global_common_module(xml("<Catalog><Properties><Global>true</Global></Properties></Catalog>")));
  // The text breaks off right after "true", so having seen the value is not enough: the document
  // has to be complete.
  EXPECT_FALSE(is_global_common_module("<MetaDataObject><CommonModule><Properties><Global>true"));
  // The byte-order mark and the file's own encoding are honoured.
  EXPECT_TRUE(is_global_common_module(
      "\xEF\xBB\xBF" + xml("<CommonModule><Properties><Global>true</Global></Properties></CommonModule>")));
  // The bytes in Name are not valid UTF-8, so reading this document depends on the encoding it
  // declares. It also has no namespace, unlike those made by the helper above.
  EXPECT_TRUE(is_global_common_module(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><MetaDataObject><CommonModule><Properties>"
      "<Name>\xCE\xE1\xF9\xE8\xE9</Name><Global>true</Global></Properties></CommonModule></MetaDataObject>"));
}

std::string common_xml(bool global) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><MetaDataObject><CommonModule><Properties><Global>") +
         (global ? "true" : "false") + "</Global></Properties></CommonModule></MetaDataObject>";
}

// An export whose one caller shows each way of resolving a call.
struct CallExport {
  // Members are initialised in the order they are declared, so dir must stay ahead of root and db,
  // which are built from its path.
  files::TempDir dir;
  fs::path root = dir.path() / "src";
  fs::path db = dir.path() / "index.sqlite3";

  // The numbers on the right are the lines used by the Resolution and usage tests. A line inserted
  // in the middle shifts their expected places, so new calls belong at the end.
  static constexpr const char* CALLER =
      "Процедура Локальная()\n"                    // 1
      "КонецПроцедуры\n"                           // 2
      "\n"                                         // 3
      "Процедура Проверка()\n"                     // 4
      "\tЛокальная();\n"                           // 5
      "\tСообщить2();\n"                           // 6
      "\tТолькоБ();\n"                             // 7
      "\tОбщий.Сумма(1, 2);\n"                     // 8
      "\tобщий . сУММА(1, 2);\n"                   // 9
      "\tОбщий.Скрытая();\n"                       // 10
      "\tОбщий.Дважды();\n"                        // 11
      "\tСправочники.Валюты.Курс(Дата);\n"         // 12
      "\tCatalogs.валюты.Курс(Дата);\n"            // 13
      "\tСПРАВОЧНИКИ.Валюты.Внутренняя();\n"       // 14
      "\tМетаданные.Справочники.Валюты.Курс();\n"  // 15
      "\tЭтотОбъект.Локальная();\n"                // 16
      "\tСумма(1, 2);\n"                           // 17
      "\tНет.Сумма();\n"                           // 18
      "\tОбщий.ЁЛКА();\n"                          // 19
      "\tОбщий.Сумма(3, 4); Общий.Сумма(5, 6);\n"  // 20
      "\tОбщий.STRASSE();\n"                      // 21
      "КонецПроцедуры\n";

  // Only writes the source files; the database does not exist until build() is called.
  CallExport() {
    write(root, "Configuration.xml", "<MetaDataObject/>");
    write(root, "CommonModules/Общий.xml", common_xml(false));
    write(root, "CommonModules/Общий/Ext/Module.bsl",
          "Функция Сумма(А, Б) Экспорт\n"  // 1
          "\tВозврат А + Б;\n"              // 2
          "КонецФункции\n"                  // 3
          "Процедура Скрытая()\n"           // 4
          "КонецПроцедуры\n"                // 5
          "Функция Дважды() Экспорт\n"      // 6
          "КонецФункции\n"                  // 7
          "Функция Дважды() Экспорт\n"      // 8
          "КонецФункции\n"                  // 9
          "Функция Ёлка() Экспорт\n"        // 10
          "КонецФункции\n"                  // 11
          "Функция Straße() Экспорт\n"      // 12
          "КонецФункции\n");
    // The two global modules overlap on purpose. Both export Сообщить2, only the first exports a
    // Локальная that competes with the caller's own, and only the second has ТолькоБ.
    write(root, "CommonModules/ГлобальныйА.xml", common_xml(true));
    write(root, "CommonModules/ГлобальныйА/Ext/Module.bsl",
          "Процедура Сообщить2() Экспорт\nКонецПроцедуры\nПроцедура Локальная() Экспорт\nКонецПроцедуры\n");
    write(root, "CommonModules/ГлобальныйБ.xml", common_xml(true));
    write(root, "CommonModules/ГлобальныйБ/Ext/Module.bsl",
          "Процедура Сообщить2() Экспорт\nКонецПроцедуры\nПроцедура ТолькоБ() Экспорт\nКонецПроцедуры\n");
    write(root, "Catalogs/Валюты/Ext/ManagerModule.bsl",
          "Функция Курс(Дата) Export\nКонецФункции\nФункция Внутренняя()\nКонецФункции\n");
    write(root, "Documents/Заказ/Ext/ObjectModule.bsl", CALLER);
  }

  // Returns void because ASSERT_EQ needs that. A failure here leaves only this method, so the test
  // that called it still runs on.
  void build() {
    std::ostringstream out, err;
    index(root, db, out, err);
    ASSERT_EQ(err.str(), "");
  }
  // Gives the id of the module at a path joined from the parts, or 0 when the index has no such
  // module.
  int64_t id_of(std::initializer_list<const char*> parts) {
    auto ro = sqlite::open_read_only(db);
    auto q = ro.prepare("SELECT id FROM modules WHERE path = ?");
    q.bind(1, native_path(parts));
    return q.step() ? q.integer(0) : 0;
  }
};

TEST(Calls, Resolution) {
  CallExport e;
  e.build();
  const int64_t caller = e.id_of({"Documents", "Заказ", "Ext", "ObjectModule.bsl"});
  const std::string common = native_path({"CommonModules", "Общий", "Ext", "Module.bsl"});
  const std::string global_a = native_path({"CommonModules", "ГлобальныйА", "Ext", "Module.bsl"});
  const std::string global_b = native_path({"CommonModules", "ГлобальныйБ", "Ext", "Module.bsl"});
  const std::string manager = native_path({"Catalogs", "Валюты", "Ext", "ManagerModule.bsl"});
  const std::string self = native_path({"Documents", "Заказ", "Ext", "ObjectModule.bsl"});
  struct Case {
    int64_t line;
    int64_t col;    // a column inside the name
    std::string path;  // where the call goes; empty for nowhere
    int64_t target_line;
  };
  const Case cases[] = {
      {5, 2, self, 1},        // a local method wins over a global one of the same name
      {6, 4, global_a, 1},    // the first global module by path
      {7, 2, global_b, 3},    // a method only the second global module has
      {8, 8, common, 1},      // a common module
      {9, 10, common, 1},     // letter case, blanks around the dot
      {10, 8, "", 0},         // not exported
      {11, 8, common, 6},     // defined twice: the first
      {12, 21, manager, 1},   // collection word and object
      {13, 18, manager, 1},   // the English folder name, another letter case
      {14, 21, "", 0},        // a manager's method that is not exported
      {15, 32, "", 0},        // a longer chain
      {16, 13, "", 0},        // ЭтотОбъект.Имя(
      {17, 2, "", 0},         // the common module is not global
      {18, 6, "", 0},         // no such common module
      {19, 8, common, 10},    // Ё and ё fold alike
      {20, 27, common, 1},    // the second call of a line
      {21, 8, common, 12},    // full case folding: ß folds to ss
  };
  auto ro = sqlite::open_read_only(e.db);
  for (const auto& c : cases) {
    const auto call = call_at(ro, caller, c.line, c.col);
    // A call that leads nowhere may have no row at all or a row without a target; either is
    // accepted here.
    if (c.path.empty()) {
      EXPECT_TRUE(!call || !call->target) << "line " << c.line;
      continue;
    }
    ASSERT_TRUE(call && call->target) << "line " << c.line;
    EXPECT_EQ(call->target->path, c.path) << "line " << c.line;
    EXPECT_EQ(call->target->line, c.target_line) << "line " << c.line;
    // A method in another module is reached only if it is exported; a module's own method needs no
    // export.
    EXPECT_TRUE(call->target->exported || c.path == self) << "line " << c.line;
  }
  // The name's columns: Сумма of line 8 spans columns 8..12.
  EXPECT_FALSE(call_at(ro, caller, 8, 7));
  EXPECT_TRUE(call_at(ro, caller, 8, 12));
  // Column 13 is the opening bracket, just past the name.
  EXPECT_FALSE(call_at(ro, caller, 8, 13));
  // An unresolved call without qualifier keeps its row for its candidates.
  const auto open = call_at(ro, caller, 17, 2);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->name, "Сумма");
  // The candidates do not have to come from global modules: Общий is not global, yet its Сумма is
  // listed. Letter case is ignored, and the results below come in path order.
  EXPECT_EQ(common_exports_named(ro, "сумма", 20).size(), 1u);
  const auto both = common_exports_named(ro, "СООБЩИТЬ2", 20);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].path, global_a);
  EXPECT_EQ(both[1].path, global_b);
  EXPECT_EQ(common_exports_named(ro, "Курс", 20), std::vector<Method>{});  // a manager is no common module
}

// A method is identified by its module's id and the line of its declaration. Usages come ordered
// by line and then by column.
TEST(Calls, UsagesPagedInOrder) {
  CallExport e;
  e.build();
  const int64_t common = e.id_of({"CommonModules", "Общий", "Ext", "Module.bsl"});
  auto ro = sqlite::open_read_only(e.db);
  const Usages all = usages_of(ro, common, 1, 0, 500);
  EXPECT_EQ(all.total, 4);
  EXPECT_EQ(all.modules, 1);
  std::vector<std::string> where;
  for (const auto& u : all.items) where.push_back(std::to_string(u.line) + ":" + std::to_string(u.col));
  EXPECT_EQ(where, (std::vector<std::string>{"8:8", "9:10", "20:8", "20:27"}));
  // The line's text comes without its leading tab, while the column still counts it.
  EXPECT_EQ(all.items[0].text, "Общий.Сумма(1, 2);");
  // Skips two and takes one: of 8:8, 9:10, 20:8 and 20:27 that leaves 20:8. The total still covers
  // all four, not just the page.
  const Usages page = usages_of(ro, common, 1, 2, 1);
  EXPECT_EQ(page.total, 4);
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].col, 8);
  EXPECT_EQ(page.items[0].line, 20);
  EXPECT_EQ(usages_of(ro, common, 4, 0, 500).total, 0);  // Скрытая: not exported, never reached
  const auto m = method_named(ro, common, "дважды");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->line, 6);
  EXPECT_TRUE(m->exported);
  EXPECT_FALSE(method_at(ro, common, 4)->exported);
  EXPECT_FALSE(method_at(ro, common, 2));
}

TEST(Calls, RebuildIntoTheSameFileAndBuildWithout) {
  CallExport e;
  e.build();
  // COUNT of a column skips NULL, so the pair gives the number of calls and how many of them have
  // a target. Comparing both also notices a rebuild that keeps the rows but loses their targets.
  auto count = [&] { return testing::rows(e.db, "SELECT COUNT(*), COUNT(target_module) FROM calls"); };
  const auto first = count();
  e.build();  // the file exists now: rows are replaced, not added
  EXPECT_EQ(count(), first);
  std::ostringstream out, err;
  // The last argument switches the calls off. The table is still there but empty, and no rows of
  // the earlier build remain.
  index(e.root, e.db, out, err, false);
  EXPECT_EQ(count(), (testing::Rows{{"0", "0"}}));
  // Declarations are indexed even without calls: six in Общий, with Дважды counted twice, and two
  // each in both global modules, the manager and the caller, 14 in all.
  EXPECT_EQ(testing::rows(e.db, "SELECT COUNT(*) FROM symbols"), (testing::Rows{{"14"}}));
}

}  // namespace
}  // namespace korvalis::indexer
