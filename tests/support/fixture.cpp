/*
 * Puts files on disk for tests and reads results back as plain strings. The text forms of write
 * convert the relative path and pass it to the path form, and the file form of rows opens a
 * connection and hands it to the other. corpus_export shares one unpacked tree between processes
 * through the temporary folder.
 */
#include "tests/support/fixture.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace korvalis::testing {

void write(const fs::path& root, const fs::path& relative, std::string_view bytes) {
  const fs::path p = root / relative;
  fs::create_directories(p.parent_path());
  files::write_file(p, bytes);
}

// A literal converts equally well to a path and to a string, so without this form such a call
// would be ambiguous.
void write(const fs::path& root, const char* relative, std::string_view bytes) {
  write(root, files::utf8_path(relative), bytes);
}

void write(const fs::path& root, const std::string& relative, std::string_view bytes) {
  write(root, files::utf8_path(relative), bytes);
}

fs::path demo_export() { return fs::path(KORVALIS_SOURCE_DIR) / "examples" / "demo"; }
fs::path demo_extensions() { return fs::path(KORVALIS_SOURCE_DIR) / "examples" / "demo_extensions"; }

std::optional<fs::path> corpus_export() {
  const fs::path archive = fs::path(KORVALIS_SOURCE_DIR) / ".." / "shared" / "corpus" / "ssl31.tar.xz";
  if (!fs::exists(archive)) return std::nullopt;
  // Unpacked once per machine, outside the project tree; parallel tests
  // race to rename a private copy into place and the first one wins.
  const fs::path target = fs::temp_directory_path() / "korvalis-corpus";
  if (!fs::exists(target / "ssl31" / "Configuration.xml")) {
    const fs::path mine = target.string() + ".tmp-" + std::to_string(getpid());
    fs::remove_all(mine);
    fs::create_directories(mine);
    const std::string cmd = "tar -xJf '" + archive.string() + "' -C '" + mine.string() + "'";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    std::error_code ec;
    // A folder cannot be renamed over one that has files in it, so the loser of the race gets an
    // error, drops its own copy and uses the winner's.
    fs::rename(mine, target, ec);
    if (ec) fs::remove_all(mine);
  }
  return target / "ssl31";
}

std::string native_path(std::initializer_list<const char*> parts) {
  std::string out;
  for (const char* part : parts) out += (out.empty() ? "" : std::string(1, fs::path::preferred_separator)) + part;
  return out;
}

Rows rows(sqlite::Db& db, const std::string& sql) {
  auto q = db.prepare(sql);
  Rows out;
  while (q.step()) {
    std::vector<std::string> row;
    for (int i = 0; i < q.column_count(); ++i) row.push_back(q.text(i));
    out.push_back(row);
  }
  return out;
}

Rows rows(const fs::path& db, const std::string& sql) {
  auto conn = sqlite::open_read_only(db);
  return rows(conn, sql);
}

std::string gunzip(std::string_view bytes) {
  z_stream z{};
  // 15 is the largest window, and 16 more makes zlib accept only a gzip header.
  if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  int rc = Z_OK;
  // Input that ends early makes inflate return Z_BUF_ERROR once it can get no further, which ends
  // the loop.
  while (rc == Z_OK) {
    char piece[16384];
    z.next_out = reinterpret_cast<Bytef*>(piece);
    z.avail_out = sizeof piece;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(piece, sizeof piece - z.avail_out);
  }
  // Bytes left over, such as a second member, are refused too. The state is freed before the
  // throw.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) throw std::runtime_error("not one gzip member");
  return out;
}

}  // namespace korvalis::testing
