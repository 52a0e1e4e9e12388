#pragma once
// One listing of an export folder, made once and shared by the builds.
//
// Every build walks the same tree; the listing walks it once, and hands each
// entry with what the system told while listing it, so that no build asks
// the system about a name again (under Wine every question by name is a
// round trip to its server):
//
//   entry                          kind     size
//   Catalogs                       folder
//   Catalogs/Валюты.xml            file     2481
//   Catalogs/Валюты                folder
//   Catalogs/Валюты/Ext            folder
//   Catalogs/Валюты/Ext/ObjectModule.bsl  file  1093
//   CommonModules/Ссылка.bsl       link              (not followed)
//
// Order: depth first, each folder's entries in the order of their names by
// code points (name_less), a folder followed at once by what it holds. The
// systems list a folder each in an order of their own (NTFS by its upper
// case table, ext4 by a hash, Wine as the Linux folder below it), and the
// code index numbers modules in the listing's order, so the same export
// gets the same module ids, and the same first page of a search, on every
// system. A symbolic link (Windows:
// any reparse point, junctions included) is an entry of kind link and is not
// followed. A folder that cannot be listed gives an entry of kind
// unreadable with its own path and the system's error, where its entries
// would have been; the root's own failure is such an entry with an empty
// path. A folder MAX_DEPTH levels below the root is not listed: an entry of
// kind too_deep with its path stands where its entries would have been, so
// that the listing, whose entries carry their whole paths, stays in
// proportion to the tree however deep a chain of folders goes:
//   a/a/.../a (64 levels)   folder, then too_deep: what it holds is left out
//
// How the system is asked, per folder:
//   Linux    opendir/readdir (the kind from d_type), one fstatat per file for
//            its size and time (and per entry whose kind readdir does not know)
//   Windows  FindFirstFileExW(FindExInfoBasic, FIND_FIRST_EX_LARGE_FETCH) and
//            FindNextFileW: name, attributes, size and time of each entry at once;
//            the folders of one depth on several threads

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <vector>

namespace korvalis::listing {

namespace fs = std::filesystem;

enum class Kind : unsigned char { file, folder, link, other, unreadable, too_deep };

// The deepest folder that is listed, in levels below the root: the
// platform's exports go ten levels down.
inline constexpr size_t MAX_DEPTH = 64;

struct Entry {
  fs::path::string_type relative;  // below the root, with the system's separators
  Kind kind = Kind::other;
  std::uint64_t size = 0;  // file: its size in bytes
  std::error_code error;   // unreadable: why
  // file: the time of its last write, in the units of
  // platform::file_size_and_time; -1 when the system did not tell
  std::int64_t changed = -1;
  bool operator==(const Entry&) const = default;
};

using Listing = std::vector<Entry>;

// Names in the order of their code points: UTF-8 bytes compare so as they
// are; UTF-16 units do but for the surrogates (D800..DFFF), which stand
// for code points above every unit from E000 to FFFF.
//   "Валюты" < "Валюты.xml" < "Валюты_"      "a\uFFFD" < "a\U0001F600"
inline bool name_less(fs::path::string_type::const_pointer a, size_t a_size,
                      fs::path::string_type::const_pointer b, size_t b_size) {
  using Unit = fs::path::value_type;
  const auto rank = [](Unit u) -> std::uint32_t {
    const std::uint32_t v = static_cast<std::make_unsigned_t<Unit>>(u);
    if constexpr (sizeof(Unit) == 2) {
      if (v >= 0xD800 && v < 0xE000) return v + 0x2000u;
      if (v >= 0xE000) return v - 0x800u;
    }
    return v;
  };
  for (size_t i = 0; i < a_size && i < b_size; ++i)
    if (a[i] != b[i]) return rank(a[i]) < rank(b[i]);
  return a_size < b_size;
}
inline bool name_less(const fs::path::string_type& a, const fs::path::string_type& b) {
  return name_less(a.data(), a.size(), b.data(), b.size());
}

// Every entry below `root`, down to `levels` levels of folders: with
// levels = 2 the folders two levels down (Catalogs/Валюты) are entries but
// are not listed. Never throws for what the system refuses: that becomes an
// unreadable entry.
Listing list(const fs::path& root, size_t levels = SIZE_MAX);

// The same listing made in parts, by several processes at once (under Wine
// a process resolves one name at a time, whatever its threads):
//   Listing top = list(root, 2);
//   Listing deep = folders_at(top, 2);           // what the parts list
//   part k: list_below(root, every folder of `deep` whose place is k modulo the parts)
//   join(top, deep, parts) == list(root)
Listing folders_at(const Listing& top, size_t levels);
// What is below each of `folders` (folder entries of a listing of `root`),
// one after another in their order, as list(root) gives it.
Listing list_below(const fs::path& root, const Listing& folders);
// `top` with what is below each folder of `deep` after it, taken from the
// part that listed it. Throws UserError when a part does not hold what it
// should (its file was cut, say).
Listing join(Listing top, const Listing& deep, std::vector<Listing> parts);

// A listing in a file, for another process of this program; load throws
// UserError naming the file when it cannot be read or is no listing.
void save(const Listing& listing, const fs::path& file);
Listing load(const fs::path& file);

}  // namespace korvalis::listing
