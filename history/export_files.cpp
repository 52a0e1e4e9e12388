// An export's files read as blobs, by several threads at once.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <openssl/evp.h>

#include "base/errors.h"
#include "base/files.h"
#include "history/compare.h"
#include "history/git.h"

namespace korvalis::history {

std::vector<std::string> export_files(const listing::Listing& listing) {
  std::vector<std::string> out;
  for (const listing::Entry& e : listing) {
    // A folder left out would read as removed files.
    if (e.kind == listing::Kind::unreadable)
      throw UserError("Не удалось прочитать папку выгрузки " + files::path_text(fs::path(e.relative)) + ": " +
                      e.error.message());
    if (e.kind != listing::Kind::file) continue;
    std::string path = files::path_text(fs::path(e.relative));
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    if (path == "ConfigDumpInfo.xml") continue;
    out.push_back(std::move(path));
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// A blob's id as git makes it, SHA-1 of "blob <size>\0" and the bytes,
// through OpenSSL's SHA-1 (an order of magnitude faster than the
// collision-detecting one libgit2 hashes with; what it writes it hashes
// again itself).
git_oid blob_id(std::string_view bytes) {
  const std::string head = "blob " + std::to_string(bytes.size()) + std::string(1, '\0');
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), head.data(), head.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
    throw UserError("История версий: не удалось вычислить SHA-1");
  git_oid id;
  git_oid_fromraw(&id, digest);
  return id;
}

}  // namespace

std::map<std::string, git_oid> blob_ids(const fs::path& root, const std::vector<std::string>& paths,
                                        const fs::path& repository) {
  git::init();
  std::vector<git_oid> ids(paths.size());
  std::atomic<size_t> next{0};
  std::mutex failed_mu;
  std::exception_ptr failed;
  auto work = [&] {
    try {
      // Each thread its own handles: libgit2 shares none between threads.
      git::Repository repo;
      git::Odb odb;
      if (!repository.empty()) {
        git::check(git_repository_open_bare(repo.out(), git::path_arg(repository).c_str()), "открытие репозитория");
        git::check(git_repository_odb(odb.out(), repo.get()), "открытие базы объектов");
      }
      for (size_t i; (i = next++) < paths.size();) {
        {
          std::lock_guard lock(failed_mu);
          if (failed) return;
        }
        const std::string bytes = files::read_file(root / files::utf8_path(paths[i]));
        ids[i] = blob_id(bytes);
        // A blob the repository holds already is not written again.
        if (odb && !git_odb_exists(odb.get(), &ids[i]))
          git::check(git_odb_write(&ids[i], odb.get(), bytes.data(), bytes.size(), GIT_OBJECT_BLOB),
                     "запись файла");
      }
    } catch (...) {
      std::lock_guard lock(failed_mu);
      if (!failed) failed = std::current_exception();
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads && t < paths.size(); ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failed) std::rethrow_exception(failed);
  std::map<std::string, git_oid> out;
  for (size_t i = 0; i < paths.size(); ++i) out.emplace(paths[i], ids[i]);
  return out;
}

}  // namespace korvalis::history
