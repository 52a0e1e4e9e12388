#include <gtest/gtest.h>

#include "base/process.h"

namespace korvalis::process {
namespace {

// Each row: one argument and how it stands on the command line. The C
// runtime reads 2n backslashes before a quote as n, 2n+1 as n and a quote,
// and backslashes elsewhere as they are.
TEST(QuotedCommandLine, EachArgumentReadsBackWhole) {
  const struct {
    const char* arg;
    const char* written;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"with blank", "\"with blank\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\dir with blank\)", R"("C:\dir with blank\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(\\server\share)", R"(\\server\share)"},
      {"Справочники.Контрагенты", "Справочники.Контрагенты"},
      {"/Out\"D:\\x\"", R"("/Out\"D:\x\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_command_line({c.arg}), c.written) << c.arg;
}

TEST(QuotedCommandLine, ArgumentsAreJoinedByOneBlank) {
  EXPECT_EQ(quoted_command_line({R"(C:\Program Files\k.exe)", "__indexer", "index", "--root", "D:\\Базы\\src"}),
            R"("C:\Program Files\k.exe" __indexer index --root D:\Базы\src)");
  EXPECT_EQ(quoted_command_line({}), "");
}

}  // namespace
}  // namespace korvalis::process
