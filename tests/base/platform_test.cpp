#include "base/platform.h"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <fstream>
#include <vector>

#include "base/errors.h"
#include "base/files.h"

namespace korvalis::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, HeldUntilReleased) {
  files::TempDir dir;
  const fs::path path = dir.path() / "index.lock";
  {
    std::optional<FileLock> first = try_lock_file(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(try_lock_file(path).has_value());
    // Moving the lock keeps it held.
    std::optional<FileLock> moved(std::move(first));
    first.reset();
    EXPECT_FALSE(try_lock_file(path).has_value());
  }
  EXPECT_FALSE(fs::exists(path));
  // A file left by a killed holder is taken over.
  files::write_file(path, "");
  EXPECT_TRUE(try_lock_file(path).has_value());
  EXPECT_THROW(try_lock_file(dir.path() / "missing" / "index.lock"), UserError);
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
  files::TempDir dir;
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  fs::create_directories(a / "inner");
  fs::create_directory(b);  // empty: rename(2) would take its place
  EXPECT_FALSE(rename_no_replace(a, b));
  EXPECT_TRUE(fs::exists(a / "inner"));
  EXPECT_TRUE(fs::is_empty(b));
  EXPECT_TRUE(rename_no_replace(a, dir.path() / "c"));
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"b", "c"}));
  EXPECT_THROW(rename_no_replace(a, dir.path() / "d"), fs::filesystem_error);  // a is gone
}

TEST(ReplaceKeeping, TheReplacedFileStaysUnderTheKeptName) {
  files::TempDir dir;
  const fs::path building = dir.path() / "index.building.sqlite3", live = dir.path() / "index.sqlite3",
                 spare = dir.path() / "index.spare.sqlite3";
  // No live file yet: the new one takes its name, nothing is kept.
  files::write_file(building, "первая");
  ASSERT_FALSE(replace_keeping(building, live, spare));
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"index.sqlite3"}));
  // The live file becomes the spare, an older spare replaced.
  files::write_file(spare, "старая");
  files::write_file(building, "вторая");
  ASSERT_FALSE(replace_keeping(building, live, spare));
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"index.spare.sqlite3", "index.sqlite3"}));
  EXPECT_EQ(files::read_file(live), "вторая");
  EXPECT_EQ(files::read_file(spare), "первая");
  // Nothing to put in place: all stays.
  EXPECT_TRUE(replace_keeping(building, live, spare));
  EXPECT_EQ(files::read_file(live), "вторая");
  EXPECT_EQ(files::read_file(spare), "первая");
}

TEST(ContentLock, ReadersShareItAndKeepAWriterOut) {
  files::TempDir dir;
  const fs::path file = dir.path() / "index.sqlite3";
  files::write_file(file, "база");
#ifdef _WIN32
  // A reader's own handle keeps the writer out; the writer holds nothing.
  {
    std::ifstream reader(file);
    ASSERT_TRUE(lock_shared(file));
    EXPECT_FALSE(try_lock_alone(file));
  }
  EXPECT_TRUE(try_lock_alone(file));
  EXPECT_TRUE(try_lock_alone(file));
  EXPECT_FALSE(try_lock_alone(dir.path() / "missing.sqlite3"));
#else
  {
    std::optional<ContentLock> reader = lock_shared(file), other = lock_shared(file);
    ASSERT_TRUE(reader && other);
    EXPECT_FALSE(try_lock_alone(file));
    reader.reset();
    EXPECT_FALSE(try_lock_alone(file));
  }
  std::optional<ContentLock> writer = try_lock_alone(file);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(try_lock_alone(file));
  // Held by the file, whatever its name: a rename keeps the writer alone.
  fs::rename(file, dir.path() / "index.building.sqlite3");
  EXPECT_FALSE(try_lock_alone(dir.path() / "index.building.sqlite3"));
  writer.reset();
  EXPECT_TRUE(try_lock_alone(dir.path() / "index.building.sqlite3"));
  EXPECT_FALSE(try_lock_alone(dir.path() / "missing.sqlite3"));
  EXPECT_EQ(files::read_file(dir.path() / "index.building.sqlite3"), "база");
#endif
}

TEST(WriteAtomic, ReplacesWholeAndAFailureLeavesNothingBeside) {
  files::TempDir dir;
  const fs::path file = dir.path() / "a.md";
  files::write_atomic(file, "первый");
  files::write_atomic(file, "второй");
  EXPECT_EQ(files::read_file(file), "второй");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a.md"});

  // A folder in the way: the rename fails, the temporary file goes.
  fs::create_directories(dir.path() / "b.md" / "x");
  try {
    files::write_atomic(dir.path() / "b.md", "текст");
    ADD_FAILURE();
  } catch (const UserError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Не удалось записать файл " + (dir.path() / "b.md").string() + ": "))
        << e.what();
  }
  // A write that fails names the file asked for, not the temporary one.
  try {
    files::write_atomic(dir.path() / "missing" / "c.md", "текст");
    ADD_FAILURE();
  } catch (const UserError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Не удалось записать файл " +
                                                  (dir.path() / "missing" / "c.md").string() + ": "))
        << e.what();
  }
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"a.md", "b.md"}));
}

TEST(Sync, FilesAndFoldersThatExist) {
  files::TempDir dir;
  files::write_file(dir.path() / "f", "x");
  EXPECT_NO_THROW(sync_file(dir.path() / "f"));
  EXPECT_NO_THROW(sync_folder(dir.path()));
  EXPECT_THROW(sync_file(dir.path() / "missing"), UserError);
  EXPECT_THROW(sync_folder(dir.path() / "missing"), UserError);
  EXPECT_THROW(sync_folder(dir.path() / "f"), UserError);  // not a folder
}

// The first place of a needle, as a plain search finds it: in texts of
// bytes that UTF-8 Cyrillic is made of, every length, with hits at the
// start, across the sixteen-byte steps and in the last bytes.
TEST(Platform, FindBytesFindsTheFirstPlaceAsAPlainSearch) {
  const std::string alphabet = "\xD0\xD1\xB0\x82 a\n";
  std::mt19937 random(7);
  auto pick = [&](size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k) s += alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 4000; ++round) {
    const std::string hay = pick(random() % 80);
    std::string needle = pick(1 + random() % 6);
    if (!hay.empty() && round % 2 == 0) {  // one that is there
      const size_t from = random() % hay.size();
      needle = hay.substr(from, 1 + random() % (hay.size() - from));
    }
    const size_t expected = std::string_view(hay).find(needle);
    const char* found = platform::find_bytes(hay.data(), hay.size(), needle);
    EXPECT_EQ(found ? static_cast<size_t>(found - hay.data()) : std::string_view::npos, expected)
        << testing::PrintToString(hay) << " " << testing::PrintToString(needle);
  }
  const std::string text = std::string(40, ' ') + "Удалить";
  EXPECT_EQ(platform::find_bytes(text.data(), text.size(), "Удалить"), text.data() + 40);
  EXPECT_EQ(platform::find_bytes(text.data(), text.size(), ""), text.data());
  EXPECT_EQ(platform::find_bytes(text.data(), text.size() - 1, "Удалить"), nullptr);
}

}  // namespace
}  // namespace korvalis::platform
