#pragma once
// Reading the files of an export folder without leaving it, whatever
// changes in the folder meanwhile.
//
// A listing (base/listing.h) tells which entries are files and follows no
// link; a file is read later, and between the two an entry, or any folder
// above it, may have been replaced by a link:
//   Catalogs/Связь/Ext            listed a folder, then  ->  /proc/self
//   Catalogs/Связь/Ext/Module.bsl listed a file,   then  ->  /proc/self/environ, /dev/zero, a FIFO
// So a file is opened the way the listing opened its folders:
//
//   Linux    each folder below the root opened relative to its parent's
//            descriptor with O_NOFOLLOW | O_DIRECTORY, the file itself with
//            O_NOFOLLOW | O_NONBLOCK (a FIFO does not wait for a writer);
//            the file's kind and size asked of the open descriptor (fstat)
//   Windows  the file opened with FILE_FLAG_OPEN_REPARSE_POINT and its kind
//            asked of the open handle (no reparse point, no folder, a disk
//            file), and the handle's final path checked to lie below the
//            root's (a folder above it swapped for a junction leads out)
//
// Only a regular file is read, and only up to a cap: a file that is or
// grows larger than the cap is refused, not read on.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvalis::files {

namespace fs = std::filesystem;

// The largest file of the export the code builds read (a module, a common
// module's description): far above any module the platform writes. The
// metadata reader has its own, smaller cap for object descriptions.
inline constexpr std::uint64_t MAX_FILE_BYTES = 64u << 20;

class ExportFolder {
 public:
  // Opens `root` (which may itself be reached through links: it is the
  // installation's own setting). Throws UserError naming it when it cannot
  // be opened.
  explicit ExportFolder(const fs::path& root);
  ~ExportFolder();
  ExportFolder(const ExportFolder&) = delete;
  ExportFolder& operator=(const ExportFolder&) = delete;

  const fs::path& root() const { return root_; }

  // The bytes of the regular file `relative` below the root, at most `cap`
  // of them. Throws UserError naming root/relative when a part of the way
  // is a link (or a reparse point), the entry is no regular file, it holds
  // more than `cap` bytes, or it cannot be opened or read:
  //   "Не удалось открыть файл src/Ext/Module.bsl: Too many levels of symbolic links"
  //   "Не удалось прочитать файл src/Ext/Module.bsl: не обычный файл"
  //   "Не удалось прочитать файл src/Ext/Module.bsl: больше 64 МБ"
  // Safe to call from several threads at once.
  std::string read(const fs::path& relative, std::uint64_t cap) const;

 private:
  fs::path root_;
#ifdef _WIN32
  std::wstring final_;  // the root's final path, as GetFinalPathNameByHandleW gives it
#else
  int fd_ = -1;
#endif
};

#ifndef _WIN32
// A descriptor of the folder `relative` below the open folder `root_fd`
// (empty: a new descriptor of it), each part opened as ExportFolder::read
// opens them; -1 with errno set when one cannot be. The caller closes it.
int open_folder_below(int root_fd, const fs::path& relative);
#endif

// The part both systems share: the bytes of an open file that held `size`
// bytes when it was opened, read through `read_some` (how many bytes it put
// into the buffer, 0 at the end; it throws on failure); nothing when the
// file holds more than `cap` bytes, then or by the time it is read.
std::optional<std::string> read_capped(std::uint64_t size, std::uint64_t cap,
                                       const std::function<size_t(char* into, size_t room)>& read_some);
// How a refusal names the cap: 1000 -> "1000 байт", 64 MiB -> "64 МБ".
std::string cap_text(std::uint64_t cap);

// Reads one file below `root` as ExportFolder::read does, for a caller that
// reads only one or two.
std::string read_below(const fs::path& root, const fs::path& relative, std::uint64_t cap);

}  // namespace korvalis::files
