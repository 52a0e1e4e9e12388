// An export's files read as blobs, by several threads at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <git2/sys/odb_backend.h>

#include "base/cpus.h"
#include "base/errors.h"
#include "base/files.h"
#include "history/compare.h"
#include "history/git.h"

namespace korvalis::history {

std::vector<ExportFile> export_files(const listing::Listing& listing) {
  std::vector<ExportFile> out;
  for (const listing::Entry& e : listing) {
    // A folder left out would read as removed files.
    if (e.kind == listing::Kind::unreadable)
      throw UserError("Не удалось прочитать папку выгрузки " + files::path_text(fs::path(e.relative)) + ": " +
                      e.error.message());
    if (e.kind != listing::Kind::file) continue;
#ifdef _WIN32
    std::string path = files::path_text(fs::path(e.relative));
    std::replace(path.begin(), path.end(), '\\', '/');
#else
    std::string path = e.relative;  // UTF-8 with "/" already
#endif
    if (path == "ConfigDumpInfo.xml") continue;
    out.push_back({std::move(path), e.size, e.modified});
  }
  // The listing's order already, unless it was made some other way.
  const auto less = [](const ExportFile& a, const ExportFile& b) { return path_less(a.path, b.path); };
  if (!std::is_sorted(out.begin(), out.end(), less)) std::sort(out.begin(), out.end(), less);
  return out;
}

namespace {

// A blob's id as git makes it, SHA-1 of "blob <size>\0" and the bytes.
git_oid blob_id(std::string_view bytes) {
  const std::string head = "blob " + std::to_string(bytes.size()) + std::string(1, '\0');
  return sha1({head, bytes});
}

}  // namespace

std::vector<RecordedFile> scan_files(const fs::path& root, std::vector<ExportFile> files,
                                     const std::vector<RecordedFile>* known, const fs::path& repository) {
  git::init();
  // A time this late may yet be given again to a later write of the file.
  const std::int64_t racy_from =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch() - RACY)
          .count();
  // Each file's entry in the record, if it has one: both are by path.
  std::vector<const RecordedFile*> before(files.size(), nullptr);
  if (known)
    for (size_t i = 0, k = 0; i < files.size() && k < known->size();) {
      if (files[i].path == (*known)[k].path) before[i++] = &(*known)[k++];
      else if (path_less(files[i].path, (*known)[k].path)) ++i;
      else ++k;
    }
  std::vector<RecordedFile> out(files.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failed_mu;
  std::exception_ptr failed;
  auto work = [&] {
    try {
      // Each thread its own handles: libgit2 shares none between threads.
      git::Repository repo;
      git::Odb odb;
      git_odb_backend* loose = nullptr;
      const std::unique_ptr<git_odb_backend*, void (*)(git_odb_backend**)> loose_owner(&loose, [](git_odb_backend** b) {
        if (*b) (*b)->free(*b);
      });
      for (size_t i; !stop && (i = next++) < files.size();) {
        RecordedFile& f = out[i];
        f.path = std::move(files[i].path);
        f.size = files[i].size;
        if (files[i].modified < racy_from) f.mtime = files[i].modified;
        const RecordedFile* was = before[i];
        if (was && f.mtime && was->mtime == f.mtime && was->size == f.size) {
          f.blob = was->blob;
          continue;
        }
        const std::string bytes = files::read_file(root / files::utf8_path(f.path));
        // What was read is what the record keeps: its size with its blob.
        if (bytes.size() != f.size) {
          f.size = bytes.size();
          f.mtime.reset();
        }
        f.blob = blob_id(bytes);
        if (repository.empty()) continue;
        if (!odb) {
          git::check(git_repository_open_bare(repo.out(), git::path_arg(repository).c_str()), "открытие репозитория");
          git::check(git_repository_odb(odb.out(), repo.get()), "открытие базы объектов");
          // The objects' own loose store with the library's defaults, to
          // write a blob under the id hashed above: the library's own write
          // would hash it again with its slower, collision-detecting SHA-1.
          git::check(git_odb_backend_loose(&loose, git::path_arg(repository / "objects").c_str(), -1, 0, 0, 0),
                     "открытие базы объектов");
        }
        // A blob the repository holds already is not written again. Its
        // packs are as they were when opened: only `prune` writes one, under
        // the same lock.
        if (!git_odb_exists_ext(odb.get(), &f.blob, GIT_ODB_LOOKUP_NO_REFRESH))
          git::check(loose->write(loose, &f.blob, bytes.data(), bytes.size(), GIT_OBJECT_BLOB), "запись файла");
      }
    } catch (...) {
      stop = true;
      std::lock_guard lock(failed_mu);
      if (!failed) failed = std::current_exception();
    }
  };
  const size_t threads = std::min<size_t>(platform::usable_cpus(), files.size());
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failed) std::rethrow_exception(failed);
  return out;
}

std::map<std::string, git_oid> blob_ids(const fs::path& root, std::vector<ExportFile> files) {
  std::map<std::string, git_oid> out;
  for (RecordedFile& f : scan_files(root, std::move(files), nullptr, {})) out.emplace(std::move(f.path), f.blob);
  return out;
}

}  // namespace korvalis::history
