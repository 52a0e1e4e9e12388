#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <cstring>
#include <fstream>
#include <random>

#include <sys/stat.h>

#include "base/errors.h"
#include "base/platform.h"

namespace korvalis::files {

namespace {
std::string system_error_text(int err) { return errno_text(err); }

// The size of an open file in bytes, -1 when the system cannot tell.
long long open_file_size(std::FILE* f) {
#ifdef _WIN32
  struct _stat64 st;
  return _fstat64(_fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
#else
  struct stat st;
  return ::fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
#endif
}
}  // namespace

std::string read_file(const fs::path& path) {
#ifdef _WIN32
  std::FILE* f = _wfopen(system_path(path).c_str(), L"rb");
#else
  std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
  if (!f) throw UserError("Не удалось открыть файл " + path_text(path) + ": " + system_error_text(errno));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, &std::fclose);
  // One read into a buffer of the file's size; a file that grows or cannot
  // tell its size is read on in chunks.
  // The size of the open file, not of the name again: on Windows under Wine
  // every look-up by name costs a round trip to the server.
  const long long expected = open_file_size(f);
  std::string bytes(expected < 0 ? 0 : static_cast<size_t>(expected), '\0');
  size_t have = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
  bytes.resize(have);
  if (static_cast<long long>(have) == expected || expected < 0) {
    char buf[65536];
    for (;;) {
      size_t n = std::fread(buf, 1, sizeof buf, f);
      bytes.append(buf, n);
      if (n < sizeof buf) break;
    }
  }
  if (std::ferror(f)) {
    throw UserError("Не удалось прочитать файл " + path_text(path) + ": " + system_error_text(errno));
  }
  return bytes;
}

namespace {
// Writes bytes to `file`; a failure names `shown`, the file the user knows.
void write_bytes(const fs::path& file, std::string_view bytes, const fs::path& shown) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.flush();
  if (!out) {
    throw UserError("Не удалось записать файл " + path_text(shown) + ": " + system_error_text(errno));
  }
}
}  // namespace

void write_file(const fs::path& path, std::string_view bytes) { write_bytes(path, bytes, path); }

fs::path hidden_sibling(const fs::path& path, std::string_view suffix) {
  std::random_device rd;
  fs::path name = utf8_path(".");
  name += path.filename();
  name += utf8_path("." + std::to_string(rd() % 1000000000) + std::string(suffix));
  return path.parent_path() / name;
}

bool is_hidden_sibling(std::string_view name, std::string_view suffix) {
  if (!name.starts_with('.') || !name.ends_with(suffix)) return false;
  name.remove_suffix(suffix.size());
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < 2 || dot + 1 == name.size()) return false;
  return name.find_first_not_of("0123456789", dot + 1) == std::string_view::npos;
}

size_t remove_leftovers(const fs::path& folder, const std::function<bool(const std::string& name)>& left_over) {
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!left_over(path_text(it->path().filename()))) continue;
    std::error_code rec;
    if (fs::remove_all(it->path(), rec) > 0 && !rec) ++removed;
  }
  return removed;
}

void write_atomic(const fs::path& path, std::string_view bytes) {
  const fs::path temp = hidden_sibling(path, ".tmp");
  try {
    write_bytes(temp, bytes, path);
    platform::sync_file(temp);
    if (const std::error_code ec = platform::replace_file(temp, path))
      throw UserError("Не удалось записать файл " + path_text(path) + ": " + korvalis::error_text(ec));
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
}

fs::path system_path(const fs::path& path) {
#ifdef _WIN32
  constexpr size_t LONG = 260 - 12;
  const std::wstring& native = path.native();
  if (native.size() < LONG || native.starts_with(L"\\\\?\\") || !path.is_absolute()) return path;
  std::wstring normal = path.lexically_normal().native();
  std::replace(normal.begin(), normal.end(), L'/', L'\\');
  if (normal.starts_with(L"\\\\")) return fs::path(L"\\\\?\\UNC\\" + normal.substr(2));
  return fs::path(L"\\\\?\\" + normal);
#else
  return path;
#endif
}

void create_folders(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  const fs::path root = folder.root_path();
  if (folder.has_root_name() && !fs::exists(root, ec))
    throw UserError("Не удалось создать папку " + path_text(folder) + ": нет диска " + path_text(folder.root_name()));
  fs::create_directories(system_path(folder), ec);
  if (ec) throw UserError("Не удалось создать папку " + path_text(folder) + ": " + korvalis::error_text(ec));
}

fs::path absolute_normal(const fs::path& path) {
  return fs::absolute(path).lexically_normal();
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(fs::absolute(inner), ec);
  if (ec) a = absolute_normal(inner);
  fs::path b = fs::weakly_canonical(fs::absolute(outer), ec);
  if (ec) b = absolute_normal(outer);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

TempDir::TempDir(std::string_view prefix) {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        fs::temp_directory_path() / utf8_path(std::string(prefix) + "-" + std::to_string(gen() % 1000000000));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw UserError("Не удалось создать временную папку в " + path_text(fs::temp_directory_path()));
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::optional<FileStamp> stamp_of(const fs::path& db_file) {
  FileStamp s;
  if (!platform::file_size_and_time(db_file, s.size, s.changed)) return std::nullopt;
  fs::path wal = db_file;
  wal += "-wal";
  // An empty log holds nothing: a reader that opens the file may make one.
  if (platform::file_size_and_time(wal, s.wal_size, s.wal_changed) && s.wal_size == 0) {
    s.wal_size = -1;
    s.wal_changed = 0;
  }
  return s;
}

}  // namespace korvalis::files
