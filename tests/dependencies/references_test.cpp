/*
 * Runs tables of small inputs through the steps that turn a module's bytes into references.
 * decode_module gives UTF-8 text, clean_lines cuts it into numbered lines without strings and
 * comments, and find_references picks the pairs of collection word and name out of one line.
 * module_references is checked on a whole text, where cutting, cleaning and search have to agree
 * on the line numbers. The tests share no state, and each row stands by itself, so rows can be
 * added or moved freely.
 */
#include "dependencies/references.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace korvalis::dependencies {
namespace {

TEST(CleanLines, SplitsAtEveryLineBoundary) {
  struct Case {
    std::string text;
    std::vector<CleanLine> lines;
  };
  // A CR LF pair is one break, so "а\r\nб\rв\nг" has four lines. A break at the end opens no
  // further line, while breaks in a row leave empty numbered lines between them. Literals such as
  // "\x1c" "4" are split because a hex escape takes in every hex digit that follows it.
  const Case cases[] = {
      {"", {}},
      {"а\n", {{1, "а"}}},
      {"а\r\nб\rв\nг", {{1, "а"}, {2, "б"}, {3, "в"}, {4, "г"}}},
      {"а\n\n\r\nб", {{1, "а"}, {2, ""}, {3, ""}, {4, "б"}}},
      {"1\v2\f3\x1c" "4\x1d" "5\x1e" "6\u0085" "7\u2028" "8\u2029" "9",
       {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}, {7, "7"}, {8, "8"}, {9, "9"}}},
      // U+001F and other separators are no line breaks.
      {"а\x1f б\u00a0в\u2027г", {{1, "а\x1f б\u00a0в\u2027г"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_lines(c.text), c.lines) << c.text;
}

TEST(CleanLines, DropsStringsAndComments) {
  struct Case {
    std::string line;
    std::string cleaned;
  };
  // A string goes with its quotes but the spaces around it stay, hence two spaces in "А =  + Б;".
  // A doubled quote does not end the string, and // inside a string starts no comment. The last
  // row opens with | yet is read as code up to its quote, because nothing is carried over from the
  // line before.
  const Case cases[] = {
      {"А = \"текст\" + Б;", "А =  + Б;"},
      {"А = \"\";", "А = ;"},
      {"Т = \"с \"\"Справочники.А\"\" внутри\" + В", "Т =  + В"},
      {"В = \"\"\"Справочники.Д\"\"\";", "В = ;"},
      {"Х = 1; // Справочники.А", "Х = 1; "},
      {"// \"Справочники.А", ""},
      {"С = \"http://адрес\"; Д", "С = ; Д"},
      {"А = Б / 2; /", "А = Б / 2; /"},
      {"З = \"открыта Справочники.А", "З = "},
      {"|ГДЕ Т.Ссылка = &Ссылка\"", "|ГДЕ Т.Ссылка = &Ссылка"},
  };
  for (const auto& c : cases) {
    const auto lines = clean_lines(c.line);
    // Even a line that is all comment yields one entry with empty text. The assertion stops the
    // test before lines[0] would read from an empty vector.
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_EQ(lines[0].text, c.cleaned) << c.line;
  }
  // Each line starts outside a string, whatever the line before ended in.
  EXPECT_EQ(clean_lines("А = \"начало\r\nпродолжение\" + Б\r\nВ"),
            (std::vector<CleanLine>{{1, "А = "}, {2, "продолжение"}, {3, "В"}}));
}

TEST(FindReferences, MatchesCollectionWordDotName) {
  using Refs = std::vector<Reference>;
  struct Case {
    std::string line;
    Refs refs;
  };
  // The kind comes back in the table's spelling, the name as the source wrote it. A letter, digit
  // or underscore before the word prevents a match, a dot does not. Matches do not overlap: in
  // "Справочники.Справочники.Б" the second word is used up as the name, so Б is not reported.
  const Case cases[] = {
      {"Справочники.Контрагенты.НайтиПоКоду(Код)", {{"Справочники", "Контрагенты"}}},
      {"справочники . Контрагенты", {{"Справочники", "Контрагенты"}}},
      {"СПРАВОЧНИКИ\t.\u00a0контрагенты", {{"Справочники", "контрагенты"}}},
      {"Метаданные.Справочники.Контрагенты", {{"Справочники", "Контрагенты"}}},
      {"(Документы.Заказ_1)", {{"Документы", "Заказ_1"}}},
      {"Документы.А = Документы.Б;", {{"Документы", "А"}, {"Документы", "Б"}}},
      {"Справочники.Справочники.Б", {{"Справочники", "Справочники"}}},
      {"ПланыВидовРасчета.Начисления+ПланыВидовХарактеристик.Свойства",
       {{"ПланыВидовРасчета", "Начисления"}, {"ПланыВидовХарактеристик", "Свойства"}}},
      {"Отчеты.Продажи", {{"Отчеты", "Продажи"}}},
      {"Отчёты.Продажи", {}},
      {"ДокументСсылка.Реализация", {}},
      {"ВсеДокументы.Реализация", {}},
      {"_Документы.А 1Документы.Б", {}},
      {"РегистрыСведенийЦены.А", {}},
      {"Документы. , Документы . ;", {}},
      {"Документы..А", {}},
      // The export folders are the collection words of English code; the
      // kind is stored as the Russian word.
      {"Catalogs.Users.FindByCode(Code)", {{"Справочники", "Users"}}},
      {"catalogs . users", {{"Справочники", "users"}}},
      {"Metadata.InformationRegisters.Prices", {{"РегистрыСведений", "Prices"}}},
      {"Enums.A = Справочники.Б", {{"Перечисления", "A"}, {"Справочники", "Б"}}},
      {"ChartsOfCalculationTypes.Accruals", {{"ПланыВидовРасчета", "Accruals"}}},
      {"Catalog.Users", {}},
      {"CatalogRef.Users", {}},
      {"MyCatalogs.Users", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_references(c.line), c.refs) << c.line;

  // Every collection word in its own spelling and in capitals.
  for (const Kind& k : KINDS) {
    for (const std::string& word : {std::string(k.word), text::to_upper(k.word)}) {
      EXPECT_EQ(find_references(" " + word + ".Имя"), (Refs{{k.word, "Имя"}})) << word;
    }
    // An English folder word must also match in lower case, and the expected kind is still k.word,
    // never the folder.
    for (const std::string& word : {std::string(k.folder), text::to_upper(k.folder), text::to_lower(k.folder)})
      EXPECT_EQ(find_references(" " + word + ".Name"), (Refs{{k.word, "Name"}})) << word;
  }
}

TEST(ModuleReferences, SkipsStringsAndCommentsAndKeepsLines) {
  const std::string text =
      "А = Справочники.А; // Справочники.Б\r\n"
      "Б = \"Справочники.В\" + Справочники.Г;\r\n"
      "В = \"\"\"Справочники.Д\"\"\";\r\n"
      "Г = \"открыта Справочники.Е\r\n"
      "Справочники.Ж(Перечисления.Виды.Первый, Перечисления.Виды.Второй)\r\n"
      "\u2028Задачи.З\n"
      "Tasks.T";
  EXPECT_EQ(module_references(text), (std::vector<ModuleReference>{
                                         {1, "Справочники", "А"},
                                         {2, "Справочники", "Г"},
                                         {5, "Справочники", "Ж"},
                                         {5, "Перечисления", "Виды"},
                                         {5, "Перечисления", "Виды"},
                                         {7, "Задачи", "З"},
                                         {8, "Задачи", "T"},
                                     }));
}

TEST(DecodeModule, Utf8ThenCodePage1251) {
  std::string utf16 = "\xFF\xFE";
  // Each unit is written low byte first to match the FF FE mark, whatever the byte order of the
  // machine running the test.
  for (char16_t c : std::u16string(u"Задачи.З")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  // In the third row D1 would need a continuation byte and EF is none, so the bytes are not UTF-8
  // and are read as code page 1251. C0 98 fails both ways, since 98 has no character in that code
  // page, and gives nullopt. Empty input is an empty text, not a failure.
  const Case cases[] = {
      {"\xEF\xBB\xBFСправочники.А", "Справочники.А"},
      {"Справочники.А", "Справочники.А"},
      {"\xD1\xEF\xF0\xE0\xE2\xEE\xF7\xED\xE8\xEA\xE8.\xC0", "Справочники.А"},
      // A mark followed by code page 1251: the mark is no part of the text.
      {"\xEF\xBB\xBF\xC0", "А"},
      {utf16, "Задачи.З"},
      {"\xC0\x98", std::nullopt},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_module(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace korvalis::dependencies
