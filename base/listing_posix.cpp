// The listing on POSIX systems: readdir gives each entry's kind, fstatat a
// file's size, both relative to the open folder, so no path is resolved from
// the root again.
#include "base/listing.h"

#include "base/export_folder.h"

#include <algorithm>
#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvalis::listing {

namespace {

Kind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return Kind::link;
  if (S_ISDIR(mode)) return Kind::folder;
  if (S_ISREG(mode)) return Kind::file;
  return Kind::other;
}

// Levels below the root of a folder's path: "Catalogs/Валюты" -> 2.
size_t depth_of(const fs::path::string_type& relative) {
  return relative.empty() ? 0 : static_cast<size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
}

Entry unreadable(const fs::path::string_type& relative, int err) {
  return {relative, Kind::unreadable, 0, std::error_code(err, std::generic_category())};
}

// Lists the open folder `fd` (taken over and closed) as `relative`, `depth`
// levels below the root, and the folders in it while `levels` is more than
// 1 and they are no deeper than MAX_DEPTH.
void walk(int fd, const fs::path::string_type& relative, size_t depth, size_t levels, Listing& out) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    out.push_back(unreadable(relative, errno));
    ::close(fd);
    return;
  }
  struct Named {
    std::string name;
    unsigned char type;
  };
  std::vector<Named> names;
  int read_error = 0;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      read_error = errno;
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    names.push_back({std::string(name), d->d_type});
  }
  std::sort(names.begin(), names.end(), [](const Named& a, const Named& b) { return name_less(a.name, b.name); });
  for (const Named& n : names) {
    Entry e;
    e.relative = relative.empty() ? n.name : relative + "/" + n.name;
    switch (n.type) {
      case DT_DIR: e.kind = Kind::folder; break;
      case DT_LNK: e.kind = Kind::link; break;
      case DT_REG: e.kind = Kind::file; break;
      case DT_UNKNOWN: e.kind = Kind::file; break;  // asked below
      default: e.kind = Kind::other; break;
    }
    if (e.kind == Kind::file) {
      struct stat st;
      if (::fstatat(::dirfd(dir), n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        e.kind = kind_of_mode(st.st_mode);
        if (e.kind == Kind::file) {
          e.size = static_cast<std::uint64_t>(st.st_size);
          e.changed = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
      } else if (n.type == DT_UNKNOWN) {
        e.kind = Kind::other;
      }
    }
    out.push_back(e);
    if (e.kind != Kind::folder || levels <= 1) continue;
    if (depth + 1 >= MAX_DEPTH) {
      out.push_back({e.relative, Kind::too_deep, 0, {}});
      continue;
    }
    const int sub = ::openat(::dirfd(dir), n.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
      out.push_back(unreadable(e.relative, errno));
    else
      walk(sub, e.relative, depth + 1, levels - 1, out);
  }
  if (read_error != 0) out.push_back(unreadable(relative, read_error));
  ::closedir(dir);
}

}  // namespace

Listing list_below(const fs::path& root, const Listing& folders) {
  Listing out;
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const Entry& folder : folders) {
    // Each folder on the way opened below its parent, none followed when it
    // is a link (base/export_folder.h): one listed as a folder may have
    // become a link since.
    const int fd = root_fd < 0 ? -1 : files::open_folder_below(root_fd, folder.relative);
    if (fd < 0)
      out.push_back(unreadable(folder.relative, errno));
    else
      walk(fd, folder.relative, depth_of(folder.relative), SIZE_MAX, out);
  }
  if (root_fd >= 0) ::close(root_fd);
  return out;
}

Listing list(const fs::path& root, size_t levels) {
  Listing out;
  if (levels == 0) return out;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    out.push_back(unreadable({}, errno));
  else
    walk(fd, {}, 0, levels, out);
  return out;
}

}  // namespace korvalis::listing
