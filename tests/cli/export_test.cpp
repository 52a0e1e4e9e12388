/*
 * Checks how the arguments of a configuration export are chosen from the settings and then quoted
 * for a Windows command line. Whole argument lists are compared first, then single quoted
 * arguments and one full command line. On Windows the quoted values are also given to the system's
 * own parser, which must return them unchanged.
 */
#include "cli/export.h"

#include <gtest/gtest.h>

#include "base/errors.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "base/windows.h"
#endif

namespace korvalis::cli {
namespace {

TEST(Export, ArgumentsInThePlatformsOrder) {
  struct Case {
    const char* what;
    OnecSettings onec;
    std::string password;
    std::vector<std::string> args;
  };
  const std::vector<std::string> tail = {"/DisableStartupDialogs", "/DisableStartupMessages",
                                         "/Out/inst/logs/dump.log", "/DumpConfigToFiles", "/inst/src.new"};
  // Appends the common tail, so the cases differ only in the connection and the credentials, which
  // must come first.
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"server wins over file", {"", "srv", "trade", "/bases/t", "Админ"}, "пароль",
       with({"/Ssrv\\trade", "/NАдмин", "/Pпароль"})},
      {"server without base: file", {"", "srv", "", "/bases/t", ""}, "", with({"/F/bases/t"})},
      {"no user, no password", {"", "", "", "/bases/t", ""}, "", with({"/F/bases/t"})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(export_arguments(c.onec, c.password, "/inst/logs/dump.log", "/inst/src.new"), c.args) << c.what;
  // A server without a base falls back to the file; with no file either there is no database to
  // open, and the call must throw.
  try {
    export_arguments({"", "srv", "", "", "u"}, "", "/l", "/t");
    ADD_FAILURE();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Не указана база 1С: заполните onec.server и onec.base или onec.file в settings.json");
  }
}

TEST(Export, WindowsCommandLine) {
  const std::pair<std::string, std::string> args[] = {
      {"/Ssrv\\trade", "/S\"srv\\trade\""},
      {"/FD:\\Базы\\Торговля", "/F\"D:\\Базы\\Торговля\""},
      {"/NИван Петров", "/N\"Иван Петров\""},
      {"/Pсекрет", "/P\"секрет\""},
      {"/OutD:\\inst\\logs\\dump.log", "/Out\"D:\\inst\\logs\\dump.log\""},
      {"/DisableStartupDialogs", "/DisableStartupDialogs"},
      {"D:\\inst\\src.new", "D:\\inst\\src.new"},
      {"D:\\my inst\\src.new", "\"D:\\my inst\\src.new\""},
      {"/P", "/P"},  // nothing after the prefix
      // The Windows rules: a trailing backslash would escape the closing
      // quote and swallow the rest of the line, a quote would end the value.
      {"/FD:\\Базы\\Торговля\\", "/F\"D:\\Базы\\Торговля\\\\\""},
      {"/F\\\\srv\\share\\", "/F\"\\\\srv\\share\\\\\""},
      {"/Pпа\"роль", "/P\"па\\\"роль\""},
      {"/Pa\\\"b\\\\", "/P\"a\\\\\\\"b\\\\\\\\\""},
      {"/Pa\\b", "/P\"a\\b\""},  // a backslash before no quote stays single
      {"D:\\my inst\\", "\"D:\\my inst\\\\\""},
      {"D:\\a\"b", "\"D:\\a\\\"b\""},
  };
  for (const auto& [in, out] : args) EXPECT_EQ(windows_argument(in), out) << in;
  EXPECT_EQ(windows_command_line("C:\\Program Files\\1cv8\\bin\\1cv8.exe", {"/Ssrv\\b", "/DumpConfigToFiles", "D:\\src.new"}),
            "\"C:\\Program Files\\1cv8\\bin\\1cv8.exe\" DESIGNER /S\"srv\\b\" /DumpConfigToFiles D:\\src.new");
}

#ifdef _WIN32
// The system's own reading of the command line gives every value back.
TEST(Export, QuotedValuesReadBackByTheSystem) {
  for (const std::string value : {"D:\\Базы\\Торговля\\", "па\"роль", "a\\\"b\\\\", "\\\\srv\\share\\", "a b\\",
                                  "\"", "\\", ""}) {
    // The value sits between two plain words, so a quoting mistake that splits it or swallows
    // "next" changes the count from 3.
    const std::wstring line = L"1cv8.exe " + windows::wide(windows_quoted(value)) + L" next";
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &n);
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(n, 3) << value;
    if (n == 3) {
      EXPECT_EQ(windows::utf8(argv[1]), value);
      EXPECT_EQ(windows::utf8(argv[2]), "next") << value;
    }
    // The array and its strings are one block from the system, released by this single call.
    LocalFree(argv);
  }
}
#endif

}  // namespace
}  // namespace korvalis::cli
