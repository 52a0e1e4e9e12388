/*
 * Starts real child processes through run() and checks what Result brings back: exit code, both
 * output streams and the time limit flag. The children are sh scripts, so the tests need a shell
 * on the search path. A program that cannot be started must end in UserError, not in a Result.
 */
#include "base/process.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/errors.h"
#include "base/files.h"

namespace korvalis::process {
namespace {

TEST(Process, CapturesBothStreamsExitCodeEnvironmentAndFolder) {
  files::TempDir dir;
  Options o;
  o.cwd = dir.path();
  o.env["KORVALIS_TEST_VALUE"] = "значение";
  const Result r = run({"sh", "-c", "echo \"$KORVALIS_TEST_VALUE\"; pwd; echo ошибка >&2; exit 3"}, o);
  EXPECT_EQ(r.exit_code, 3);
  // The shell may print the folder with symbolic links resolved, so the expected path goes through
  // canonical().
  EXPECT_EQ(r.out, "значение\n" + std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(r.err, "ошибка\n");
  EXPECT_FALSE(r.timed_out);
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // 300000 bytes overfill a usual pipe buffer, so reading one stream to its end before the other
  // would hang.
  const Result r = run({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST(Process, TimeLimitStopsTheChildAndWhatItStarted) {
  Options o;
  o.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  // The grandchild holds the output pipe open: it must be stopped too.
  const Result r = run({"sh", "-c", "echo начал; sleep 30 & sleep 30"}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "начал\n");
  // Ten seconds leaves slack over the 300 ms limit yet stays below the 30 s sleeps.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Process, MissingProgram) {
  EXPECT_THROW(run({"korvalis-no-such-program"}), UserError);
  EXPECT_THROW(run({"/nonexistent/1cv8"}), UserError);
  EXPECT_EQ(find_executable("korvalis-no-such-program"), std::nullopt);
  EXPECT_TRUE(find_executable("sh").has_value());

  files::TempDir dir;
  files::write_file(dir.path() / "plain.txt", "");
  try {
    run({(dir.path() / "plain.txt").string()});
    FAIL() << "a file without the right to run was started";
  } catch (const UserError& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with(": файл не является исполняемым")) << e.what();
  }
}

}  // namespace
}  // namespace korvalis::process
