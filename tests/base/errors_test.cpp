#include "base/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "base/files.h"

#ifdef _WIN32
#include <windows.h>

#include "base/windows.h"
#endif

namespace korvalis {
namespace {

namespace fs = std::filesystem;

// What a failed file operation says: the operation in Russian, the paths, the
// system's words; the library's own English words never.
TEST(SystemFailureText, FileOperationsInTheirOwnWords) {
  const fs::path a = files::utf8_path("D:/Установка/src"), b = files::utf8_path("D:/Установка/src.old");
  const std::error_code gone = std::make_error_code(std::errc::no_such_file_or_directory);
  const std::string why = error_text(gone);
  const std::pair<std::exception_ptr, std::string> cases[] = {
      {std::make_exception_ptr(fs::filesystem_error("cannot rename", a, b, gone)),
       "Не удалось переименовать " + files::path_text(a) + " в " + files::path_text(b) + ": " + why},
      {std::make_exception_ptr(fs::filesystem_error("cannot remove all", a, gone)),
       "Не удалось удалить " + files::path_text(a) + ": " + why},
      {std::make_exception_ptr(fs::filesystem_error("cannot create directories", a, gone)),
       "Не удалось создать папку " + files::path_text(a) + ": " + why},
      // Words of an operation inside a path do not count.
      {std::make_exception_ptr(fs::filesystem_error("cannot get file status", files::utf8_path("D:/rename/copy"), gone)),
       "Не удалось обратиться к " + files::path_text(files::utf8_path("D:/rename/copy")) + ": " + why},
      {std::make_exception_ptr(std::system_error(gone)), "Ошибка: " + why},
      {std::make_exception_ptr(std::runtime_error("что-то")), "Ошибка: что-то"},
  };
  for (const auto& [thrown, expected] : cases) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      EXPECT_EQ(system_failure_text(e), expected);
    }
  }
  EXPECT_FALSE(why.empty());
  EXPECT_NE(why.back(), '.');
}

#ifdef _WIN32
// The system's own text, read as UTF-16: without its period and line end,
// its "%1" filled in or left out; the C library's codes in Russian.
TEST(SystemFailureText, WindowsTexts) {
  const std::string denied = error_text(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
  EXPECT_FALSE(denied.empty());
  EXPECT_EQ(denied.find_first_of(".\r\n", denied.size() - 1), std::string::npos) << denied;
  EXPECT_EQ(error_text(std::make_error_code(std::errc::permission_denied)), "Отказано в доступе");
  const std::string bad_exe = windows::error_message(ERROR_BAD_EXE_FORMAT, "C:\\1cv8.exe");
  EXPECT_NE(bad_exe.find("C:\\1cv8.exe"), std::string::npos) << bad_exe;
  EXPECT_EQ(windows::error_message(ERROR_BAD_EXE_FORMAT).find("%1"), std::string::npos);
  EXPECT_NE(windows::error_message(WSAEADDRINUSE), "ошибка 10048");  // the system's text, or the table's
  EXPECT_EQ(windows::error_message(0x2000FFFF), "ошибка 536936447");
}
#endif

}  // namespace
}  // namespace korvalis
