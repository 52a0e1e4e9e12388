#include "explore/databases.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <thread>

#include "base/errors.h"
#include "base/files.h"
#include "base/swap_mark.h"
#include "indexer/code_index.h"
#include "studio/queries.h"
#include "tests/studio/fixture.h"
#include "tests/support/fixture.h"

namespace korvalis::explore {
namespace {

using testing::StudioFixture;
using testing::write;

// An index of one common module `name` with one procedure "Обновить{name}"
// and an empty module "Ещё{name}", built at `to`.
void build_index(const fs::path& dir, const std::string& name, const fs::path& to) {
  const fs::path src = dir / ("src" + name);
  write(src, "Configuration.xml", "<x/>");
  write(src, "CommonModules/" + name + "/Ext/Module.bsl", "Процедура Обновить" + name + "()\nКонецПроцедуры\n");
  write(src, "CommonModules/Ещё" + name + "/Ext/Module.bsl", "// пусто\n");
  std::ostringstream out, err;
  indexer::index(src, to, out, err);
}

std::vector<std::string> found_paths(const Databases& db, std::string_view q) {
  std::vector<std::string> paths;
  for (const auto& hit : studio::search_modules(db, q)) paths.push_back(hit["path"]);
  return paths;
}

// The counts of /api/status kept by a generation are the counts, and
// follow the file: a rebuild swapped in by renaming and a write in place
// are both seen by the next request.
TEST(Generations, KeptCountsFollowTheFile) {
  StudioFixture f;
  DatabaseFiles files(f.db);
  EXPECT_EQ(studio::stats(files.request()), studio::stats(f.db));
  EXPECT_EQ(studio::stats(files.request()), studio::stats(f.db));

  const fs::path fresh = f.data / "fresh.sqlite3";
  build_index(f.dir.path(), "Один", fresh);
  const auto before = studio::stats(files.request());
  files.close_idle();  // as an idle studio does: Windows replaces no file held open
  fs::rename(fresh, f.db.index);
  const auto swapped = studio::stats(files.request());
  EXPECT_NE(swapped, before);
  EXPECT_EQ(swapped["modules"], 2);
  EXPECT_EQ(swapped, studio::stats(f.db));

  {
    auto rw = sqlite::Db::open(f.db.index);
    rw.exec("PRAGMA journal_mode=WAL");
    rw.exec("INSERT INTO metadata(path, category, object_name, size_bytes) VALUES ('X.xml', 'X', 'X', 1)");
    EXPECT_EQ(studio::stats(files.request())["metadata"], swapped["metadata"].get<int64_t>() + 1);
  }
  EXPECT_EQ(studio::stats(files.request()), studio::stats(f.db));

  files.close_idle();
  fs::remove(f.db.index);
  EXPECT_THROW(studio::stats(files.request()), UserError);
}

// A request holds the generations it took for its whole length: while a
// rebuild swaps a new index in (Linux: renamed over the open file), it
// keeps answering from the old one, counts and search names included; a
// request that starts afterwards reads the new one.
TEST(Generations, ARequestReadsTheGenerationItTookWhileTheFileIsSwapped) {
  files::TempDir dir;
  const Databases paths = databases_in(dir.path());
  build_index(dir.path(), "Первый", paths.index);
  testing::write_dependencies(paths.dependencies, {});
  DatabaseFiles files(paths, false);

  const Databases old_request = files.request();
  EXPECT_EQ(found_paths(old_request, "обновитьпервый"),
            std::vector<std::string>{testing::module_path("CommonModules/Первый/Ext/Module.bsl")});
  const auto old_names = generation(old_request, DbFile::index)->search_names();
  ASSERT_TRUE(old_names);
  // Another request while the file stays: the same generation.
  EXPECT_EQ(generation(files.request(), DbFile::index), generation(old_request, DbFile::index));

#ifndef _WIN32  // where a file held open cannot be replaced (see the next test)
  build_index(dir.path(), "Второй", dir.path() / "next.sqlite3");
  fs::rename(dir.path() / "next.sqlite3", paths.index);

  const Databases new_request = files.request();
  const auto new_generation = generation(new_request, DbFile::index);
  EXPECT_NE(new_generation, generation(old_request, DbFile::index));
  EXPECT_EQ(found_paths(new_request, "обновить"),
            std::vector<std::string>{testing::module_path("CommonModules/Второй/Ext/Module.bsl")});
  const auto new_names = new_generation->search_names();
  ASSERT_TRUE(new_names);
  EXPECT_NE(new_names, old_names);

  // The old request, still under way, answers from its own generation.
  EXPECT_EQ(generation(old_request, DbFile::index)->search_names(), old_names);
  EXPECT_EQ(found_paths(old_request, "обновить"),
            std::vector<std::string>{testing::module_path("CommonModules/Первый/Ext/Module.bsl")});
  EXPECT_TRUE(found_paths(old_request, "второй").empty());
  EXPECT_EQ(studio::stats(old_request)["modules"], 2);

  // A file built before the folded names: the search reads the tables.
  {
    auto rw = sqlite::Db::open(paths.index);
    rw.exec("DROP TABLE module_names; DROP TABLE symbol_names");
  }
  const Databases after_write = files.request();
  EXPECT_FALSE(generation(after_write, DbFile::index)->search_names());
  EXPECT_EQ(found_paths(after_write, "обновить"),
            std::vector<std::string>{testing::module_path("CommonModules/Второй/Ext/Module.bsl")});
#endif
  // A name holding the NUL that joins the names in memory is not matched
  // across two of them.
  EXPECT_TRUE(found_paths(old_request, std::string("первый\0", 13)).empty());
  EXPECT_TRUE(found_paths(old_request, std::string("ый\0ещё", 11)).empty());

  // Without a server every call opens a generation of its own.
  EXPECT_NE(generation(paths, DbFile::index), generation(paths, DbFile::index));
  EXPECT_FALSE(generation(paths, DbFile::index)->search_names());
}

#ifndef _WIN32  // where an open file can be renamed and removed
// A server's generations of the index come with the search names in
// memory: at start and after a swap, read before any request is handed the
// generation. Each is shown by taking the file away before asking.
TEST(Generations, TheIndexIsReadyBeforeItIsHandedOut) {
  files::TempDir dir;
  const Databases paths = databases_in(dir.path());
  build_index(dir.path(), "Первый", paths.index);
  testing::write_dependencies(paths.dependencies, {});
  DatabaseFiles files(paths, false);

  files.ready();
  const auto first = files[DbFile::index].current();
  fs::rename(paths.index, dir.path() / "away.sqlite3");
  EXPECT_TRUE(first->search_names());
  fs::rename(dir.path() / "away.sqlite3", paths.index);
  EXPECT_EQ(files[DbFile::index].current(), first);

  build_index(dir.path(), "Второй", dir.path() / "next.sqlite3");
  fs::rename(dir.path() / "next.sqlite3", paths.index);
  files.ready();
  const auto second = generation(files.request(), DbFile::index);
  EXPECT_NE(second, first);
  fs::remove(paths.index);
  ASSERT_TRUE(second->search_names());
  EXPECT_NE(second->search_names(), first->search_names());
}
#endif

std::string value_in(Generation& g) {
  auto db = g.connect();
  auto q = db->prepare("SELECT v FROM t");
  return q.step() ? q.text(0) : std::string();
}

void make_db(const fs::path& path, const std::string& value) {
  sqlite::Db db = sqlite::Db::open(path);
  db.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('" + value + "')");
}

#ifndef _WIN32  // where a file is replaced under its readers
// A connection a generation opens after the swap, none of its own being
// idle, would read the file swapped in: it is closed, and the request waits
// for one of the generation's own to come back, so it reads one build to
// the end. Its idle connections serve it at once.
TEST(Generations, ARequestAcrossASwapReadsItsOwnBuild) {
  files::TempDir dir;
  const fs::path file = dir.path() / "index.sqlite3";
  make_db(file, "первый");
  DatabaseFile owner(file, false);
  const auto old = owner.current();
  {
    auto first = old->connect();
    EXPECT_EQ(value_in(*old), "первый");  // a second connection, while the file stays
  }
  auto held = old->connect();
  make_db(dir.path() / "next.sqlite3", "второй");
  fs::rename(dir.path() / "next.sqlite3", file);
  EXPECT_EQ(value_in(*old), "первый");  // the idle one kept
  std::optional<sqlite::ReadPool::Lease> second(old->connect());
  std::thread ends([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    second.reset();  // another request of the old build ends
  });
  EXPECT_EQ(value_in(*old), "первый");  // waited for it, not the new file
  ends.join();
  EXPECT_EQ(value_in(*owner.current()), "второй");
}

// A request takes the generations of the three files together: not while
// the rebuild swaps them one after another (its mark beside them), so it
// never reads the new index beside the old reference map.
TEST(Generations, ARequestTakesTheThreeFilesOfOneRebuild) {
  files::TempDir dir;
  const Databases paths = databases_in(dir.path());
  make_db(paths.index, "индекс 1");
  make_db(paths.dependencies, "зависимости 1");
  DatabaseFiles files(paths, false);
  EXPECT_EQ(value_in(*generation(files.request(), DbFile::index)), "индекс 1");
  make_db(dir.path() / "index.new", "индекс 2");
  make_db(dir.path() / "dependencies.new", "зависимости 2");
  std::optional<files::SwapMark> swapping(std::in_place, dir.path() / files::SWAP_SET, std::chrono::seconds(5));
  fs::rename(dir.path() / "index.new", paths.index);  // the first rename done, the second to come
  std::thread rebuild([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::rename(dir.path() / "dependencies.new", paths.dependencies);
    swapping.reset();
  });
  const Databases request = files.request();
  const std::string index = value_in(*generation(request, DbFile::index));
  const std::string dependencies = value_in(*generation(request, DbFile::dependencies));
  rebuild.join();
  EXPECT_EQ(index, "индекс 2");
  EXPECT_EQ(dependencies, "зависимости 2");
}
#endif

// Where an open file cannot be replaced: once the rebuild has marked its
// swap, the owner hands the old generation out no more, so it goes with
// its last reader; a reader that comes meanwhile waits, and gets the new
// file once it has been swapped in and the mark is gone.
TEST(Generations, AYieldingOwnerLetsGoOfAFileWhoseSwapIsPending) {
  files::TempDir dir;
  const fs::path live = dir.path() / "index.sqlite3", fresh = dir.path() / "index.building.sqlite3";
  make_db(live, "старый");
  make_db(fresh, "новый");
  DatabaseFile file(live, true);
  std::shared_ptr<Generation> old_generation = file.current();
  EXPECT_EQ(value_in(*old_generation), "старый");
  EXPECT_EQ(file.current(), old_generation);

  std::optional<files::SwapMark> mark(std::in_place, live, std::chrono::seconds(30));
  std::shared_ptr<Generation> waited;
  std::thread reader([&] { waited = file.current(); });
  // The owner lets go: this test holds the old generation alone.
  while (old_generation.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(value_in(*old_generation), "старый");  // a request under way reads on
  std::weak_ptr<Generation> gone = old_generation;
  old_generation.reset();
  EXPECT_TRUE(gone.expired());  // and its connections closed with it
  fs::rename(fresh, live);
  mark.reset();
  reader.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(value_in(*waited), "новый");
  EXPECT_EQ(file.current(), waited);

  // An idle owner lets go as well, when its server looks.
  mark.emplace(live, std::chrono::seconds(30));
  std::weak_ptr<Generation> idle = waited;
  waited.reset();
  file.look_for_swap();
  EXPECT_TRUE(idle.expired());
  mark.reset();

  // A mark left by a run that ended without removing it counts for nothing
  // once its time has passed: the file is handed out at once.
  files::write_file(files::swap_mark_of(live), "1000");
  const auto kept = file.current();
  EXPECT_EQ(value_in(*kept), "новый");
  EXPECT_EQ(file.current(), kept);
}

// Only a mark holding a time within SWAP_MARK_MOST from now counts.
TEST(Generations, WhichSwapMarksCount) {
  files::TempDir dir;
  const fs::path live = dir.path() / "index.sqlite3";
  EXPECT_FALSE(files::swap_pending(live));
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const struct {
    std::string text;
    bool counts;
  } cases[] = {
      {std::to_string(now + 20000), true},
      {std::to_string(now - 1000), false},  // its time has passed
      {std::to_string(now + 3600000), false},  // beyond the longest a swap may take
      {"", false},
      {"скоро", false},
      {std::to_string(now + 20000) + "x", false},
  };
  for (const auto& c : cases) {
    files::write_file(files::swap_mark_of(live), c.text);
    EXPECT_EQ(files::swap_pending(live).has_value(), c.counts) << c.text;
  }
  {
    const files::SwapMark mark(live, std::chrono::seconds(20));
    EXPECT_TRUE(files::swap_pending(live));
  }
  EXPECT_FALSE(fs::exists(files::swap_mark_of(live)));
}

}  // namespace
}  // namespace korvalis::explore
