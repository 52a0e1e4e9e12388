#include "cli/rebuild.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/files.h"
#include "base/swap_mark.h"
#include "base/listing.h"
#include "cli/export.h"
#include "tests/support/fixture.h"

namespace korvalis::cli {
namespace {

TEST(Swap, RetriesWhileTheFileIsInUse) {
  files::TempDir dir;
  testing::write(dir.path(), "new.sqlite3", "new");
  testing::write(dir.path(), "final.sqlite3", "old");
  int calls = 0;
  SwapPolicy policy;
  policy.attempts = 10;
  policy.wait = std::chrono::milliseconds(1);
  // The swap is marked for the file's readers while it is tried, and not after.
  const fs::path final_file = dir.path() / "final.sqlite3";
  policy.rename = [&](const fs::path& from, const fs::path& to) {
    EXPECT_TRUE(files::swap_pending(final_file));
    if (++calls <= 3) return std::make_error_code(std::errc::permission_denied);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  swap(dir.path() / "new.sqlite3", dir.path() / "final.sqlite3", policy);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(files::read_file(dir.path() / "final.sqlite3"), "new");
  EXPECT_FALSE(fs::exists(files::swap_mark_of(final_file)));

  calls = 0;
  policy.rename = [&](const fs::path&, const fs::path&) {
    ++calls;
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  try {
    swap(dir.path() / "a", dir.path() / "final.sqlite3", policy);
    ADD_FAILURE();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Не удалось заменить " + (dir.path() / "final.sqlite3").string() +
                  ": файл занят. Остановите студию и повторите.");
  }
  EXPECT_EQ(calls, 10);
  EXPECT_FALSE(fs::exists(files::swap_mark_of(final_file)));

  // Any other failure stops at once.
  calls = 0;
  policy.rename = [&](const fs::path&, const fs::path&) {
    ++calls;
    return std::make_error_code(std::errc::no_such_file_or_directory);
  };
  EXPECT_THROW(swap(dir.path() / "a", dir.path() / "b", policy), fs::filesystem_error);
  EXPECT_EQ(calls, 1);
}

// The export's folders: removed and renamed, a missing one passed over, and a
// failure that no retry mends (not a held file) said at once with the
// system's words.
TEST(Rotation, FoldersRemovedRenamedAndFailuresNamed) {
  files::TempDir dir;
  const fs::path a = dir.path() / "src", b = dir.path() / "src.old";
  testing::write(a / "Catalogs", "Валюты.xml", "<x/>");
  RotationPolicy policy;
  policy.wait = std::chrono::milliseconds(1);
  rename_folder(a, b, policy);
  EXPECT_TRUE(fs::is_regular_file(b / "Catalogs" / "Валюты.xml"));
  EXPECT_FALSE(fs::exists(a));
  remove_folder(b, policy);
  EXPECT_FALSE(fs::exists(b));
  remove_folder(b, policy);  // gone already
  try {
    rename_folder(a, dir.path() / "нет" / "src", policy);
    ADD_FAILURE() << "renamed a missing folder";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "Не удалось переименовать " + files::path_text(a) + " в " +
                                         files::path_text(dir.path() / "нет" / "src") + ": " +
                                         korvalis::error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
}

TEST(RunStep, FailureShowsTheLastPartOfStandardError) {
  files::TempDir dir;
  // 3000 characters of standard error: 1500 "а" then 1500 "б", and a line on standard output.
  testing::write(dir.path(), "component",
                 "#!/bin/sh\necho \"итог: $1 $2\"\n"
                 "printf '%s' \"$(printf 'а%.0s' $(seq 1500))$(printf 'б%.0s' $(seq 1500))\" >&2\nexit 1\n");
  // A newly written file has no right to run, and without it the script could not be started.
  fs::permissions(dir.path() / "component", fs::perms::owner_all);
  ::testing::internal::CaptureStdout();
  try {
    run_step("Индекс: index", "__indexer", {"x"}, dir.path() / "component");
    ADD_FAILURE();
  } catch (const UserError& e) {
    // The limit is 1500 characters, not bytes: each "б" takes two bytes in UTF-8, so 1500 bytes
    // would show only 750 of them.
    EXPECT_EQ(std::string(e.what()), "Шаг «Индекс: index» завершился с ошибкой:\n" + [] {
      std::string s;
      for (int i = 0; i < 1500; ++i) s += "б";
      return s;
    }());
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The script prints its first two arguments, which shows that the component's name is passed
  // ahead of the caller's own arguments. Its output is indented by three spaces below the title.
  EXPECT_NE(out.find(" Индекс: index\n   итог: __indexer x\n"), std::string::npos) << out;
}

// A part whose process fails, or leaves what is no listing, is listed by
// the rebuild itself: the listing is the one made at once, and no part's
// file is left in the data folder.
TEST(ListingInParts, APartThatFailsIsListedByTheRebuild) {
  files::TempDir dir;
  const fs::path root = dir.path() / "src", data = dir.path() / "data";
  fs::create_directories(data);
  // Every third object has a module and every seventh an empty nested folder, so the parts have to
  // agree on files and on folders that hold none.
  for (int i = 0; i < 300; ++i) {
    const std::string object = "Catalogs/Справочник" + std::to_string(i);
    testing::write(root, object + ".xml", "<x/>");
    if (i % 3 == 0) testing::write(root, object + "/Ext/ObjectModule.bsl", "Процедура П() КонецПроцедуры");
    if (i % 7 == 0) fs::create_directories(root / files::utf8_path(object + "/Forms/Ф/Ext"));
  }
  struct Case {
    const char* what;
    const char* script;
  };
  // The seventh argument is the file the part must write. The second script exits with 0 but
  // leaves a single "x" there, so a good exit code alone must not be taken for a listing.
  const Case cases[] = {
      {"fails", "#!/bin/sh\nexit 1\n"},
      {"writes no listing", "#!/bin/sh\nprintf x > \"$7\"\n"},
  };
  const listing::Listing whole = listing::list(root);
  for (const Case& c : cases) {
    testing::write(dir.path(), "component", c.script);
    fs::permissions(dir.path() / "component", fs::perms::owner_all);
    EXPECT_EQ(list_in_parts(data, root, dir.path() / "component"), whole) << c.what;
    EXPECT_TRUE(fs::is_empty(data)) << c.what;
  }
}

TEST(LastUpdate, OneLineTwoKeys) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(last_update_json(t, 42), "{\"finished\": \"2026-12-05T07:03:09\", \"seconds\": 42}");
  // With what the rebuild did, before the checks' counts.
  EXPECT_EQ(last_update_json(t, 1, UpdateSummary{false, 3, 1}, checks::Counts{2, 5}),
            "{\"finished\": \"2026-12-05T07:03:09\", \"seconds\": 1, \"build\": \"incremental\", \"modules\": 3, "
            "\"objects\": 1, \"problems\": {\"error\": 2, \"warning\": 5}}");
  EXPECT_EQ(last_update_json(t, 9, UpdateSummary{true, 16, 32}, std::nullopt),
            "{\"finished\": \"2026-12-05T07:03:09\", \"seconds\": 9, \"build\": \"full\", \"modules\": 16, "
            "\"objects\": 32}");
}

}  // namespace
}  // namespace korvalis::cli
