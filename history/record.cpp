// Writing the history: one commit per changed export, and the pruning of
// old versions. Every writer holds the rebuild's lock.
#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "base/cpus.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"
#include "history/compare.h"
#include "history/git.h"

namespace korvalis::history {

namespace {

constexpr const char* BRANCH = "refs/heads/main";
constexpr const char* AUTHOR = "Korvalis";
constexpr const char* EMAIL = "korvalis@localhost";
constexpr const char* PACK_STAGING = "pack.new";  // in objects/, where prune writes its pack first

// Removes a file or a folder with everything in it; git writes its objects
// read-only, which Windows does not delete until they are writable again.
void remove_all_of(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec))
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(path);
}

// What a killed writer may have left: lock files of references and of the
// repository's files, temporary objects and packs. Only a writer, under the
// rebuild's lock, clears them.
void clear_leftovers(const fs::path& repository) {
  std::error_code ec;
  auto clear_in = [&](const fs::path& folder, auto is_leftover) {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = files::path_text(it->path().filename());
      if (it->is_regular_file(ec) && is_leftover(name)) fs::remove(it->path(), ec);
    }
  };
  auto temporary = [](const std::string& n) { return n.starts_with("tmp_"); };
  clear_in(repository, [](const std::string& n) {
    return n.ends_with(".lock") || files::is_hidden_sibling(n, ".tmp");  // and a record's temporary file
  });
  for (fs::recursive_directory_iterator it(repository / "refs", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && files::path_text(it->path().filename()).ends_with(".lock"))
      fs::remove(it->path(), ec);
  clear_in(repository / "objects", temporary);
  std::error_code ignored;
  if (fs::exists(repository / "objects" / PACK_STAGING, ignored)) remove_all_of(repository / "objects" / PACK_STAGING);
  clear_in(repository / "objects" / "pack", [](const std::string& n) { return n.starts_with("tmp_") || n.ends_with(".lock"); });
}

// The bare repository at `repository`, made when missing: made whole beside
// it and renamed into place, so no half-made repository is ever there.
git::Repository open_for_writing(const fs::path& repository) {
  git::init();
  std::error_code ec;
  if (!fs::exists(repository / "HEAD", ec)) {
    const fs::path fresh = repository.parent_path() / (files::path_text(repository.filename()) + ".new");
    remove_all_of(fresh);
    fs::create_directories(repository.parent_path());
    git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    options.flags = GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_NO_REINIT;
    options.initial_head = "main";
    options.description = "Korvalis: версии выгрузки конфигурации";
    git::Repository made;
    git::check(git_repository_init_ext(made.out(), git::path_arg(fresh).c_str(), &options), "создание репозитория");
    made.reset();
    if (fs::exists(repository, ec)) remove_all_of(repository);  // no HEAD: a folder that never became one
    fs::rename(fresh, repository);
    platform::sync_folder(repository.parent_path());
  }
  clear_leftovers(repository);
  git::Repository repo;
  git::check(git_repository_open_bare(repo.out(), git::path_arg(repository).c_str()), "открытие репозитория");
  return repo;
}

