// An export folder's files on Windows (base/export_folder.h).
#include "base/export_folder.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "base/files.h"

namespace korvalis::files {

namespace {

// Closes a handle when it goes.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE x) : h(x) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

std::string error_text(DWORD err) {
  return korvalis::error_text(std::error_code(static_cast<int>(err), std::system_category()));
}

// The final path of an open handle, letters folded for comparison; empty
// when the system cannot tell.
std::wstring final_path(HANDLE h) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n + 1);
  }
  std::transform(out.begin(), out.end(), out.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return out;
}

}  // namespace

ExportFolder::ExportFolder(const fs::path& root) : root_(root) {
  const Handle h(CreateFileW(system_path(root).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.h == INVALID_HANDLE_VALUE)
    throw UserError("Не удалось открыть папку " + path_text(root) + ": " + error_text(GetLastError()));
  final_ = final_path(h.h);
  if (!final_.empty() && final_.back() != L'\\') final_ += L'\\';
}

ExportFolder::~ExportFolder() = default;

std::string ExportFolder::read(const fs::path& relative, std::uint64_t cap) const {
  const fs::path shown = root_ / relative;
  // Without FILE_SHARE_DELETE: the file cannot be renamed or replaced while
  // it is open.
  const Handle file(CreateFileW(system_path(shown).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (file.h == INVALID_HANDLE_VALUE)
    throw UserError("Не удалось открыть файл " + path_text(shown) + ": " + error_text(GetLastError()));
  const auto refused = [&](const std::string& why) {
    return UserError("Не удалось прочитать файл " + path_text(shown) + ": " + why);
  };
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.h, &info)) throw refused(error_text(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) throw refused("символическая ссылка");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(file.h) != FILE_TYPE_DISK)
    throw refused("не обычный файл");
  // A folder on the way swapped for a junction: the file lies elsewhere.
  // (Where the system cannot tell a path, here or for the export, nothing is refused.)
  if (!final_.empty()) {
    const std::wstring at = final_path(file.h);
    if (!at.empty() && !at.starts_with(final_)) throw refused("лежит вне папки выгрузки");
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  std::optional<std::string> bytes = read_capped(size, cap, [&](char* into, size_t room) -> size_t {
    DWORD n = 0;
    if (!ReadFile(file.h, into, static_cast<DWORD>(std::min<size_t>(room, 1u << 30)), &n, nullptr))
      throw refused(error_text(GetLastError()));
    return n;
  });
  if (!bytes) throw refused("больше " + cap_text(cap));
  return std::move(*bytes);
}

}  // namespace korvalis::files
