#pragma once
// Files and paths.
//
// Paths travel inside the program as std::filesystem::path and are turned
// into UTF-8 text only for output and storage (path_text, base/paths.h), so
// that a Windows build keeps wide paths intact.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"

namespace korvalis::files {

namespace fs = std::filesystem;

// The whole file as bytes. Throws UserError naming the file.
std::string read_file(const fs::path& path);

// Writes bytes to path, replacing it. Throws UserError naming the file.
void write_file(const fs::path& path, std::string_view bytes);

// Writes bytes to path as one whole: they go to a temporary file beside it
// (".NAME.NUMBER.tmp", a name no listing takes for NAME), which is put on the
// disk and renamed over path. A crash or a failure at any moment leaves path
// as it was or whole, never part of it; a failure removes the temporary file.
// Throws UserError naming the file.
//   write_atomic("drafts/a.md", text)  ->  drafts/.a.md.123456.tmp, then drafts/a.md
void write_atomic(const fs::path& path, std::string_view bytes);

// A name beside `path` for building what will become it: "." + its name +
// "." + a random number (+ suffix), e.g. "drafts/.a.md.123456.tmp". Names
// that start with "." are no draft's and no database's.
fs::path hidden_sibling(const fs::path& path, std::string_view suffix = "");

// The form of a path to hand the system, for files that may lie deep (an
// export's forms under an installation folder of a hundred characters pass
// 260): on Windows an absolute path of MAX_PATH - 12 characters (the limit
// of a folder) or more, in the extended form that the system takes up to
// 32767 characters, made normal and with backslashes only, since the
// system takes the rest of it as it stands; any other path as it is.
//   C:\Установка\src\...\Form.xml (300 characters)  ->  \\?\C:\Установка\src\...\Form.xml
//   \\server\share\...  (300 characters)            ->  \\?\UNC\server\share\...
//   C:\short\path, a relative path, \\?\...        ->  unchanged
// The program's manifest declares itself longPathAware too, which a
// Windows 10 with long paths enabled honours for every path.
fs::path system_path(const fs::path& path);

// Creates `folder` and its missing parents. Throws UserError naming the
// folder and the system's reason; a drive that does not exist is said so,
// where the C++ library on Windows would report a name too long:
//   "Не удалось создать папку Q:\\data: нет диска Q:"
void create_folders(const fs::path& folder);

// Whether `name` is one that hidden_sibling made with `suffix`: "." + a
// name + "." + digits + suffix.
//   ".a.md.123456.tmp", ".tmp"  ->  true
//   ".listing.42", ""           ->  true
//   ".studio.lock", ""          ->  false
bool is_hidden_sibling(std::string_view name, std::string_view suffix = "");

// Removes what a run killed while it built left in `folder`: each entry,
// file or folder (a link as a link), whose name `left_over` takes. What
// cannot be removed stays. How many were removed; none when the folder is
// missing.
size_t remove_leftovers(const fs::path& folder, const std::function<bool(const std::string& name)>& left_over);

// Absolute and lexically normal ("a/../b" -> "b"); no file-system access.
fs::path absolute_normal(const fs::path& path);

// True when `inner` is `outer` itself or lies below it. Both are made
// absolute and symbolic links of their existing parts are resolved first.
bool is_within(const fs::path& inner, const fs::path& outer);

// A temporary folder that is removed, with its contents, when the object
// goes away, on every path.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "korvalis");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// How a database file looks from outside, with its "-wal" neighbour: what
// the owner of a file's generations (explore/databases.h) compares to see
// that it changed (a rebuild swapped in a new one). An empty log counts as
// none.
struct FileStamp {
  int64_t size = -1;
  int64_t changed = 0;  // last write (platform::file_size_and_time)
  int64_t wal_size = -1;
  int64_t wal_changed = 0;
  bool operator==(const FileStamp&) const = default;
};

// Nothing when the file itself cannot be looked at (missing, say).
std::optional<FileStamp> stamp_of(const fs::path& db_file);

}  // namespace korvalis::files
