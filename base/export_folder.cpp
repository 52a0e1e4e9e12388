// What the two systems' export folders share (base/export_folder.h).
#include "base/export_folder.h"

#include <algorithm>

namespace korvalis::files {

std::optional<std::string> read_capped(std::uint64_t size, std::uint64_t cap,
                                       const std::function<size_t(char* into, size_t room)>& read_some) {
  if (size > cap) return std::nullopt;
  // The size as the file was opened, and one byte more to see that it has
  // not grown past the cap since.
  std::string bytes(static_cast<size_t>(size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (have > cap) return std::nullopt;
      bytes.resize(static_cast<size_t>(std::min<std::uint64_t>(cap + 1, bytes.size() * 2 + 4096)));
    }
    const size_t n = read_some(bytes.data() + have, bytes.size() - have);
    if (n == 0) break;
    have += n;
  }
  if (have > cap) return std::nullopt;
  bytes.resize(have);
  return bytes;
}

std::string cap_text(std::uint64_t cap) {
  return cap >= (1u << 20) ? std::to_string(cap >> 20) + " МБ" : std::to_string(cap) + " байт";
}

std::string read_below(const fs::path& root, const fs::path& relative, std::uint64_t cap) {
  return ExportFolder(root).read(relative, cap);
}

}  // namespace korvalis::files
