#include "studio/status_counts.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/errors.h"
#include "indexer/code_index.h"
#include "studio/queries.h"
#include "tests/studio/fixture.h"
#include "tests/support/fixture.h"

namespace korvalis::studio {
namespace {

using testing::StudioFixture;

// The kept counts are the counts, and follow the file: a rebuild swapped in
// by renaming and a write in place are both seen by the next call.
TEST(StatusCounts, KeptUntilTheFileChanges) {
  StudioFixture f;
  StatusCounts cache;
  EXPECT_EQ(cached_stats(f.db, cache), stats(f.db));
  EXPECT_EQ(cached_stats(f.db, cache), stats(f.db));

  // Another export, indexed beside and swapped in.
  const fs::path other_src = f.dir.path() / "other", fresh = f.data / "fresh.sqlite3";
  testing::write(other_src, "Configuration.xml", "<x/>");
  testing::write(other_src, "CommonModules/Один/Ext/Module.bsl", "Процедура А()\nКонецПроцедуры\n");
  std::ostringstream out, err;
  indexer::index(other_src, fresh, out, err);
  const auto before = cached_stats(f.db, cache);
  fs::rename(fresh, f.db.index);
  const auto swapped = cached_stats(f.db, cache);
  EXPECT_NE(swapped, before);
  EXPECT_EQ(swapped["modules"], 1);
  EXPECT_EQ(swapped, stats(f.db));

  // A row written in place.
  {
    auto rw = sqlite::Db::open(f.db.index);
    rw.exec("PRAGMA journal_mode=WAL");
    rw.exec("INSERT INTO metadata(path, category, object_name, size_bytes) VALUES ('X.xml', 'X', 'X', 1)");
    EXPECT_EQ(cached_stats(f.db, cache)["metadata"], swapped["metadata"].get<int64_t>() + 1);
  }
  EXPECT_EQ(cached_stats(f.db, cache), stats(f.db));
}

TEST(StatusCounts, AMissingIndexIsRefusedAsBefore) {
  StudioFixture f;
  StatusCounts cache;
  fs::remove(f.db.index);
  EXPECT_THROW(cached_stats(f.db, cache), UserError);
}

}  // namespace
}  // namespace korvalis::studio
