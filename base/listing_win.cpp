// The listing on Windows: one FindFirstFileExW/FindNextFileW pass per
// folder gives each entry's name, attributes and size; FindExInfoBasic
// leaves out the short 8.3 name, FIND_FIRST_EX_LARGE_FETCH asks for the
// entries in large batches.
#include "base/listing.h"

#include <windows.h>

namespace korvalis::listing {

namespace {

Entry unreadable(const fs::path::string_type& relative, DWORD err) {
  return {relative, Kind::unreadable, 0, std::error_code(static_cast<int>(err), std::system_category())};
}

void walk(const fs::path& root, const fs::path::string_type& relative, Listing& out) {
  const fs::path pattern = (relative.empty() ? root : root / relative) / L"*";
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // A drive's root with nothing in it has not even "." to list.
    if (const DWORD err = GetLastError(); err != ERROR_FILE_NOT_FOUND) out.push_back(unreadable(relative, err));
    return;
  }
  do {
    const std::wstring_view name = d.cFileName;
    if (name == L"." || name == L"..") continue;
    Entry e;
    e.relative = relative.empty() ? std::wstring(name) : relative + L"\\" + std::wstring(name);
    if (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      e.kind = Kind::link;
    } else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      e.kind = Kind::folder;
    } else {
      e.kind = Kind::file;
      e.size = (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    }
    out.push_back(e);
    if (e.kind == Kind::folder) walk(root, e.relative, out);
  } while (FindNextFileW(h, &d));
  if (const DWORD err = GetLastError(); err != ERROR_NO_MORE_FILES) out.push_back(unreadable(relative, err));
  FindClose(h);
}

}  // namespace

Listing list(const fs::path& root) {
  Listing out;
  walk(root, {}, out);
  return out;
}

}  // namespace korvalis::listing
