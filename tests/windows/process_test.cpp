// Child processes on Windows: what the child receives (arguments, command
// line, environment, folder, all with Cyrillic), what comes back, and the
// time limit ending the child with everything it started. The child is
// tests/windows/child.cpp.

#include "base/process.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"

namespace korvalis::process {
namespace {

const std::string CHILD = KORVALIS_TEST_CHILD;

std::string lines(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += i + "\n";
  return out;
}

TEST(WindowsProcess, ArgumentsReachTheChildExactly) {
  // Each case is one argument that the quoting must carry through whole.
  const std::vector<std::string> cases = {
      "plain",  "with blank",     "",         "say \"hi\"",         R"(C:\dir\)",      R"(C:\dir with blank\)",
      R"(a\\"b)", "Справочники",  "Папка с пробелом\\Модуль.bsl", "\ttab", R"(\\server\share)", "/Out\"D:\\x\""};
  std::vector<std::string> argv{CHILD, "args"};
  argv.insert(argv.end(), cases.begin(), cases.end());
  files::TempDir dir("проверка");
  Options o;
  o.cwd = dir.path();
  o.env["KORVALIS_TEST_VALUE"] = "значение";
  const Result r = run(argv, o);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, lines(cases) + files::path_text(dir.path()) + "\n" + "значение\n");
  EXPECT_EQ(r.err, "ошибка");
  EXPECT_FALSE(r.timed_out);
}

TEST(WindowsProcess, AGivenCommandLineIsPassedAsWritten) {
  // The platform's Designer reads its own quoting, which no C runtime would
  // produce: /F"D:\base" with the quote inside the argument.
  Options o;
  const std::string line = "\"" + CHILD + "\" command-line /F\"D:\\Базы\\Торговля\" /DumpConfigToFiles D:\\src.new";
  o.command_line = line;
  const Result r = run({CHILD, "ignored"}, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, line);
}

TEST(WindowsProcess, AChildWithoutConsoleHasNoneAndItsOutputStillComesBack) {
  struct Case {
    bool without_console;
    const char* said;
  };
  for (const Case c : {Case{false, "консоль есть"}, Case{true, "консоли нет"}}) {
    Options o;
    o.without_console = c.without_console;
    const Result r = run({CHILD, "console"}, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.said) << "without_console " << c.without_console;
  }
}

TEST(WindowsProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  const Result r = run({CHILD, "flood", "300000"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST(WindowsProcess, TimeLimitEndsTheChildAndWhatItStarted) {
  Options o;
  o.timeout = std::chrono::milliseconds(1500);
  // The grandchild holds the output pipe open: unless the whole job ends,
  // reading the output would wait for its 30 seconds.
  const Result r = run({CHILD, "spawn-and-sleep"}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "начал\n");
}

TEST(WindowsProcess, ProgramsAreFoundWithTheirExtensionAndMissingOnesAreRefused) {
  const auto cmd = find_executable("cmd");
  ASSERT_TRUE(cmd.has_value());
  EXPECT_EQ(cmd->filename().string().size(), 7u);  // cmd.exe, whatever its case
  EXPECT_FALSE(find_executable("korvalis-no-such-program").has_value());
  EXPECT_THROW(run({"korvalis-no-such-program"}), UserError);
  EXPECT_THROW(run({"C:\\нет\\такой\\программы.exe"}), UserError);
}

TEST(WindowsEnvironment, CyrillicValuesRoundTripAndReachChildren) {
  platform::set_env("KORVALIS_TEST_VALUE", "D:\\Базы\\Торговля");
  EXPECT_EQ(platform::get_env("KORVALIS_TEST_VALUE"), "D:\\Базы\\Торговля");
  const Result r = run({CHILD, "args"});
  EXPECT_NE(r.out.find("D:\\Базы\\Торговля\n"), std::string::npos) << r.out;
  platform::set_env("KORVALIS_TEST_VALUE", "");
  EXPECT_EQ(platform::get_env("KORVALIS_TEST_VALUE"), "");
  EXPECT_FALSE(platform::get_env("KORVALIS_TEST_SURELY_UNSET").has_value());
}

}  // namespace
}  // namespace korvalis::process
