#include "base/sqlite.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/files.h"
#include "base/read_pool.h"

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

// A text read in pieces gives its bytes; a piece past the end, a missing
// row or a value that is no text fails, leaving what was read before.
TEST(Sqlite, BlobReadsStoredTextInPieces) {
  files::TempDir dir;
  const auto path = dir.path() / "b.sqlite3";
  {
    Db db = Db::open(path);
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v); INSERT INTO t VALUES (1, 'Ёлка-2'), (2, 42)");
  }
  Db ro = open_read_only(path);
  const Blob b = Blob::open(ro, "t", "v", 1);
  EXPECT_EQ(b.size(), 10);
  std::string out;
  b.read(0, 4, out);
  b.read(4, 6, out);
  EXPECT_EQ(out, "Ёлка-2");
  b.read(3, 0, out);
  EXPECT_EQ(out, "Ёлка-2");
  EXPECT_THROW(b.read(8, 3, out), DbError);
  EXPECT_EQ(out, "Ёлка-2");
  EXPECT_THROW(Blob::open(ro, "t", "v", 3), DbError);
  EXPECT_THROW(Blob::open(ro, "t", "v", 2), DbError);
  EXPECT_THROW(Blob::open(ro, "t", "w", 1), DbError);
}

// Kept connections are handed out again, one reader at a time, without
// what a reader set on them; closing the idle ones leaves the leased ones
// reading. (A swap of the file is the generations' concern:
// tests/explore/databases_test.cpp.)
TEST(Sqlite, ReadPoolKeepsConnections) {
  files::TempDir dir;
  const auto path = dir.path() / "index.sqlite3";
  {
    Db db = Db::open(path);
    db.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('первый')");
  }
  auto value = [](Db& db) {
    auto q = db.prepare("SELECT v FROM t");
    return q.step() ? q.text(0) : std::string();
  };
  ReadPool pool(path);
  sqlite3* handle = nullptr;
  {
    auto a = pool.take();
    auto b = pool.take();
    EXPECT_NE(a->get(), b->get());
    handle = a->get();
    sqlite3_progress_handler(a->get(), 1, [](void*) { return 1; }, nullptr);
  }
  std::optional<ReadPool::Lease> held(pool.take());
  auto again = pool.take();
  EXPECT_TRUE((*held)->get() == handle || again->get() == handle);
  EXPECT_EQ(value(**held), "первый");  // the reader's handler did not come with it
  EXPECT_EQ(value(*again), "первый");
  { auto back = std::move(again); }
  pool.close_idle();
  EXPECT_EQ(value(**held), "первый");
  EXPECT_EQ(value(*pool.take()), "первый");
}

// A pool whose file's name leads elsewhere opens no more: a reader waits
// for one of its own, and is refused with the pool's message when none
// comes back in time; the connections it holds are never closed as idle.
TEST(Sqlite, AStalePoolWaitsForItsOwnConnections) {
  files::TempDir dir;
  const auto path = dir.path() / "index.sqlite3";
  { Db db = Db::open(path); db.exec("CREATE TABLE t(v TEXT)"); }
  bool same_file = true;
  ReadPool pool(path, [&](Db&) { return same_file; }, std::chrono::milliseconds(100), "повторите");
  std::optional<ReadPool::Lease> first(pool.take());
  same_file = false;
  try {
    auto second = pool.take();  // the one connection is held: nothing comes back
    ADD_FAILURE() << "a connection to another file";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "повторите");
  }
  sqlite3* const own = (*first)->get();
  first.reset();
  pool.close_idle();  // kept: the pool cannot open another
  EXPECT_EQ(pool.take()->get(), own);
}

// A kept connection prepares a look-up once: the same statement for the
// same text, reset between leases (a new lease reads from its first row
// and sees what was written meanwhile), moved with its connection.
TEST(Sqlite, CachedStatementsArePreparedOnceAndReset) {
  Db db = Db::open_name(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  db.exec("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1), (2)");
  constexpr const char* SQL = "SELECT v FROM t ORDER BY v";
  const Stmt* first = nullptr;
  {
    auto q = db.cached(SQL);
    first = &*q;
    ASSERT_TRUE(q->step());
    EXPECT_EQ(q->integer(0), 1);
  }
  db.exec("DELETE FROM t WHERE v = 1");
  Db moved = std::move(db);
  auto q = moved.cached(SQL);
  EXPECT_EQ(&*q, first);
  ASSERT_TRUE(q->step());
  EXPECT_EQ(q->integer(0), 2);
  EXPECT_FALSE(q->step());
  EXPECT_NE(&*moved.cached("SELECT 1"), first);
}

}  // namespace
}  // namespace korvalis::sqlite

