#include "base/sqlite.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/files.h"

namespace korvalis::sqlite {
namespace {

TEST(Sqlite, ReadOnlyConnectionFoldsAndRefusesWrites) {
  files::TempDir dir;
  // A name with characters that mean something in a URI.
  const auto path = dir.path() / "a b?c#d%e.sqlite3";
  {
    Db db = Db::open(path);
    db.exec("CREATE TABLE t(name TEXT); INSERT INTO t VALUES ('СТРАССЕ'), ('Straße'), ('Ёж')");
  }
  Db ro = open_read_only(path);
  auto q = ro.prepare("SELECT name FROM t WHERE ufold(name) = ufold(?) ORDER BY name");
  q.bind(1, "STRASSE");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.text("name"), "Straße");
  EXPECT_FALSE(q.step());

  auto ins = ro.prepare("INSERT INTO t VALUES ('x')");
  EXPECT_THROW(ins.run(), DbError);
}

TEST(Sqlite, ReadOnlyOpenOfMissingFileFailsWithoutCreatingIt) {
  files::TempDir dir;
  EXPECT_THROW(open_read_only(dir.path() / "none.sqlite3"), DbError);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.sqlite3"));
}

}  // namespace
}  // namespace korvalis::sqlite

