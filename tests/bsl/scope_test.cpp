// The names a module declares beyond its parameters, and its conditional blocks.

#include "bsl/scope.h"

#include <gtest/gtest.h>

namespace korvalis::bsl {
namespace {

TEST(Scope, DeclaredVariables) {
  const std::string text =
      "Перем Кэш Экспорт, Счетчик;\n"
      "Процедура П()\n"
      "  Перем Пользователи; // Перем Нет\n"
      "  Т = \"Перем Строка;\";\n"
      "КонецПроцедуры\n"
      "Var Cache;\n";
  const Module m = read(text);
  // Names are folded and paired with the index of their method, or -1 for the module body. Cache
  // is declared after the procedure has ended, so it gets -1 again. Экспорт is not taken for a
  // name.
  EXPECT_EQ(declared_variables(m),
            (std::vector<Variable>{{"кэш", -1}, {"счетчик", -1}, {"пользователи", 0}, {"cache", -1}}));
}

TEST(Scope, LoopVariables) {
  const Module m = read(
      "Процедура П()\n"
      "  Для Каждого Строка Из Т Цикл КонецЦикла;\n"
      "  Для Индекс = 1 По 10 Цикл КонецЦикла;\n"
      "  For Each Item In List Do EndDo;\n"
      "  For I = 1 To 2 Do EndDo;\n"
      "КонецПроцедуры\n"
      "Для Каждого Вне Из Т Цикл КонецЦикла;\n");
  // Both loop forms give their variable in either language, and the collection after Из or In is
  // not listed.
  EXPECT_EQ(loop_variables(m), (std::vector<Variable>{
                                   {"строка", 0}, {"индекс", 0}, {"item", 0}, {"i", 0}, {"вне", -1}}));
}

TEST(Scope, ConditionalBlocks) {
  const Tokens t(
      "А();\n"                              // 0-3: А ( ) ;
      "#Если Сервер Тогда\n"                // 4
      "  Б();\n"                            // 5-8
      "  #Если Клиент Тогда\n  В();\n  #КонецЕсли\n"  // 9, 10-13, 14
      "#Иначе\n  Г();\n"                    // 15, 16-19
      "#КонецЕсли\n"                        // 20
      "Д();\n"                              // 21-24
      "#КонецЕсли\n"                        // 25: closes nothing
      "#If Client Then\nЕ();\n");           // 26, never closed
  const auto blocks = conditional_blocks(t);
  // Pairs are half-open token ranges. The directive at 14 closes only the nested block, so the
  // outer one runs from 4 to 20 and is stored as {4, 21}. A nested block gets no pair of its own,
  // and one left open reaches the end of the tokens.
  EXPECT_EQ(blocks, (std::vector<std::pair<size_t, size_t>>{{4, 21}, {26, t.size()}}));
  EXPECT_FALSE(in_blocks(blocks, 0));
  EXPECT_TRUE(in_blocks(blocks, 5));
  // The #Иначе branch is as conditional as the first, so it stays within the same range.
  EXPECT_TRUE(in_blocks(blocks, 16));
  // Token 21 is the exclusive end, the first one that is unconditional again.
  EXPECT_FALSE(in_blocks(blocks, 21));
  EXPECT_TRUE(in_blocks(blocks, 27));
}

}  // namespace
}  // namespace korvalis::bsl
