// The listing on Windows: one FindFirstFileExW/FindNextFileW pass per
// folder gives each entry's name, attributes and size; FindExInfoBasic
// leaves out the short 8.3 name, FIND_FIRST_EX_LARGE_FETCH asks for the
// entries in large batches.
#include "base/listing.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "base/files.h"
#include "base/pool.h"

namespace korvalis::listing {

namespace {

constexpr unsigned LISTING_THREADS = 8;

Entry unreadable(const fs::path::string_type& relative, DWORD err) {
  return {relative, Kind::unreadable, 0, std::error_code(static_cast<int>(err), std::system_category())};
}

// A folder of the tree: its own entries in the order of their names, and the
// node of each of its subfolders, in the same order.
struct Node {
  fs::path::string_type relative;
  size_t depth = 0;  // levels below the root
  Listing entries;
  std::vector<size_t> subfolders;
};

void list_folder(const fs::path& root, Node& node) {
  const fs::path pattern = files::system_path((node.relative.empty() ? root : root / node.relative) / L"*");
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // A drive's root with nothing in it has not even "." to list.
    if (const DWORD err = GetLastError(); err != ERROR_FILE_NOT_FOUND)
      node.entries.push_back(unreadable(node.relative, err));
    return;
  }
  do {
    const std::wstring_view name = d.cFileName;
    if (name == L"." || name == L"..") continue;
    Entry e;
    e.relative = node.relative.empty() ? std::wstring(name) : node.relative + L"\\" + std::wstring(name);
    if (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      e.kind = Kind::link;
    } else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      e.kind = Kind::folder;
    } else {
      e.kind = Kind::file;
      e.size = (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
      e.changed = static_cast<std::int64_t>((static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
                                            d.ftLastWriteTime.dwLowDateTime);
    }
    node.entries.push_back(std::move(e));
  } while (FindNextFileW(h, &d));
  const DWORD err = GetLastError();
  FindClose(h);
  std::sort(node.entries.begin(), node.entries.end(),
            [](const Entry& a, const Entry& b) { return name_less(a.relative, b.relative); });
  if (err != ERROR_NO_MORE_FILES) node.entries.push_back(unreadable(node.relative, err));
}

// The entries of `node` and, after each subfolder, what it holds.
void put_in_order(std::vector<Node>& nodes, size_t node, Listing& out) {
  size_t next = 0;
  for (Entry& e : nodes[node].entries) {
    const bool folder = e.kind == Kind::folder;
    fs::path::string_type relative = folder ? e.relative : fs::path::string_type();
    out.push_back(std::move(e));
    if (!folder) continue;
    // Too deep to be listed: the mark in place of what it holds.
    if (nodes[node].depth + 1 >= MAX_DEPTH) {
      out.push_back({std::move(relative), Kind::too_deep, 0, {}});
      continue;
    }
    // The folders of the last level listed have no node.
    if (next < nodes[node].subfolders.size()) put_in_order(nodes, nodes[node].subfolders[next++], out);
  }
}

// The folders of one depth are listed at once by several threads: each
// listing waits on the system (under Wine on its server) far more than it
// computes, and the waits overlap. `starts`: the folders to list, with
// `levels` levels of folders below each.
Listing walk(const fs::path& root, const std::vector<fs::path::string_type>& starts, size_t levels) {
  std::vector<Node> nodes(starts.size());
  std::vector<size_t> depth(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    nodes[i].relative = starts[i];
    nodes[i].depth = starts[i].empty() ? 0 : static_cast<size_t>(std::count(starts[i].begin(), starts[i].end(), L'\\')) + 1;
    depth[i] = i;
  }
  parallel::Pool pool(LISTING_THREADS - 1);
  for (size_t level = 0; !depth.empty() && level < levels; ++level) {
    pool.run(depth.size(), [&](size_t i) { list_folder(root, nodes[depth[i]]); });
    if (level + 1 == levels) break;
    std::vector<size_t> deeper;
    for (const size_t n : depth) {
      for (size_t k = 0; k < nodes[n].entries.size(); ++k) {
        if (nodes[n].entries[k].kind != Kind::folder || nodes[n].depth + 1 >= MAX_DEPTH) continue;
        Node sub;
        sub.relative = nodes[n].entries[k].relative;
        sub.depth = nodes[n].depth + 1;
        nodes.push_back(std::move(sub));
        nodes[n].subfolders.push_back(nodes.size() - 1);
        deeper.push_back(nodes.size() - 1);
      }
    }
    depth = std::move(deeper);
  }
  Listing out;
  for (size_t i = 0; i < starts.size(); ++i) put_in_order(nodes, i, out);
  return out;
}

}  // namespace

Listing list(const fs::path& root, size_t levels) { return walk(root, {fs::path::string_type()}, levels); }

Listing list_below(const fs::path& root, const Listing& folders) {
  std::vector<fs::path::string_type> starts;
  for (const Entry& folder : folders) starts.push_back(folder.relative);
  return walk(root, starts, SIZE_MAX);
}

}  // namespace korvalis::listing
