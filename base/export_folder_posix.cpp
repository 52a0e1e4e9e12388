// An export folder's files on POSIX systems (base/export_folder.h).
#include "base/export_folder.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/files.h"

namespace korvalis::files {

namespace {

// Closes a descriptor when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Opens each part of `relative` in turn below the open folder `at`, the
// folders with O_DIRECTORY, the last part with `last_flags`; none of them is
// followed when it is a link. A part "." or ".." is refused: the listing
// gives none, and ".." would lead up.
int open_parts(int at, const fs::path& relative, int last_flags) {
  std::vector<std::string> parts;
  for (const fs::path& part : relative) {
    const std::string name = part.native();
    if (name.empty() || name == "/") continue;
    if (name == "." || name == "..") {
      errno = EINVAL;
      return -1;
    }
    parts.push_back(name);
  }
  if (parts.empty()) return ::openat(at, ".", last_flags | O_CLOEXEC);
  int dir = at;
  for (size_t k = 0; k < parts.size(); ++k) {
    const bool last = k + 1 == parts.size();
    const int flags = (last ? last_flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
    const int next = ::openat(dir, parts[k].c_str(), flags);
    const int saved = errno;
    if (dir != at) ::close(dir);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    dir = next;
  }
  return dir;
}

}  // namespace

ExportFolder::ExportFolder(const fs::path& root) : root_(root) {
  fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw UserError("Не удалось открыть папку " + path_text(root) + ": " + std::strerror(errno));
}

ExportFolder::~ExportFolder() {
  if (fd_ >= 0) ::close(fd_);
}

int open_folder_below(int root_fd, const fs::path& relative) {
  return open_parts(root_fd, relative, O_RDONLY | O_DIRECTORY);
}

std::string ExportFolder::read(const fs::path& relative, std::uint64_t cap) const {
  const fs::path shown = root_ / relative;
  const Fd file(open_parts(fd_, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (file.fd < 0) throw UserError("Не удалось открыть файл " + path_text(shown) + ": " + std::strerror(errno));
  const auto refused = [&](const std::string& why) {
    return UserError("Не удалось прочитать файл " + path_text(shown) + ": " + why);
  };
  struct stat st;
  if (::fstat(file.fd, &st) != 0) throw refused(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw refused("не обычный файл");
  std::optional<std::string> bytes =
      read_capped(static_cast<std::uint64_t>(st.st_size), cap, [&](char* into, size_t room) -> size_t {
        for (;;) {
          const ssize_t n = ::read(file.fd, into, room);
          if (n >= 0) return static_cast<size_t>(n);
          if (errno != EINTR) throw refused(std::strerror(errno));
        }
      });
  if (!bytes) throw refused("больше " + cap_text(cap));
  return std::move(*bytes);
}

}  // namespace korvalis::files
