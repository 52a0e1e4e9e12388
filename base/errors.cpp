#include "base/errors.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/paths.h"

#ifdef _WIN32
#include "base/windows.h"
#endif

namespace korvalis {

namespace {

#ifdef _WIN32
// The C library's codes that the file functions of the C++ library and
// the C runtime give on Windows; the runtime's own texts are English.
struct ErrnoText {
  std::errc code;
  const char* text;
};
constexpr ErrnoText ERRNO_TEXTS[] = {
    {std::errc::no_such_file_or_directory, "Не удается найти указанный файл или путь"},
    {std::errc::permission_denied, "Отказано в доступе"},
    {std::errc::file_exists, "Файл уже существует"},
    {std::errc::not_a_directory, "Путь не является папкой"},
    {std::errc::is_a_directory, "Путь является папкой"},
    {std::errc::directory_not_empty, "Папка не пуста"},
    {std::errc::device_or_resource_busy, "Файл занят другим процессом"},
    {std::errc::no_space_on_device, "Недостаточно места на диске"},
    {std::errc::read_only_file_system, "Диск доступен только для чтения"},
    {std::errc::filename_too_long, "Слишком длинное имя файла"},
    {std::errc::too_many_files_open, "Открыто слишком много файлов"},
    {std::errc::cross_device_link, "Нельзя переместить файл на другой диск"},
    {std::errc::invalid_argument, "Недопустимый параметр"},
    {std::errc::io_error, "Ошибка ввода-вывода"},
    {std::errc::not_enough_memory, "Недостаточно памяти"},
    {std::errc::operation_not_permitted, "Операция не разрешена"},
    {std::errc::function_not_supported, "Операция не поддерживается"},
};
#endif

std::string without_final_period(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// The operation of a std::filesystem failure, from the library's own words
// ("cannot rename", "cannot remove all", "cannot create directories", ...).
std::string failed_operation(const std::filesystem::filesystem_error& e) {
  // "filesystem error: cannot rename: <the system's text> [a] [b]": the words
  // before the system's text, which the paths never reach.
  std::string_view what = e.what();
  if (const size_t at = what.find("filesystem error: "); at != std::string_view::npos)
    what.remove_prefix(at + std::string_view("filesystem error: ").size());
  what = what.substr(0, what.find(':'));
  const std::string one = files::path_text(e.path1()), two = files::path_text(e.path2());
  if (what.find("rename") != std::string_view::npos && !two.empty())
    return "Не удалось переименовать " + one + " в " + two;
  if (what.find("copy") != std::string_view::npos && !two.empty())
    return "Не удалось скопировать " + one + " в " + two;
  if (what.find("remove") != std::string_view::npos) return "Не удалось удалить " + one;
  if (what.find("create director") != std::string_view::npos) return "Не удалось создать папку " + one;
  if (one.empty()) return "Ошибка файловой системы";
  return "Не удалось обратиться к " + one + (two.empty() ? "" : " и " + two);
}

}  // namespace

std::string errno_text(int err) {
#ifdef _WIN32
  for (const ErrnoText& t : ERRNO_TEXTS)
    if (std::make_error_code(t.code).value() == err) return t.text;
  return "ошибка " + std::to_string(err);
#else
  return without_final_period(std::strerror(err));
#endif
}

std::string error_text(const std::error_code& ec) {
#ifdef _WIN32
  if (ec.category() == std::system_category()) return windows::error_message(static_cast<unsigned long>(ec.value()));
  if (ec.category() == std::generic_category()) return errno_text(ec.value());
  // A category of a library's own (its texts are plain ASCII).
  return without_final_period(ec.message());
#else
  return without_final_period(ec.message());
#endif
}

std::string system_failure_text(const std::exception& e) {
  if (const auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
    return failed_operation(*fe) + ": " + error_text(fe->code());
  if (const auto* se = dynamic_cast<const std::system_error*>(&e)) return "Ошибка: " + error_text(se->code());
  return std::string("Ошибка: ") + e.what();
}

}  // namespace korvalis