// The tree of the files `items` (by path_less: a folder's files side by
// side), written folder by folder from the deepest ones up, the folders of
// one depth on several threads (an export of 80,000 folders has as many
// trees to write).
git_oid write_tree(const fs::path& repository, const std::vector<RecordedFile>& items) {
  struct Folder {
    size_t depth = 0;
    std::string name;  // in its parent
    std::vector<std::pair<std::string_view, const git_oid*>> files;
    std::vector<size_t> folders;
    git_oid id{};
  };
  std::vector<Folder> folders(1);  // [0]: the top
  std::vector<size_t> open{0};     // the folders the last path lies in, the top first
  std::string_view last;            // that path's folder, with its "/"
  for (const RecordedFile& f : items) {
    const std::string_view path = f.path;
    const size_t cut = path.rfind('/');
    const std::string_view folder = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
    if (folder != last) {
      // Back up to the folder both share, then down into the new one.
      size_t shared = 0, level = 0;
      for (size_t i = 0; i < std::min(folder.size(), last.size()) && folder[i] == last[i]; ++i)
        if (folder[i] == '/') shared = i + 1, ++level;
      open.resize(level + 1);
      for (size_t from = shared, slash; (slash = folder.find('/', from)) != std::string_view::npos; from = slash + 1) {
        Folder made;
        made.depth = open.size();
        made.name = folder.substr(from, slash - from);
        folders[open.back()].folders.push_back(folders.size());
        open.push_back(folders.size());
        folders.push_back(std::move(made));
      }
      last = folder;
    }
    folders[open.back()].files.emplace_back(path.substr(folder.size()), &f.blob);
  }

  std::vector<std::vector<size_t>> by_depth;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (by_depth.size() <= folders[i].depth) by_depth.resize(folders[i].depth + 1);
    by_depth[folders[i].depth].push_back(i);
  }
  const size_t threads = platform::usable_cpus();
  std::vector<git::Repository> repos(threads);
  for (git::Repository& r : repos)
    git::check(git_repository_open_bare(r.out(), git::path_arg(repository).c_str()), "открытие репозитория");
  for (auto level = by_depth.rbegin(); level != by_depth.rend(); ++level) {
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failed_mu;
    std::exception_ptr failed;
    auto work = [&](git_repository* repo) {
      try {
        for (size_t k; !stop && (k = next++) < level->size();) {
          Folder& folder = folders[(*level)[k]];
          git::TreeBuilder builder;
          git::check(git_treebuilder_new(builder.out(), repo, nullptr), "сборка дерева");
          for (const auto& [name, blob] : folder.files)
            git::check(git_treebuilder_insert(nullptr, builder.get(), std::string(name).c_str(), blob,
                                              GIT_FILEMODE_BLOB),
                       "сборка дерева");
          for (size_t sub : folder.folders)
            git::check(git_treebuilder_insert(nullptr, builder.get(), folders[sub].name.c_str(), &folders[sub].id,
                                              GIT_FILEMODE_TREE),
                       "сборка дерева");
          git::check(git_treebuilder_write(&folder.id, builder.get()), "запись дерева");
        }
      } catch (...) {
        stop = true;
        std::lock_guard lock(failed_mu);
        if (!failed) failed = std::current_exception();
      }
    };
    const size_t used = std::min(threads, level->size());
    std::vector<std::thread> pool;
    for (size_t t = 1; t < used; ++t) pool.emplace_back(work, repos[t].get());
    work(repos[0].get());
    for (std::thread& t : pool) t.join();
    if (failed) std::rethrow_exception(failed);
  }
  return folders[0].id;
}

// The folders a path lies in: "a/b/c.bsl" -> "a", "a/b".
template <class F>
void for_each_folder(std::string_view path, F&& f) {
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    f(path.substr(0, slash));
}

// The tree of `now` made from `base`, the tree of `before` (both by
// path_less), by changing only the paths that differ; nothing when a file
// takes the place of a folder or a folder that of a file, which the
// library's update does not do (then the whole tree is written).
std::optional<git_oid> update_tree(git_repository* repo, git_tree* base, const std::vector<RecordedFile>& before,
                                   const std::vector<RecordedFile>& now) {
  std::vector<git_tree_update> updates;
  std::set<std::string_view> added, removed;
  for (size_t i = 0, k = 0; i < now.size() || k < before.size();) {
    const int order = i == now.size()                ? 1
                      : k == before.size()           ? -1
                      : now[i].path == before[k].path ? 0
                      : path_less(now[i].path, before[k].path) ? -1
                                                               : 1;
    if (order == 0) {
      if (!git_oid_equal(&now[i].blob, &before[k].blob))
        updates.push_back({GIT_TREE_UPDATE_UPSERT, now[i].blob, GIT_FILEMODE_BLOB, now[i].path.c_str()});
      ++i, ++k;
    } else if (order < 0) {
      updates.push_back({GIT_TREE_UPDATE_UPSERT, now[i].blob, GIT_FILEMODE_BLOB, now[i].path.c_str()});
      added.insert(now[i++].path);
    } else {
      updates.push_back({GIT_TREE_UPDATE_REMOVE, {}, GIT_FILEMODE_BLOB, before[k].path.c_str()});
      removed.insert(before[k++].path);
    }
  }
  if (updates.empty()) return *git_tree_id(base);
  bool kinds_kept = true;
  for (const auto& [paths, others] : {std::pair{&added, &removed}, std::pair{&removed, &added}})
    for (std::string_view p : *paths)
      for_each_folder(p, [&](std::string_view folder) { kinds_kept = kinds_kept && !others->contains(folder); });
  if (!kinds_kept) return std::nullopt;
  git_oid id;
  git::check(git_tree_create_updated(&id, repo, base, updates.size(), updates.data()), "сборка дерева");
  return id;
}

