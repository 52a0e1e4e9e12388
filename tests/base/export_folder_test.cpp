#include "base/export_folder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/errors.h"
#include "base/files.h"
#include "tests/support/fixture.h"

#ifndef _WIN32  // links, FIFOs and the POSIX error texts
namespace korvalis::files {
namespace {

using testing::write;

// What read() makes of each kind of entry: only a regular file below the
// root, through no link, within the cap, is read.
TEST(ExportFolder, ReadsRegularFilesBelowTheRootAndRefusesTheRest) {
  TempDir dir;
  const fs::path root = dir.path() / "src", outside = dir.path() / "outside";
  write(root, "Ext/Module.bsl", "Процедура А()\nКонецПроцедуры");
  write(outside, "Ext/Module.bsl", "чужой");
  write(root, "Большой.bsl", std::string(1001, 'x'));
  fs::create_symlink("/proc/self/environ", root / "Окружение.bsl");
  fs::create_symlink(root / "Ext" / "Module.bsl", root / "Ссылка.bsl");
  fs::create_directory_symlink(outside / "Ext", root / "Связь");
  ASSERT_EQ(::mkfifo((root / "Канал.bsl").c_str(), 0600), 0);
  fs::create_directory(root / "Папка.bsl");

  const ExportFolder folder(root);
  EXPECT_EQ(folder.read("Ext/Module.bsl", 1000), "Процедура А()\nКонецПроцедуры");
  EXPECT_EQ(folder.read("Большой.bsl", 1001).size(), 1001u);
  struct Case {
    const char* relative;
    std::string message;
  };
  const std::string opened = "Не удалось открыть файл " + path_text(root) + "/";
  const std::string read = "Не удалось прочитать файл " + path_text(root) + "/";
  const std::string link = ": " + std::error_code(ELOOP, std::generic_category()).message();
  const Case refused[] = {
      {"Окружение.bsl", opened + "Окружение.bsl" + link},
      {"Ссылка.bsl", opened + "Ссылка.bsl" + link},
      // A folder that is a link: no folder to O_DIRECTORY | O_NOFOLLOW.
      {"Связь/Module.bsl", opened + "Связь/Module.bsl: " + std::error_code(ENOTDIR, std::generic_category()).message()},
      {"Канал.bsl", read + "Канал.bsl: не обычный файл"},  // without waiting for a writer
      {"Папка.bsl", read + "Папка.bsl: не обычный файл"},
      {"Большой.bsl", read + "Большой.bsl: больше 1000 байт"},
      {"Ext/../Ext/Module.bsl", opened + "Ext/../Ext/Module.bsl: " + std::error_code(EINVAL, std::generic_category()).message()},
  };
  for (const Case& c : refused) {
    try {
      folder.read(c.relative, 1000);
      ADD_FAILURE() << c.relative;
    } catch (const UserError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace korvalis::files
#endif
