// The listing's file: what one process listed, for the others to read.
//
//   "korvalis listing 2\n"
//   per entry, in the listing's order, numbers in the machine's byte order
//   (the file never leaves the machine that wrote it):
//     kind      1 byte    Kind
//     size      8 bytes
//     changed   8 bytes   the file's time, -1 when not told
//     error     4 bytes   the error's value, 0 when none
//     category  1 byte    0 generic, 1 system
//     length    4 bytes   code units of the path
//     path      length code units of fs::path::value_type (bytes on
//               Linux, UTF-16 units on Windows), as the system gave them
#include "base/listing.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "base/files.h"

namespace korvalis::listing {

namespace {

constexpr std::string_view MAGIC = "korvalis listing 2\n";
using Unit = fs::path::value_type;

template <typename T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads one value from the front of `in` and moves past it, or returns false and leaves `in` as it
// was. The copy goes through memcpy because a field may start at any byte, aligned for T or not.
template <typename T>
bool take(std::string_view& in, T& value) {
  if (in.size() < sizeof value) return false;
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return true;
}

constexpr Unit SEPARATOR = fs::path::preferred_separator;

// One more than the separators: a name right below the root has depth 1, "Catalogs/Валюты" has
// depth 2.
size_t depth_of(const fs::path::string_type& relative) {
  return static_cast<size_t>(std::count(relative.begin(), relative.end(), SEPARATOR)) + 1;
}

// The separator right after the folder's name keeps "Catalogs2/x" from counting as below
// "Catalogs". The size test must come first, since it makes the index valid.
bool below(const fs::path::string_type& relative, const fs::path::string_type& folder) {
  return relative.size() > folder.size() && relative[folder.size()] == SEPARATOR && relative.starts_with(folder);
}

}  // namespace

Listing folders_at(const Listing& top, size_t levels) {
  Listing out;
  for (const Entry& e : top)
    if (e.kind == Kind::folder && depth_of(e.relative) == levels) out.push_back(e);
  return out;
}

Listing join(Listing top, const Listing& deep, std::vector<Listing> parts) {
  if (parts.empty()) throw UserError("Список выгрузки по частям: нет ни одной части");
  std::vector<size_t> taken(parts.size(), 0);
  size_t total = top.size();
  for (const Listing& p : parts) total += p.size();
  Listing out;
  out.reserve(total);
  size_t next = 0;  // of `deep`
  for (Entry& e : top) {
    const bool opened_by_part = next < deep.size() && e.kind == Kind::folder && e.relative == deep[next].relative;
    out.push_back(std::move(e));
    if (!opened_by_part) continue;
    const fs::path::string_type& folder = deep[next].relative;
    const size_t k = next++ % parts.size();
    Listing& part = parts[k];
    size_t& at = taken[k];
    while (at < part.size() &&
           (below(part[at].relative, folder) ||
            ((part[at].kind == Kind::unreadable || part[at].kind == Kind::too_deep) &&
             part[at].relative == folder))) {
      out.push_back(std::move(part[at++]));
    }
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    if (taken[k] != parts[k].size())
      throw UserError("Список выгрузки по частям: часть " + std::to_string(k + 1) + " не сходится со списком папок");
  }
  if (next != deep.size()) throw UserError("Список выгрузки по частям: не все папки нашлись в списке");
  return out;
}

void save(const Listing& listing, const fs::path& file) {
  std::string out(MAGIC);
  for (const Entry& e : listing) {
    put(out, static_cast<std::uint8_t>(e.kind));
    put(out, e.size);
    put(out, e.changed);
    put(out, static_cast<std::int32_t>(e.error.value()));
    put(out, static_cast<std::uint8_t>(e.error && e.error.category() == std::system_category() ? 1 : 0));
    put(out, static_cast<std::uint32_t>(e.relative.size()));
    out.append(reinterpret_cast<const char*>(e.relative.data()), e.relative.size() * sizeof(Unit));
  }
  files::write_file(file, out);
}

Listing load(const fs::path& file) {
  const std::string bytes = files::read_file(file);
  std::string_view in = bytes;
  const auto broken = [&] { return UserError("Файл " + files::path_text(file) + " не является списком выгрузки"); };
  if (!in.starts_with(MAGIC)) throw broken();
  in.remove_prefix(MAGIC.size());
  Listing out;
  while (!in.empty()) {
    Entry e;
    std::uint8_t kind = 0, category = 0;
    std::int32_t error = 0;
    std::uint32_t length = 0;
    if (!take(in, kind) || !take(in, e.size) || !take(in, e.changed) || !take(in, error) || !take(in, category) || !take(in, length) ||
        kind > static_cast<std::uint8_t>(Kind::too_deep) || in.size() / sizeof(Unit) < length)
      throw broken();
    e.kind = static_cast<Kind>(kind);
    if (error != 0) e.error = std::error_code(error, category ? std::system_category() : std::generic_category());
    e.relative.resize(length);
    std::memcpy(e.relative.data(), in.data(), length * sizeof(Unit));
    in.remove_prefix(length * sizeof(Unit));
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace korvalis::listing