git::Tree tree_of_commit(git_repository* repo, const git_oid& commit) {
  git::Commit c;
  git::check(git_commit_lookup(c.out(), repo, &commit), "чтение версии");
  git::Tree t;
  git::check(git_commit_tree(t.out(), c.get()), "чтение дерева версии");
  return t;
}

}  // namespace

std::optional<Recorded> record_export(const fs::path& repository, const fs::path& source,
                                      const listing::Listing& files, std::time_t when,
                                      const std::function<bool()>& proceed) {
  git::Repository repo = open_for_writing(repository);
  const std::optional<git_oid> parent = git::head(repo.get());
  git::Tree parent_tree;
  git::Commit parent_commit;
  if (parent) {
    parent_tree = tree_of_commit(repo.get(), *parent);
    git::check(git_commit_lookup(parent_commit.out(), repo.get(), &*parent), "чтение версии");
  }
  // What the newest version's files were, when the record is of it, read
  // while the listing is taken in.
  const fs::path record_file = repository / FILE_RECORD;
  std::future<std::optional<FileRecord>> loading = std::async(std::launch::async, load_record, record_file);
  std::vector<ExportFile> listed = export_files(files);
  std::optional<FileRecord> known = loading.get();
  if (known && !(parent && git_oid_equal(&known->tree, git_tree_id(parent_tree.get())))) known.reset();

  FileRecord now;
  now.files = scan_files(source, std::move(listed), known ? &known->files : nullptr, repository);
  const std::optional<git_oid> updated =
      known ? update_tree(repo.get(), parent_tree.get(), known->files, now.files) : std::nullopt;
  now.tree = updated ? *updated : write_tree(repository, now.files);
  // The record of the files as they are, whether or not a version comes of
  // them (times change without the bytes).
  auto keep_record = [&] {
    if (!known || known->files != now.files || !git_oid_equal(&known->tree, &now.tree))
      save_record(now, record_file);
  };
  if (parent && git_oid_equal(git_tree_id(parent_tree.get()), &now.tree)) {
    keep_record();
    return std::nullopt;
  }
  if (proceed && !proceed()) return std::nullopt;
  git::Tree tree;
  git::check(git_tree_lookup(tree.out(), repo.get(), &now.tree), "чтение дерева версии");

  // The first version adds every file, as the walk of its tree would say.
  std::vector<Difference> changed_files;
  if (parent) {
    changed_files = differences(repo.get(), parent_tree.get(), tree.get());
  } else {
    changed_files.reserve(now.files.size());
    for (const RecordedFile& f : now.files) changed_files.push_back({f.path, Status::added});
  }
  const ChangeTree changed = change_tree(changed_files, tree_side(repo.get(), parent_tree.get()),
                                         tree_side(repo.get(), tree.get()), false);
  const std::string message = version_message(platform::local_time(when), changed.modules.total(),
                                              changed.object_counts.total(), !parent);

  git::Signature signature;
  git::check(git_signature_new(signature.out(), AUTHOR, EMAIL, static_cast<git_time_t>(when),
                               platform::utc_offset_minutes(when)),
             "подпись версии");
  const git_commit* parents[] = {parent_commit.get()};
  git_oid commit;
  git::check(git_commit_create(&commit, repo.get(), nullptr, signature.get(), signature.get(), nullptr,
                               message.c_str(), tree.get(), parent ? 1 : 0, parents),
             "запись версии");
  // The reference last: until it moves, the new objects are unreachable and
  // the newest version is the one before. The record after it: one of the
  // version before no longer matches.
  git::Reference ref;
  git::check(git_reference_create(ref.out(), repo.get(), BRANCH, &commit, 1, "korvalis index"), "запись ссылки");
  keep_record();
  return Recorded{git::hex(commit), message};
}

