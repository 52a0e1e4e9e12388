/*
 * Tables of input and expected result for the functions that turn a source file into index data:
 * decoding its bytes, counting lines, finding declarations, and taking category and object from
 * its path. Each function is called alone on values in memory, with no file or database.
 */
#include "indexer/source.h"

#include <gtest/gtest.h>

namespace korvalis::indexer {
namespace {

using Decls = std::vector<Declaration>;

TEST(Declarations, Rule) {
  struct Case {
    const char* what;
    std::string text;
    Decls found;
  };
  const Case cases[] = {
      {"plain", "Процедура А()\nКонецПроцедуры", {{"Процедура", "А", 1}}},
      {"after blank lines", "\n\n  \nФункция Сумма(А, Б) Экспорт", {{"Функция", "Сумма", 4}}},
      {"lower case, indented, blank before (",
       "\t  процедура   ПриЗаписи  (Отказ)", {{"процедура", "ПриЗаписи", 1}}},
      {"English, any case", "PROCEDURE OnOpen()\nfunction Get_1()", {{"PROCEDURE", "OnOpen", 1}, {"function", "Get_1", 2}}},
      {"keyword and name on two lines", "\nПроцедура\n   Длинная\n(\n)", {{"Процедура", "Длинная", 2}}},
      {"comment mark before", "// Процедура Старая()", {}},
      {"another word before", "КонецПроцедуры Процедура Б()", {}},
      {"string continuation", "|Процедура В()", {}},
      {"no parenthesis", "Процедура Имя Экспорт\n", {}},
      {"no blank after keyword", "Процедура(А)", {}},
      {"keyword glued to a word", "ПроцедураА()", {}},
      {"name then junk", "Функция Ф.Г()", {}},
      {"Cyrillic beyond letters, digits", "Функция Ёж2ъ()", {{"Функция", "Ёж2ъ", 1}}},
      {"failed keyword line, next line declares",
       "Процедура\nПроцедура Б()", {{"Процедура", "Б", 2}}},
      {"empty text", "", {}},
      {"two on consecutive lines", "Функция А()\nФункция Б()\n", {{"Функция", "А", 1}, {"Функция", "Б", 2}}},
      {"directive line before", "&НаСервере\nПроцедура П() Экспорт", {{"Процедура", "П", 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_declarations(c.text), c.found) << c.what;
}

TEST(Source, DecodeByFirstBytes) {
  struct Case {
    const char* what;
    std::string bytes, text;
  };
  // The UTF-16 cases give their length, 8 and 6 bytes, because a string made from the bare literal
  // would end at the first zero byte. CRLF and a lone CR both become "\n".
  const Case cases[] = {
      {"UTF-8", "Процедура\r\nА\rБ\n", "Процедура\nА\nБ\n"},
      {"UTF-8 with BOM", "\xEF\xBB\xBFА", "А"},
      {"UTF-16 LE", std::string("\xFF\xFE\x10\x04\r\x00\n\x00", 8), "А\n"},
      {"UTF-16 BE", std::string("\xFE\xFF\x04\x10\x00\r", 6), "А\n"},
      {"bad UTF-8", "А\xFF", "А\uFFFD"},
      {"cp1251 is not guessed", "\xC0", "\uFFFD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_source(c.bytes), c.text) << c.what;
}

TEST(Source, LineCount) {
  // A line end closes a line and does not open another: "a" and "a\n" are both 1, "a\nb" is 2.
  const std::pair<std::string, int64_t> cases[] = {
      {"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"\n", 1}, {"\n\n", 2}};
  for (const auto& [t, n] : cases) EXPECT_EQ(count_lines(t), n) << t;
}

TEST(Source, PartsInfo) {
  namespace fs = std::filesystem;
  // The category is the first part of the path, the object the second without its last extension,
  // so "b.tar.xml" gives "b.tar". With one part, both come from it.
  const std::pair<fs::path, PartsInfo> cases[] = {
      {fs::path("Catalogs") / "Контрагенты" / "Ext" / "ObjectModule.bsl", {"Catalogs", "Контрагенты"}},
      {fs::path("Catalogs") / "Контрагенты.xml", {"Catalogs", "Контрагенты"}},
      {fs::path("Ext") / "ManagedApplicationModule.bsl", {"Ext", "ManagedApplicationModule"}},
      {"Configuration.xml", {"Configuration.xml", "Configuration"}},
      {fs::path("A") / "b.tar.xml", {"A", "b.tar"}},
      {"", {"", ""}},
  };
  for (const auto& [p, info] : cases) EXPECT_EQ(parts_info(p), info) << p;
}

}  // namespace
}  // namespace korvalis::indexer
