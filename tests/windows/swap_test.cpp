// Replacing a database that another Windows process holds open, as a studio
// request does with its read-only connection: the replacement is refused as
// "in use" while the reader lives, the swap tries again and gets through
// once the reader is gone, or gives up with its message. And the rebuild
// lock, held by another process. The other process is tests/windows/child.cpp.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/sqlite.h"
#include "cli/rebuild.h"

namespace korvalis {
namespace {

namespace fs = std::filesystem;
const std::string CHILD = KORVALIS_TEST_CHILD;

void make_db(const fs::path& path, const std::string& value) {
  sqlite::Db db = sqlite::Db::open(path);
  db.exec("CREATE TABLE t(v TEXT)");
  auto q = db.prepare("INSERT INTO t VALUES (?)");
  q.bind(1, value);
  q.step();
}

std::string value_in(const fs::path& path) {
  sqlite::Db db = sqlite::open_read_only(path);
  auto q = db.prepare("SELECT v FROM t");
  q.step();
  return q.text(0);
}

// Another process that holds `file` (as `request` of child.cpp) for
// `seconds`; constructed once it holds it, joined when it goes away.
struct Holder {
  std::atomic<bool> done{false};
  std::thread thread;
  Holder(const std::string& request, const fs::path& file, const fs::path& ready, int seconds) {
    thread = std::thread([=, this] {
      process::run({CHILD, request, files::path_text(file), files::path_text(ready), std::to_string(seconds)});
      done = true;
    });
    while (!fs::exists(ready) && !done) Sleep(20);
  }
  ~Holder() { thread.join(); }
};

// A live database and its successor, in a folder with a Cyrillic name.
struct Pair {
  files::TempDir dir{"замена"};
  fs::path live = dir.path() / "index.sqlite3";
  fs::path fresh = dir.path() / "index.building.sqlite3";
  fs::path ready = dir.path() / "ready";
  Pair() {
    make_db(live, "старый");
    make_db(fresh, "новый");
  }
};

TEST(WindowsSwap, AReaderRefusesTheReplacementAsInUse) {
  const Pair p;
  const fs::path &live = p.live, &fresh = p.fresh;
  {
    Holder reader("hold-db", live, p.ready, 3);
    const std::error_code ec = platform::replace_file(fresh, live);
    EXPECT_TRUE(ec == std::errc::device_or_resource_busy || ec == std::errc::permission_denied) << ec.message();
  }
  EXPECT_FALSE(platform::replace_file(fresh, live));
  EXPECT_EQ(value_in(live), "новый");
}

TEST(WindowsSwap, RetriesUntilTheReaderIsGone) {
  const Pair p;
  const fs::path &live = p.live, &fresh = p.fresh;
  Holder reader("hold-db", live, p.ready, 4);
  int attempts = 0;
  cli::SwapPolicy policy;  // 300 attempts 50 ms apart: the reader's 4 s fit
  policy.rename = [&](const fs::path& from, const fs::path& to) {
    ++attempts;
    return platform::replace_file(from, to);
  };
  cli::swap(fresh, live, policy);
  EXPECT_GT(attempts, 1);
  EXPECT_EQ(value_in(live), "новый");
  EXPECT_FALSE(fs::exists(fresh));
}

TEST(WindowsSwap, GivesUpWhileTheReaderStays) {
  const Pair p;
  const fs::path &live = p.live, &fresh = p.fresh;
  Holder reader("hold-db", live, p.ready, 8);
  cli::SwapPolicy policy;
  policy.attempts = 3;
  policy.wait = std::chrono::milliseconds(200);
  try {
    cli::swap(fresh, live, policy);
    FAIL() << "the swap went through an open file";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Не удалось заменить " + files::path_text(live) + ": файл занят. Остановите студию и повторите.");
  }
  EXPECT_EQ(value_in(fresh), "новый");
}

TEST(WindowsFileLock, HeldByAnotherProcessUntilItEnds) {
  files::TempDir dir("блокировка");
  const fs::path lock = dir.path() / "index.lock";
  {
    Holder other("lock", lock, dir.path() / "ready", 2);
    EXPECT_FALSE(platform::try_lock_file(lock).has_value());
  }
  EXPECT_TRUE(platform::try_lock_file(lock).has_value());
}

}  // namespace
}  // namespace korvalis