Pruned prune(const fs::path& repository, int64_t keep) {
  if (keep < 1) throw UserError("Число оставляемых версий должно быть не меньше 1");
  std::error_code ec;
  if (!fs::exists(repository / "HEAD", ec))
    throw UserError("История версий не найдена: " + files::path_text(repository));
  git::Repository repo = open_for_writing(repository);
  const std::optional<git_oid> tip = git::head(repo.get());
  if (!tip) throw UserError("В истории версий нет ни одной версии: " + files::path_text(repository));
  std::vector<git_oid> chain;  // newest first
  for (std::optional<git_oid> c = tip; c; c = git::first_parent(repo.get(), *c)) chain.push_back(*c);

  Pruned out;
  out.kept = std::min<int64_t>(keep, static_cast<int64_t>(chain.size()));
  out.removed = static_cast<int64_t>(chain.size()) - out.kept;
  std::vector<git_oid> kept(chain.begin(), chain.begin() + out.kept);
  if (out.removed > 0) {
    // The kept versions written again from the oldest of them on, that one
    // without a parent.
    git::Commit parent;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      git::Commit old;
      git::check(git_commit_lookup(old.out(), repo.get(), &*it), "чтение версии");
      git::Tree tree;
      git::check(git_commit_tree(tree.out(), old.get()), "чтение дерева версии");
      const git_commit* parents[] = {parent.get()};
      git_oid id;
      git::check(git_commit_create(&id, repo.get(), nullptr, git_commit_author(old.get()),
                                   git_commit_committer(old.get()), git_commit_message_encoding(old.get()),
                                   git_commit_message(old.get()), tree.get(), parent ? 1 : 0, parents),
                 "запись версии");
      *it = id;
      git::check(git_commit_lookup(parent.out(), repo.get(), &id), "чтение версии");
    }
  }
  git::PackBuilder pack;
  git::check(git_packbuilder_new(pack.out(), repo.get()), "упаковка");
  git_packbuilder_set_threads(pack.get(), 0);
  for (const git_oid& c : kept) git::check(git_packbuilder_insert_commit(pack.get(), &c), "упаковка");
  // Written beside and moved in, the pack before its index (a pack is read
  // through its index): a pack of the same name is there already with the
  // same objects, and Windows replaces no read-only file.
  const fs::path packs = repository / "objects" / "pack", staging = repository / "objects" / PACK_STAGING;
  remove_all_of(staging);
  fs::create_directories(staging);
  git::check(git_packbuilder_write(pack.get(), git::path_arg(staging).c_str(), 0, nullptr, nullptr), "упаковка");
  out.objects = static_cast<int64_t>(git_packbuilder_object_count(pack.get()));
  const std::string pack_name = std::string("pack-") + git_packbuilder_name(pack.get());
  fs::create_directories(packs);
  for (const char* suffix : {".pack", ".rev", ".idx"}) {
    const fs::path made = staging / (pack_name + suffix), kept = packs / (pack_name + suffix);
    if (fs::exists(made, ec) && !fs::exists(kept, ec)) fs::rename(made, kept);
  }
  remove_all_of(staging);
  platform::sync_folder(packs);

  git::Reference ref;
  git::check(git_reference_create(ref.out(), repo.get(), BRANCH, &kept.front(), 1, "korvalis history prune"),
             "запись ссылки");
  repo.reset();
  // Everything reachable is in the new pack now: the loose objects and the
  // other packs go.
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(repository / "objects", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = files::path_text(it->path().filename());
    if (name.size() == 2 && std::isxdigit(static_cast<unsigned char>(name[0])) &&
        std::isxdigit(static_cast<unsigned char>(name[1])))
      gone.push_back(it->path());
  }
  for (fs::directory_iterator it(packs, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = files::path_text(it->path().filename());
    if (name.starts_with("pack-") && !name.starts_with(pack_name + ".")) gone.push_back(it->path());
  }
  for (const fs::path& p : gone) remove_all_of(p);
  return out;
}

}  // namespace korvalis::history
