#pragma once
// The history's own thin layer over libgit2: one owner per handle, one
// check that turns a library failure into the user's Russian message, and
// the few reads every part of the history needs. Used inside history/ only.

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvalis::history::git {

namespace fs = std::filesystem;

// The library initialised once for the process (never shut down: a handle
// may outlive any caller's scope), without its check that the objects a new
// tree or commit names exist.
void init();

// Throws UserError "История версий: {what}: {libgit2's message}" when rc < 0.
void check(int rc, const char* what);

// A libgit2 handle with its free function.
template <class T, void (*Free)(T*)>
struct Handle {
  T* p = nullptr;
  Handle() = default;
  explicit Handle(T* raw) : p(raw) {}
  Handle(Handle&& o) noexcept : p(o.p) { o.p = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (p) Free(p);
    p = nullptr;
  }
  T* get() const { return p; }
  T** out() {
    reset();
    return &p;
  }
  explicit operator bool() const { return p != nullptr; }
};

using Repository = Handle<git_repository, git_repository_free>;
using Odb = Handle<git_odb, git_odb_free>;
using Tree = Handle<git_tree, git_tree_free>;
using TreeEntry = Handle<git_tree_entry, git_tree_entry_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Object = Handle<git_object, git_object_free>;
using Reference = Handle<git_reference, git_reference_free>;
using Signature = Handle<git_signature, git_signature_free>;
using TreeBuilder = Handle<git_treebuilder, git_treebuilder_free>;
using Revwalk = Handle<git_revwalk, git_revwalk_free>;
using Patch = Handle<git_patch, git_patch_free>;
using PackBuilder = Handle<git_packbuilder, git_packbuilder_free>;

struct Buf {
  git_buf b = GIT_BUF_INIT;
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf() { git_buf_dispose(&b); }
  std::string text() const { return b.ptr ? std::string(b.ptr, b.size) : std::string(); }
};

// A path for libgit2: UTF-8 with "/" separators.
std::string path_arg(const fs::path& p);

// The 40 hex digits of an id.
std::string hex(const git_oid& id);

// A version's id as the caller wrote it: 4 to 40 hex digits, resolved to
// the one commit they begin. Nothing for any other text or no such commit;
// UserError when the digits fit several.
std::optional<git_oid> commit_id(git_repository* repo, std::string_view text);

// The commit's first parent, or nothing for a root commit.
std::optional<git_oid> first_parent(git_repository* repo, const git_oid& commit);

// What the reference HEAD leads to, or nothing in a repository without
// commits.
std::optional<git_oid> head(git_repository* repo);

// The blob's bytes.
std::string blob_bytes(git_repository* repo, const git_oid& blob);

}  // namespace korvalis::history::git
