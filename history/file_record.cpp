/*
 * Keeps a binary snapshot of one version's files on disk, so that a later run can tell which of
 * them changed. save_record writes the header line, the tree, the entries and last a SHA-1 of all
 * that; load_record checks that sum before Reader parses a byte, and answers nothing for a record
 * that breaks a rule. Entries are stored as differences from the path before, so they can only be
 * read front to back. save_record does not sort: files out of path_less order are written, and
 * refused at the next load.
 */
#include "history/file_record.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"

namespace korvalis::history {

namespace {

constexpr std::string_view HEADER = "korvalis-history-files 1\n";
// Stands in the file for a missing mtime, so a real time of this value would read back as missing.
constexpr std::int64_t NO_TIME = INT64_MIN;
constexpr size_t ID = GIT_OID_RAWSZ;

template <class T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads the record's bytes from the front; any read past the end fails it.
struct Reader {
  std::string_view rest;
  // Never goes back to true, so a caller may read several fields and test it once after them.
  bool ok = true;
  std::string_view take(size_t n) {
    if (n > rest.size()) {
      ok = false;
      return {};
    }
    const std::string_view out = rest.substr(0, n);
    rest.remove_prefix(n);
    return out;
  }
  template <class T>
  T get() {
    T value{};
    const std::string_view bytes = take(sizeof value);
    // Copied rather than cast: the fields follow paths of any length and are not aligned.
    if (ok) std::memcpy(&value, bytes.data(), sizeof value);
    return value;
  }
  void id(git_oid& out) {
    const std::string_view bytes = take(ID);
    if (ok) git_oid_fromraw(&out, reinterpret_cast<const unsigned char*>(bytes.data()));
  }
};

}  // namespace

bool path_less(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) {
      if (a[i] == '/' || b[i] == '/') return a[i] == '/';
      // UTF-8 bytes of Cyrillic letters are 0x80 and above; as signed chars they would be negative
      // and sort before ASCII.
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
  // A path that begins the other goes first. Equal paths give false, which lets load_record refuse
  // duplicates with the same call.
  return a.size() < b.size();
}

git_oid sha1(std::initializer_list<std::string_view> parts) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1;
  for (std::string_view part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
    throw UserError("История версий: не удалось вычислить SHA-1");
  git_oid id;
  git_oid_fromraw(&id, digest);
  return id;
}

std::optional<FileRecord> load_record(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::string bytes;
  try {
    bytes = files::read_file(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Without the size test the subtraction below would wrap around for a short file.
  if (bytes.size() < HEADER.size() + ID || !bytes.starts_with(HEADER)) return std::nullopt;
  const std::string_view body(bytes.data(), bytes.size() - ID);
  const git_oid actual = sha1({body});
  if (std::memcmp(actual.id, bytes.data() + body.size(), ID) != 0) return std::nullopt;

  Reader in{body.substr(HEADER.size())};
  FileRecord out;
  in.id(out.tree);
  const auto count = in.get<std::uint64_t>();
  // Each file takes at least 40 bytes: no count beyond what the bytes hold.
  if (!in.ok || count > in.rest.size() / 40) return std::nullopt;
  out.files.resize(count);
  for (size_t i = 0; i < count && in.ok; ++i) {
    RecordedFile& f = out.files[i];
    const auto shared = in.get<std::uint16_t>(), rest = in.get<std::uint16_t>();
    if (i == 0 ? shared != 0 : shared > out.files[i - 1].path.size()) return std::nullopt;
    const std::string_view tail = in.take(rest);
    if (!in.ok) return std::nullopt;
    f.path.reserve(shared + rest);
    // After "Ext/A.bsl", shared 4 and the rest "B.bsl" make "Ext/B.bsl".
    if (shared > 0) f.path.assign(out.files[i - 1].path, 0, shared);
    f.path += tail;
    f.size = in.get<std::uint64_t>();
    if (const auto time = in.get<std::int64_t>(); time != NO_TIME) f.mtime = time;
    in.id(f.blob);
    if (f.path.empty() || (i > 0 && !path_less(out.files[i - 1].path, f.path))) return std::nullopt;
  }
  if (!in.ok || !in.rest.empty()) return std::nullopt;
  return out;
}

bool save_record(const FileRecord& record, const fs::path& file) {
  std::string bytes(HEADER);
  bytes.reserve(record.files.size() * 80);
  bytes.append(reinterpret_cast<const char*>(record.tree.id), ID);
  put<std::uint64_t>(bytes, record.files.size());
  bool writable = true;
  std::string_view previous;
  for (const RecordedFile& f : record.files) {
    size_t shared = 0;
    while (shared < previous.size() && shared < f.path.size() && previous[shared] == f.path[shared]) ++shared;
    const size_t rest = f.path.size() - shared;
    // A length over 65535 does not fit its field. The cut value below never reaches the disk: an
    // unwritable record skips the write, and the old one is removed.
    if (shared > UINT16_MAX || rest > UINT16_MAX) writable = false;
    put<std::uint16_t>(bytes, static_cast<std::uint16_t>(shared));
    put<std::uint16_t>(bytes, static_cast<std::uint16_t>(rest));
    bytes.append(f.path, shared, rest);
    put<std::uint64_t>(bytes, f.size);
    put<std::int64_t>(bytes, f.mtime ? *f.mtime : NO_TIME);
    bytes.append(reinterpret_cast<const char*>(f.blob.id), ID);
    previous = f.path;
  }
  const git_oid sum = sha1({bytes});
  bytes.append(reinterpret_cast<const char*>(sum.id), ID);

  // A reader finds the old record or the new one under the final name, not a half-written one.
  const fs::path temp = files::hidden_sibling(file, ".tmp");
  std::error_code ec;
  if (writable) {
    try {
      files::write_file(temp, bytes);
      if (!platform::replace_file(temp, file)) return true;
    } catch (const std::exception&) {
      // left as no record below
    }
    fs::remove(temp, ec);
  }
  fs::remove(file, ec);
  return false;
}

}  // namespace korvalis::history
