#include "base/walk.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/errors.h"
#include "base/files.h"
#include "base/listing.h"
#include "base/text.h"

namespace korvalis::walk {

bool is_link(const fs::directory_entry& entry) {
#ifdef _WIN32
  // Symbolic links, junctions and other reparse points all lead elsewhere;
  // the standard library knows none of them here, so one look at the
  // attributes tells it all.
  const DWORD attributes = GetFileAttributesW(entry.path().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  std::error_code ec;
  return entry.is_symlink(ec);
#endif
}

std::string printed_text(const fs::path& path) {
  return text::printable(files::path_text(fs::path(path).make_preferred()));
}

std::string skipped_link_line(const fs::path& relative) {
  return "Пропущена символическая ссылка: " + printed_text(relative);
}

std::string unreadable_folder_line(const fs::path& relative, const std::error_code& error) {
  return "Не удалось прочитать папку: " + printed_text(relative) + ": " + korvalis::error_text(error);
}

std::string too_deep_text() { return "глубже " + std::to_string(listing::MAX_DEPTH) + " уровней, не прочитана"; }

std::string too_deep_line(const fs::path& relative) {
  return "Пропущена папка глубже " + std::to_string(listing::MAX_DEPTH) + " уровней: " + printed_text(relative);
}

std::string stored_text(const fs::path& path) {
  return text::replace_invalid_utf8(files::path_text(path));
}

}  // namespace korvalis::walk
