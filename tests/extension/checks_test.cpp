/*
 * Table-driven tests for the path from an answer text to a verdict on extension code. extract_code
 * parts code from explanation, check compares that code with the method it intercepts and returns
 * graded items in order, and blocking reduces items and diagnostics to the texts of the errors.
 * The marker and line rules tested on their own show up again in the messages of the
 * change-and-validate rows. Messages are mostly compared in full, so rewording one in the code
 * means changing rows here.
 */
#include "extension/checks.h"

#include <gtest/gtest.h>

namespace korvalis::extension {

// How gtest shows the records in failures.
void PrintTo(const CheckItem& c, std::ostream* os) { *os << level_name(c.level) << ": " << c.text; }

namespace {

using Strings = std::vector<std::string>;

// Outer blank lines are trimmed from both results, while indentation inside the code stays: the
// first row keeps the two spaces before Код2. Text before and after the taken block is joined into
// one explanation, with a blank line where the block stood.
TEST(ExtractCode, Table) {
  struct Case {
    std::string answer, code, explanation;
  };
  // A fence is taken if its tag is bsl, 1c or onec, regardless of letter case and blanks around
  // it, or if it has no tag. The tag must match as a whole, so bslx yields no code and the answer
  // stays whole as explanation. Without a fence an annotation is needed to find code; then only
  // the text after the end line becomes explanation, and with no end line the code runs to the end
  // of the answer.
  const Case cases[] = {
      // The first of two blocks; the second stays in the explanation.
      {"Вот код:\n```bsl\n\nКод1\n  Код2\n\n```\nПояснение\n```bsl\nДругой\n```\n",
       "Код1\n  Код2", "Вот код:\n\nПояснение\n```bsl\nДругой\n```"},
      {"```BSL  \nА\n```", "А", ""},
      {"```1С\nА\n```", "А", ""},  // Cyrillic С
      {"``` 1c\t\nА\n```", "А", ""},
      {"```OneC\nА```", "А", ""},
      {"```\nА\n```", "А", ""},
      {"```bsl\n```", "", ""},
      // A block for another language is not taken; its closing backticks open one.
      {"```python\nprint(1)\n```\nКод\n```", "Код", "```python\nprint(1)"},
      {"```bslx\nА\n```", "", "```bslx\nА\n```"},
      // No fence: from the directives above the annotation to the end line.
      {"Вот решение.\n&НаСервере\n&Вместо(\"А\")\nПроцедура Б()\nКонецПроцедуры\nПояснение.\n",
       "&НаСервере\n&Вместо(\"А\")\nПроцедура Б()\nКонецПроцедуры", "Пояснение."},
      {"&Перед(\"А\")\nПроцедура Б()\n\tВ();", "&Перед(\"А\")\nПроцедура Б()\n\tВ();", ""},
      {"  Просто текст без кода.\n", "", "Просто текст без кода."},
  };
  for (const auto& c : cases) {
    const auto [code, explanation] = extract_code(c.answer);
    EXPECT_EQ(code, c.code) << c.answer;
    EXPECT_EQ(explanation, c.explanation) << c.answer;
  }
}

TEST(ChangeMarkers, NormBodyAndStrip) {
  // Each line is trimmed on both sides and blank ones are dropped, so indentation and empty lines
  // cannot make two bodies differ.
  EXPECT_EQ(_norm_body({"\tА;", "   ", "", "  Б  "}), (Strings{"А;", "Б"}));

  struct Case {
    // kept is the body as the original has it: inserted lines are gone, lines marked as deleted
    // are back. errors count input lines from 1, marker lines included.
    Strings lines, kept, errors;
  };
  const Case cases[] = {
      {{"А", "#Вставка", "Новое", "#КонецВставки", "#удаление", "Старое", "#КОНЕЦУДАЛЕНИЯ", "Б"},
       {"А", "Старое", "Б"},
       {}},
      {{"  #insert ", "Н", "#EndInsert", "#Delete", "С", "#enddelete"}, {"С"}, {}},
      {{"#Вставка // комментарий", "А"}, {"#Вставка // комментарий", "А"}, {}},
      {{"#Вставка", "#Вставка", "А", "#КонецВставки"},
       {},
       {"строка 2: вложенный #Вставка", "строка 1: не закрыт блок #Вставка"}},
      {{"#КонецВставки", "#КонецУдаления", "А"},
       {"А"},
       {"строка 1: #КонецВставки без #Вставка", "строка 2: #КонецУдаления без #Удаление"}},
      // Interleaved: closing the insertion pops the deletion opened inside it.
      {{"#Вставка", "Н", "#Удаление", "С", "#КонецВставки", "#КонецУдаления"},
       {},
       {"строка 6: #КонецУдаления без #Удаление", "строка 1: не закрыт блок #Вставка"}},
      {{"#Удаление", "С"}, {"С"}, {"строка 1: не закрыт блок #Удаление"}},
  };
  // Marker errors do not cancel the result, so kept is compared too; the last row of CHECK_CASES
  // shows a body comparison made after such errors.
  for (const auto& c : cases) {
    const auto [kept, errors] = strip_change_markers(c.lines);
    EXPECT_EQ(kept, c.kept) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(errors, c.errors) << ::testing::PrintToString(c.lines);
  }
}

// The original source in which the rows of CHECK_CASES look up their method. ПередЗаписью has a
// directive, two parameters, one with Знач, and a comment line in its body; Сумма is a function;
// Обновить has neither directive nor parameters. Edits here change expected texts, such as the
// parameter list "(Отказ, Режим)" or the expected line «// Запись».
const std::string MODULE =
    "&НаСервере\n"
    "Процедура ПередЗаписью(Отказ, Знач Режим)\n"
    "\tЕсли Отказ Тогда\n"
    "\t\tВозврат;\n"
    "\tКонецЕсли;\n"
    "\t// Запись\n"
    "\tЗаписать(Режим);\n"
    "КонецПроцедуры\n"
    "\n"
    "Функция Сумма(А, Б)\n"
    "\tВозврат А + Б;\n"
    "КонецФункции\n"
    "\n"
    "Процедура Обновить()\n"
    "\tОбновить2();\n"
    "КонецПроцедуры\n";

// The path decides how a missing directive is graded: the rows without &НаСервере expect a warning
// for this object module and an error for the form's module below.
const std::string OBJECT = "Documents\\Заказ\\Ext\\ObjectModule.bsl";
const std::string FORM = "Documents\\Заказ\\Forms\\ФормаДокумента\\Ext\\Form\\Module.bsl";

// Rows are initialized by position, and the defaults let a row end after expect. A row that sets
// absent must therefore spell out exact and path as well, and a new field belongs at the end, or
// existing values shift into the wrong members.
struct CheckCase {
  std::string what;
  std::string mode;
  std::string method;  // of MODULE
  std::string code;
  std::vector<CheckItem> expect;  // in this order, among the items
  bool exact = false;             // and nothing else
  std::string path = OBJECT;
  std::string absent = {};        // no item holds this text
};

const CheckCase CHECK_CASES[] = {
    {"a clean &Вместо",
     "Вместо", "ПередЗаписью",
     "&НаСервере\n&Вместо(\"ПередЗаписью\")\nПроцедура Расш_ПередЗаписью(Отказ, Режим)\n"
     "\tПродолжитьВызов(Отказ, Режим);\nКонецПроцедуры",
     {{CheckLevel::ok, "Аннотация &Вместо"},
      {CheckLevel::ok, "Перехватывается существующий метод ПередЗаписью"},
      {CheckLevel::ok, "Имя метода расширения Расш_ПередЗаписью"},
      {CheckLevel::ok, "Параметры совпадают с исходным методом"},
      {CheckLevel::ok, "Директива компиляции как у исходного метода"},
      {CheckLevel::ok, "Исходный метод вызывается через ПродолжитьВызов"}},
     true},
    {"blank code", "Вместо", "ПередЗаписью", " \n\t\n", {{CheckLevel::error, "В ответе нет блока кода"}}, true},
    {"no annotation", "Вместо", "ПередЗаписью", "Процедура А()\nКонецПроцедуры",
     {{CheckLevel::error, "Ожидается ровно одна аннотация расширения, найдено: 0"}}, true},
    {"two annotations: the first one is checked",
     "Вместо", "Обновить",
     "&Вместо(\"Обновить\")\n&После(\"Другой\")\nПроцедура Расш_Обновить()\nКонецПроцедуры",
     {{CheckLevel::error, "Ожидается ровно одна аннотация расширения, найдено: 2"},
      {CheckLevel::ok, "Аннотация &Вместо"},
      {CheckLevel::ok, "Перехватывается существующий метод Обновить"},
      {CheckLevel::error, "После аннотации нет объявления процедуры или функции"}},
     true},
    {"English name as in the table",
     "Вместо", "Обновить", "&Around(\"обновить\")\nПроцедура Расш_Обновить()\nКонецПроцедуры",
     {{CheckLevel::ok, "Аннотация &Вместо"}, {CheckLevel::ok, "Перехватывается существующий метод Обновить"}}},
    {"English name in other letters is not mapped",
     "Вместо", "Обновить", "&around(\"Обновить\")\nПроцедура Расш_Обновить()\nКонецПроцедуры",
     {{CheckLevel::error, "Аннотация &around, а выбран вид &Вместо"}}},
    {"Russian name in other letters takes the table's form",
     "Перед", "Обновить", "&ПЕРЕД(\"Обновить\")\nПроцедура Расш_Обновить()\nКонецПроцедуры",
     {{CheckLevel::ok, "Аннотация &Перед"}}},
    {"another kind and another target",
     "После", "Обновить", "&Перед(\"Записать\")\nПроцедура Расш_Обновить()\nКонецПроцедуры",
     {{CheckLevel::error, "Аннотация &Перед, а выбран вид &После"},
      {CheckLevel::error, "Аннотация ссылается на «Записать», а дорабатывается «Обновить»"}}},
    {"blank and comment lines before the declaration are skipped",
     "После", "Обновить",
     "&После(\"Обновить\")\n\n// пояснение\nПроцедура Расш_Обновить()\nКонецПроцедуры",
     {{CheckLevel::ok, "Имя метода расширения Расш_Обновить"}}},
    {"a directive between annotation and declaration stops the checks",
     "После", "Обновить",
     "&После(\"Обновить\")\n&НаСервере\nПроцедура Расш_Обновить()\nКонецПроцедуры",
     {{CheckLevel::ok, "Аннотация &После"},
      {CheckLevel::ok, "Перехватывается существующий метод Обновить"},
      {CheckLevel::error, "После аннотации нет объявления процедуры или функции"}},
     true},
    {"the same name", "После", "Обновить",
     "&После(\"Обновить\")\nПроцедура обновить()\nКонецПроцедуры",
     {{CheckLevel::error, "Имя метода расширения совпадает с исходным; нужно другое имя"}}},
    {"no prefix (letter case counts)", "После", "Обновить",
     "&После(\"Обновить\")\nПроцедура расш_Обновить()\nКонецПроцедуры",
     {{CheckLevel::warn, "Имя расш_Обновить без префикса Расш_"}}},
    {"a function for a procedure", "Вместо", "Обновить",
     "&Вместо(\"Обновить\")\nФункция Расш_Обновить()\nКонецФункции",
     {{CheckLevel::error, "Исходный метод \u2014 процедура, а в расширении \u2014 функция"}}},
    {"&Перед on a function", "Перед", "Сумма",
     "&Перед(\"Сумма\")\nФункция Расш_Сумма(А, Б)\nКонецФункции",
     {{CheckLevel::error, "&Перед нельзя применить к функции; используйте &Вместо или &ИзменениеИКонтроль"}},
     false, OBJECT, "Исходный метод \u2014"},
    {"parameter count", "Вместо", "ПередЗаписью",
     "&НаСервере\n&Вместо(\"ПередЗаписью\")\nПроцедура Расш_ПередЗаписью(Отказ)\n"
     "\tПродолжитьВызов(Отказ);\nКонецПроцедуры",
     {{CheckLevel::error, "Параметров 1, у исходного метода 2 (Отказ, Режим)"}}},
    {"parameter count of a method without any", "Вместо", "Обновить",
     "&Вместо(\"Обновить\")\nПроцедура Расш_Обновить(А)\nКонецПроцедуры",
     {{CheckLevel::error, "Параметров 1, у исходного метода 0 (нет)"}}},
    {"parameter names", "Вместо", "ПередЗаписью",
     "&НаСервере\n&Вместо(\"ПередЗаписью\")\nПроцедура Расш_ПередЗаписью(Отказ,\n\tВид)\n"
     "\tПродолжитьВызов(Отказ, Вид);\nКонецПроцедуры",
     {{CheckLevel::warn, "Имена параметров отличаются от исходных: Отказ, Вид"}}},
    {"Знач and letter case of names do not matter", "Вместо", "ПередЗаписью",
     "&НаСервере\n&Вместо(\"ПередЗаписью\")\nПроцедура Расш_ПередЗаписью(Знач отказ, РЕЖИМ)\n"
     "\tПродолжитьВызов(отказ, РЕЖИМ);\nКонецПроцедуры",
     {{CheckLevel::ok, "Параметры совпадают с исходным методом"}}},
    {"a missing directive in an object module", "Вместо", "ПередЗаписью",
     "&Вместо(\"ПередЗаписью\")\nПроцедура Расш_ПередЗаписью(Отказ, Режим)\n"
     "\tПродолжитьВызов(Отказ, Режим);\nКонецПроцедуры",
     {{CheckLevel::warn, "Нет директивы &НаСервере перед аннотацией"}}},
    {"a missing directive in a form's module", "Вместо", "ПередЗаписью",
     "&НаКлиенте\n&Вместо(\"ПередЗаписью\")\nПроцедура Расш_ПередЗаписью(Отказ, Режим)\n"
     "\tПродолжитьВызов(Отказ, Режим);\nКонецПроцедуры",
     {{CheckLevel::error, "Нет директивы &НаСервере перед аннотацией"}}, false, FORM},
    {"the directive in other letters", "Вместо", "ПередЗаписью",
     "  &насервере\n&Вместо(\"ПередЗаписью\")\nПроцедура Расш_ПередЗаписью(Отказ, Режим)\n"
     "\tПродолжитьВызов(Отказ, Режим);\nКонецПроцедуры",
     {{CheckLevel::ok, "Директива компиляции как у исходного метода"}}, false, FORM},
    {"no directive item for a method without directives", "После", "Обновить",
     "&НаСервере\n&После(\"Обновить\")\nПроцедура Расш_Обновить()\nКонецПроцедуры",
     {{CheckLevel::ok, "Параметры совпадают с исходным методом"}}, false, OBJECT, "иректив"},
    {"two methods", "После", "Обновить",
     "&После(\"Обновить\")\nПроцедура Расш_Обновить()\nКонецПроцедуры\n"
     "Процедура Ещё()\nКонецПроцедуры",
     {{CheckLevel::error, "Ожидается один метод: объявлений 2, окончаний 2"}}},
    {"no end", "После", "Обновить", "&После(\"Обновить\")\nПроцедура Расш_Обновить()\n\tА();",
     {{CheckLevel::error, "Ожидается один метод: объявлений 1, окончаний 0"}}},
    {"a call of the original outside &Вместо, commented out too", "После", "Обновить",
     "&После(\"Обновить\")\nПроцедура Расш_Обновить()\n\t// ПРОДОЛЖИТЬВЫЗОВ ();\n"
     "КонецПроцедуры",
     {{CheckLevel::error, "ПродолжитьВызов допустим только в &Вместо"}}},
    {"ProceedWithCall counts as the call", "Вместо", "Обновить",
     "&Вместо(\"Обновить\")\nПроцедура Расш_Обновить()\n\tProceedWithCall();\nКонецПроцедуры",
     {{CheckLevel::ok, "Исходный метод вызывается через ПродолжитьВызов"}}},
    {"a longer name is not the call", "Вместо", "Обновить",
     "&Вместо(\"Обновить\")\nПроцедура Расш_Обновить()\n\tМойПродолжитьВызов();\n"
     "\tПродолжитьВызов;\nКонецПроцедуры",
     {{CheckLevel::warn,
       "Нет ПродолжитьВызов: исходная логика выполняться не будет \u2014 убедитесь, что так "
       "задумано"}}},
    {"change and validate: insertions, deletions, indentation and blank lines",
     "ИзменениеИКонтроль", "ПередЗаписью",
     "&НаСервере\n&ИзменениеИКонтроль(\"ПередЗаписью\")\n"
     "Процедура Расш_ПередЗаписью(Отказ, Режим)\n"
     "Если Отказ Тогда   \n\n  Возврат;\nКонецЕсли;\n"
     "#Вставка\n\tПроверить();\n#КонецВставки\n"
     "\t// Запись\n#Удаление\n\t\tЗаписать(Режим);\n#КонецУдаления\nКонецПроцедуры",
     {{CheckLevel::ok, "Параметры совпадают с исходным методом"},
      {CheckLevel::ok, "Директива компиляции как у исходного метода"},
      {CheckLevel::ok, "Тело без вставок совпадает с исходным: контроль платформы пройдёт"}},
     false, OBJECT, "Нет ни одного"},
    {"change and validate without markers, with a changed line",
     "ИзменениеИКонтроль", "Обновить",
     "&ИзменениеИКонтроль(\"Обновить\")\nПроцедура Расш_Обновить()\n\tОбновить3();\n"
     "КонецПроцедуры",
     {{CheckLevel::warn, "Нет ни одного блока #Вставка или #Удаление"},
      {CheckLevel::error,
       "Тело отличается от исходного: ожидалось «Обновить2();», получено «Обновить3();». "
       "Изменения вне #Вставка/#Удаление платформа не примет"}}},
    {"change and validate: a comment line matters, a line missing at the end",
     "ИзменениеИКонтроль", "ПередЗаписью",
     "&НаСервере\n&ИзменениеИКонтроль(\"ПередЗаписью\")\n"
     "Процедура Расш_ПередЗаписью(Отказ, Режим)\n"
     "Если Отказ Тогда\nВозврат;\nКонецЕсли;\n#Вставка\nА();\n#КонецВставки\nКонецПроцедуры",
     {{CheckLevel::error,
       "Тело отличается от исходного: ожидалось «// Запись», получено «(конец метода)». "
       "Изменения вне #Вставка/#Удаление платформа не примет"}}},
    {"change and validate: an extra line, ПродолжитьВызов, interleaved markers",
     "ИзменениеИКонтроль", "Обновить",
     "&ИзменениеИКонтроль(\"Обновить\")\nПроцедура Расш_Обновить()\n"
     "#Вставка\n#Удаление\n\tОбновить2();\n#КонецВставки\n#КонецУдаления\n"
     "\tПродолжитьВызов();\nКонецПроцедуры",
     {{CheckLevel::error, "ПродолжитьВызов допустим только в &Вместо"},
      {CheckLevel::error, "Маркеры изменения: строка 5: #КонецУдаления без #Удаление"},
      {CheckLevel::error, "Маркеры изменения: строка 1: не закрыт блок #Вставка"},
      {CheckLevel::error,
       "Тело отличается от исходного: ожидалось «Обновить2();», получено «ПродолжитьВызов();». "
       "Изменения вне #Вставка/#Удаление платформа не примет"}},
     false, OBJECT, "Нет ни одного"},
};

TEST(Check, EveryStep) {
  for (const CheckCase& c : CHECK_CASES) {
    SCOPED_TRACE(c.what);
    const auto method = find_method(MODULE, c.method);
    // ASSERT is needed because the result is dereferenced below. It leaves the whole test, so a
    // row naming a method that MODULE lacks also stops the rows after it.
    ASSERT_TRUE(method);
    const Mode* mode = find_mode(c.mode);
    ASSERT_TRUE(mode) << c.mode;
    const std::vector<CheckItem> items = check(c.code, mode->kind, *method, "Расш_", c.path);
    // Comparing the whole list proves that nothing follows the last item, which the rows that stop
    // early depend on. The jump past the rest means that absent has no effect in an exact row.
    if (c.exact) {
      EXPECT_EQ(items, c.expect);
      continue;
    }
    // Expected items must form a subsequence: others may stand between them, but order counts.
    // With items A, B, C and expected C, A, the search for A starts past C and fails although A is
    // there.
    auto from = items.begin();
    for (const CheckItem& want : c.expect) {
      const auto found = std::find(from, items.end(), want);
      EXPECT_NE(found, items.end()) << "missing or out of order: " << level_name(want.level) << ": "
                                    << want.text << "\n" << ::testing::PrintToString(items);
      // Moving one past the match makes an item expected twice need two occurrences. On a miss
      // from stays where it was, so the later expected items can still be found.
      if (found != items.end()) from = found + 1;
    }
    // An empty text is found at position 0 of every string, so without this condition a row that
    // leaves absent out would fail on each item.
    if (!c.absent.empty()) {
      for (const CheckItem& item : items)
        EXPECT_EQ(item.text.find(c.absent), std::string::npos) << item.text;
    }
  }
}

TEST(Check, LongLinesAreCutInTheBodyMessage) {
  // Each line is ten letters over the limit of 90, so both quoted parts of the message have to be
  // cut.
  const std::string original(100, 'a'), changed(100, 'b');
  const auto method =
      find_method("Процедура А()\n" + original + "\nКонецПроцедуры", "А");
  ASSERT_TRUE(method);
  const auto items = check("&ИзменениеИКонтроль(\"А\")\nПроцедура Расш_А()\n" + changed +
                               "\nКонецПроцедуры",
                           Interception::change_and_validate, *method, "Расш_", OBJECT);
  ASSERT_FALSE(items.empty());
  // The body message comes after the items on the annotation, name, parameters and missing
  // markers, hence back(). The cut adds no ellipsis: the 90th letter is followed directly by the
  // closing quote.
  EXPECT_EQ(items.back().text, "Тело отличается от исходного: ожидалось «" + original.substr(0, 90) +
                                   "», получено «" + changed.substr(0, 90) +
                                   "». Изменения вне #Вставка/#Удаление платформа не примет");
}

// The words the page reads in "checks": each level as an item's JSON.
TEST(CheckItem, LevelWordsInJson) {
  // Key names, their order and the lack of spaces all count, as the whole text is compared. dump
  // writes the Cyrillic letter as it is, not as an escape.
  const std::pair<CheckLevel, std::string> cases[] = {
      {CheckLevel::ok, R"({"level":"ok","text":"т"})"},
      {CheckLevel::warn, R"({"level":"warn","text":"т"})"},
      {CheckLevel::error, R"({"level":"error","text":"т"})"},
  };
  for (const auto& [level, written] : cases)
    EXPECT_EQ(nlohmann::ordered_json(CheckItem{level, "т"}).dump(), written);
}

TEST(Blocking, ErrorsThenServerErrors) {
  const std::vector<CheckItem> checks = {
      {CheckLevel::ok, "Хорошо"},
      {CheckLevel::error, "Первая"},
      {CheckLevel::warn, "Сомнение"},
      {CheckLevel::error, "Вторая"}};
  // Severity Error blocks, and so does the code ParseError at a lower severity: the third entry is
  // only Information. The Warning and the Hint are dropped.
  const std::vector<Diagnostic> diagnostics = {
      {9, 1, "Error", "MissingSemicolon", "Нет точки с запятой"},
      {3, 2, "Warning", "LineLength", "Длинная строка"},
      {1, 1, "Information", "ParseError", "Не разобрано"},
      {2, 1, "Hint", "Other", "Подсказка"},
  };
  EXPECT_EQ(blocking(checks, diagnostics),
            (Strings{"Первая", "Вторая",
                     "BSL LS, строка 9: Нет точки с запятой (MissingSemicolon)",
                     "BSL LS, строка 1: Не разобрано (ParseError)"}));
  // diagnostics[1] is the LineLength warning, so this call holds no error of either source and the
  // list must be empty.
  EXPECT_TRUE(blocking({{CheckLevel::ok, "Хорошо"}, {CheckLevel::warn, "Сомнение"}}, {diagnostics[1]}).empty());
}

}  // namespace
}  // namespace korvalis::extension
