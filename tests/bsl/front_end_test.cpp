// The BSL front end: tokens, and what the reader makes of a module.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsl/reader.h"

namespace korvalis::bsl {
namespace {

// Each token as kind:spelling@line:column.
std::vector<std::string> dump(std::string_view text) {
  // The array is indexed by the numeric value of the token kind, so its order has to match the
  // enum's. A kind added in the middle would shift each label after it and fail cases that have
  // nothing to do with it.
  static const char* names[] = {"word", "num", "str", "date", "comment", "pre", "annot", "punct"};
  const Tokens t(text);
  std::vector<std::string> out;
  for (const Token& k : t.all())
    out.push_back(std::string(names[static_cast<int>(k.kind)]) + ":" + std::string(t.spelling(k)) + "@" +
                  std::to_string(k.line) + ":" + std::to_string(t.column(k)));
  return out;
}

using Strings = std::vector<std::string>;

TEST(Lexer, Cases) {
  struct Case {
    const char* text;
    Strings tokens;
  };
  // A token carries the place where it starts, and lines are counted through a string that spans
  // several. In the first case the string is reported at 1:5, while the semicolon after it is at
  // 4:7, the seventh character of "|ИЗ Т\";".
  const Case cases[] = {
      // a string over continuation lines, with a comment line between, is one token
      {"Т = \"ВЫБРАТЬ\n// пояснение\n\t|Поле // в строке\n|ИЗ Т\";",
       {"word:Т@1:1", "punct:=@1:3", "str:\"ВЫБРАТЬ\n// пояснение\n\t|Поле // в строке\n|ИЗ Т\"@1:5",
        "punct:;@4:7"}},
      // "" stays inside; a comment mark inside a string is text
      {"А = \"с \"\"кавычками\"\" // и\" + Б; // В()", {"word:А@1:1", "punct:=@1:3",
        "str:\"с \"\"кавычками\"\" // и\"@1:5", "punct:+@1:28", "word:Б@1:30", "punct:;@1:31", "comment:// В()@1:33"}},
      // a string left open and not continued ends with its line
      {"А = \"открыта\nБ(1)", {"word:А@1:1", "punct:=@1:3", "str:\"открыта@1:5", "word:Б@2:1", "punct:(@2:2",
                                 "num:1@2:3", "punct:)@2:4"}},
      // dates, numbers, two-character operators
      {"Если Д >= '20240101' И Х <> 1.5 Тогда", {"word:Если@1:1", "word:Д@1:6", "punct:>=@1:8",
        "date:'20240101'@1:11", "word:И@1:22", "word:Х@1:24", "punct:<>@1:26", "num:1.5@1:29", "word:Тогда@1:33"}},
      // a preprocessor line only at the start of a line; annotations
      {"  #Если Сервер Тогда\n&НаСервере\nА = 1 # 2;",
       {"pre:#Если Сервер Тогда@1:3", "annot:&НаСервере@2:1", "word:А@3:1", "punct:=@3:3", "num:1@3:5",
        "punct:#@3:7", "num:2@3:9", "punct:;@3:10"}},
      // columns count code points; no-break spaces are blanks
      {"\xC2\xA0Ёж.Имя()", {"word:Ёж@1:2", "punct:.@1:4", "word:Имя@1:5", "punct:(@1:8", "punct:)@1:9"}},
  };
  // Whole lists are compared, so an extra or missing token fails a case just as a wrong position
  // does.
  for (const auto& c : cases) EXPECT_EQ(dump(c.text), c.tokens) << c.text;
}

TEST(Lexer, StringValue) {
  EXPECT_EQ(string_value("\"а\"\"б\""), "а\"б");
  // A comment line between the pieces vanishes along with its line break. A continuation line
  // loses its bar and the blanks before it but keeps the break, so three lines of text remain from
  // four.
  EXPECT_EQ(string_value("\"ВЫБРАТЬ\n// x\n  |Т\n|ИЗ\""), "ВЫБРАТЬ\nТ\nИЗ");
  EXPECT_EQ(string_value("\"открыта"), "открыта");
  // Folding lowers Cyrillic as well as Latin and keeps "ё" apart from "е". It can also change the
  // length: the six letters of "Straße" become seven, so offsets into a folded name do not fit the
  // source.
  EXPECT_EQ(fold_name("ЁЛКА_Straße"), "ёлка_strasse");
}

TEST(Reader, Declarations) {
  const std::string text =
      "&НаКлиенте\n"                                           // 1
      "Асинх Функция Получить(Знач А, Б = \",)\", В) Экспорт\n"  // 2
      "\tВозврат Ждать Ф(А);\n"                                // 3
      "КонецФункции\n"                                         // 4
      "&Перед(\"ПриЗаписи\")\n"                                // 5
      "  async   procedure П()\n"                              // 6
      "EndProcedure\n"                                         // 7
      "КонецПроцедуры Процедура Нет()\n"                       // 8: another word before it
      "// Процедура Старая()\n"                                // 9
      "Функция\n  Ещё (А)\n"                                   // 10
      "КонецФункции\n";
  const Module m = read(text);
  ASSERT_EQ(m.methods.size(), 3u);
  const Method& f = m.methods[0];
  EXPECT_EQ(f.keyword, "Функция");
  EXPECT_EQ(f.name, "Получить");
  // This is the line of the declaration itself, not of the annotation above it, which keeps its
  // own line number.
  EXPECT_EQ(f.line, 2);
  EXPECT_TRUE(f.async);
  EXPECT_TRUE(f.exported);
  EXPECT_EQ(f.end_line, 4);
  EXPECT_EQ(f.annotations, (std::vector<Annotation>{{"НаКлиенте", "", 1}}));
  // The flags after the name stand for Знач and for a default value. The default of Б is a string
  // holding a comma and a closing bracket; taking either as punctuation would split the parameter
  // or end the list before В.
  EXPECT_EQ(f.params, (std::vector<Parameter>{{"А", true, false}, {"Б", false, true}, {"В", false, false}}));
  // The keyword keeps the language and letter case of the source, so code comparing it has to
  // allow for both.
  EXPECT_EQ(m.methods[1].keyword, "procedure");
  EXPECT_TRUE(m.methods[1].async);
  EXPECT_FALSE(m.methods[1].exported);
  EXPECT_EQ(m.methods[1].annotations, (std::vector<Annotation>{{"Перед", "ПриЗаписи", 5}}));
  EXPECT_EQ(m.methods[1].end_line, 7);
  EXPECT_EQ(m.methods[2].name, "Ещё");
  EXPECT_EQ(m.methods[2].line, 10);
}

TEST(Reader, Calls) {
  const std::string text =
      "Процедура П(Парам)\n"                                     // 1
      "\tМодуль . Имя (А, Ф(1, 2), \"x,y\");\n"                  // 2
      "\tХ = Новый // коммент\n\t\tСтруктура(\"А\");\n"          // 3-4: after Новый
      "\tОбщийМодуль(\"Числа\").Сложить(1);\n"                   // 5
      "\tМассив[0].Добавить(\n\t\t1,\n\t\t2);\n"                 // 6-8
      "\tЕсли (А) Тогда Возврат(Б) КонецЕсли;\n"                 // 9: reserved words
      "\tТекст = \"Ф(1)\n\t|Г(2)\";\n"                           // 10-11: inside a string
      "\tОбъект.\n\t\tМетод();\n"                                // 12-13: the dot on the line above
      "КонецПроцедуры\n";
  const Module m = read(text);
  // qualifier|name@line:col, ")." when after a bracket, and the argument count
  Strings seen;
  for (const Call& c : m.calls)
    seen.push_back(c.qualifier + "|" + std::string(c.name) + "@" + std::to_string(c.line) + ":" +
                   std::to_string(c.col) + (c.after_close ? " )." : "") + " " + std::to_string(c.arguments));
  // Calls come in the order of their names, so Имя precedes the Ф nested in its arguments. Имя has
  // 3 arguments: the comma within Ф(1, 2) and the one within "x,y" do not count. A bare "." stands
  // for a qualifier that is not a name on the same line, either a closing bracket or a dot on the
  // line above, and only the bracket adds the ")." mark.
  EXPECT_EQ(seen, (Strings{"Модуль|Имя@2:11 3", "|Ф@2:19 2", "|ОбщийМодуль@5:2 1", ".|Сложить@5:23 ). 1",
                           ".|Добавить@6:12 ). 2", ".|Метод@13:3 0"}));
  // The number is an index into the module's methods, and this text has just one.
  for (const Call& c : m.calls) EXPECT_EQ(c.method, 0) << c.name;
  // Сложить is called on the result of ОбщийМодуль("Числа"), so the literal names its module.
  // Добавить also follows a closing bracket, but that one belongs to an index and gives no name.
  EXPECT_EQ(m.common_module_before(m.calls[3]), "Числа");
  EXPECT_FALSE(m.common_module_before(m.calls[4]));
}

TEST(Reader, AssignmentsAndRegions) {
  const std::string text =
      "#Область Главная\n"                                                    // 1
      "Процедура П()\n"                                                      // 2
      "\tМ = ОбщегоНазначения.ОбщийМодуль(\"Печать\");\n"                    // 3
      "\tЕсли Истина Тогда М = Другое(); Иначе Н = CommonModule(\"Б\") КонецЕсли;\n"  // 4
      "\tК = ОбщийМодуль(\"В\").Поле;\n"                                      // 5: more after the call
      "\tЗ = А = Б;\n"                                                       // 6
      "КонецПроцедуры\n"                                                     // 7
      "#КонецОбласти\n"                                                      // 8
      "#Region Open\n";
  const Module m = read(text);
  std::vector<std::string> targets;
  for (const Assignment& a : m.assignments) targets.push_back(std::string(m.tokens.spelling(a.target_token)));
  // In "З = А = Б" the second sign is a comparison, so А is no target. Assignments after Тогда and
  // Иначе count even though they do not begin a line.
  EXPECT_EQ(targets, (Strings{"М", "М", "Н", "К", "З"}));
  EXPECT_EQ(m.common_module_named(m.assignments[0]), "Печать");
  EXPECT_FALSE(m.common_module_named(m.assignments[1]));
  EXPECT_EQ(m.common_module_named(m.assignments[2]), "Б");
  // The value is a field of the module, not the module itself, so no name is given.
  EXPECT_FALSE(m.common_module_named(m.assignments[3]));
  // The nearest assignment before a place decides.
  const size_t end = m.tokens.size();
  // The name is passed folded, while the source spells it "М". The later assignment wins although
  // it names no common module, since falling back to "Печать" would give a stale answer.
  EXPECT_EQ(m.assignment_before("м", end, 0), &m.assignments[1]);
  // The bound is exclusive: searching from an assignment's own target finds the one before it.
  EXPECT_EQ(m.assignment_before("м", m.assignments[1].target_token, 0), &m.assignments[0]);
  // Method -1 means the module body, and an assignment inside a method is not visible there.
  EXPECT_EQ(m.assignment_before("м", end, -1), nullptr);
  ASSERT_EQ(m.regions.size(), 2u);
  EXPECT_EQ(m.regions[0].name, "Главная");
  EXPECT_EQ(m.regions[0].line, 1);
  EXPECT_EQ(m.regions[0].end_line, 8);
  EXPECT_EQ(m.regions[1].name, "Open");
  // Zero marks a region that is never closed.
  EXPECT_EQ(m.regions[1].end_line, 0);
}

}  // namespace
}  // namespace korvalis::bsl
