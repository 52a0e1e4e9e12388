/*
 * Wraps the libgit2 calls that the history's readers and writers share. init has to run before the
 * others, as the library needs it. Failures go through check and become a UserError, while a thing
 * that is merely absent comes back as an empty optional. Ids and bytes are returned as copies,
 * because the library's own pointers die with the handle they came from.
 */
#include "history/git.h"

#include <mutex>

#include "base/errors.h"
#include "base/files.h"

namespace korvalis::history::git {

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // The history writes trees of blobs it has just written or found there
    // and commits of trees it has just written: the library's check of each
    // object a new one names (reading the header of every blob of a tree)
    // proves nothing more.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_OBJECT_CREATION, 0);
  });
}

void check(int rc, const char* what) {
  if (rc >= 0) return;
  // Read at once: a later libgit2 call on this thread may replace the message.
  const git_error* e = git_error_last();
  throw UserError(std::string("История версий: ") + what + ": " + (e && e->message ? e->message : "ошибка libgit2"));
}

std::string path_arg(const fs::path& p) {
  std::string s = files::path_text(p);
#ifdef _WIN32
  for (char& c : s)
    if (c == '\\') c = '/';
#endif
  return s;
}

std::string hex(const git_oid& id) {
  char out[GIT_OID_HEXSZ + 1];
  git_oid_tostr(out, sizeof out, &id);
  return out;
}

std::optional<git_oid> commit_id(git_repository* repo, std::string_view text) {
  // Four digits is the shortest prefix libgit2 looks up.
  if (text.size() < 4 || text.size() > GIT_OID_HEXSZ) return std::nullopt;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  git_oid prefix;
  if (git_oid_fromstrn(&prefix, text.data(), text.size()) < 0) return std::nullopt;
  Object found;
  // Asking for a commit keeps the id of a tree or blob from passing as a version.
  const int rc = git_object_lookup_prefix(found.out(), repo, &prefix, text.size(), GIT_OBJECT_COMMIT);
  if (rc == GIT_ENOTFOUND) return std::nullopt;
  if (rc == GIT_EAMBIGUOUS) throw UserError("Версия " + std::string(text) + " неоднозначна: укажите больше знаков");
  if (rc < 0) return std::nullopt;
  return *git_object_id(found.get());
}

std::optional<git_oid> first_parent(git_repository* repo, const git_oid& commit) {
  Commit c;
  check(git_commit_lookup(c.out(), repo, &commit), "чтение версии");
  if (git_commit_parentcount(c.get()) == 0) return std::nullopt;
  return *git_commit_parent_id(c.get(), 0);
}

std::optional<git_oid> head(git_repository* repo) {
  git_oid id;
  const int rc = git_reference_name_to_id(&id, repo, "HEAD");
  // A new repository has a HEAD that names a branch without commits; that is an empty history, not
  // an error.
  if (rc == GIT_ENOTFOUND || rc == GIT_EUNBORNBRANCH) return std::nullopt;
  check(rc, "чтение HEAD");
  return id;
}

std::string blob_bytes(git_repository* repo, const git_oid& blob) {
  Blob b;
  check(git_blob_lookup(b.out(), repo, &blob), "чтение файла");
  const auto* data = static_cast<const char*>(git_blob_rawcontent(b.get()));
  // Built from the size, so NUL bytes inside a binary file are kept.
  return std::string(data, static_cast<size_t>(git_blob_rawsize(b.get())));
}

}  // namespace korvalis::history::git
