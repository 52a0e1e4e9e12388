#include "base/walk.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/files.h"
#include "base/text.h"

namespace korvalis::walk {

bool is_link(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec)) return true;
#ifdef _WIN32
  // Junctions and other reparse points are no symbolic links to the
  // standard library, but lead elsewhere just the same.
  const DWORD attributes = GetFileAttributesW(entry.path().c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
#endif
  return false;
}

std::string printed_text(const fs::path& path) {
  return text::printable(files::path_text(fs::path(path).make_preferred()));
}

std::string skipped_link_line(const fs::path& relative) {
  return "Пропущена символическая ссылка: " + printed_text(relative);
}

std::string stored_text(const fs::path& path) {
  return text::replace_invalid_utf8(files::path_text(path));
}

}  // namespace korvalis::walk
