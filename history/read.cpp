// Reading the history: where it is, its versions, the changes between two
// of them, one file's diff and the versions a file or a method changed in.
#include <algorithm>
#include <cstdio>
#include <future>

#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/text.h"
#include "history/compare.h"
#include "history/git.h"

namespace korvalis::history {

using json::OrderedJson;

fs::path own_repository(const fs::path& data_dir) { return data_dir / "history.git"; }

std::optional<Location> user_work_tree(const fs::path& source_dir) {
  git::init();
  std::error_code ec;
  if (source_dir.empty() || !fs::is_directory(source_dir, ec)) return std::nullopt;
  git::Buf found;
  // Discovery climbs from source_dir through its parents, so the export may lie deep inside the
  // work tree. Finding no repository is the ordinary case and no error.
  if (git_repository_discover(&found.b, git::path_arg(source_dir).c_str(), 0, nullptr) < 0) return std::nullopt;
  git::Repository repo;
  if (git_repository_open(repo.out(), found.b.ptr) < 0 || git_repository_is_bare(repo.get())) return std::nullopt;
  const char* workdir = git_repository_workdir(repo.get());
  if (!workdir) return std::nullopt;
  // Both paths are resolved before they are compared; otherwise a symbolic link or a ".." in
  // either would make an export inside the work tree look as if it were outside.
  const fs::path top = fs::weakly_canonical(files::utf8_path(workdir), ec);
  const fs::path inner = fs::weakly_canonical(source_dir, ec);
  if (ec || !files::is_within(inner, top)) return std::nullopt;
  // With the work tree at /work and the export at /work/cf/src the prefix is "cf/src". An export
  // at the top gives ".", which is emptied because export_tree takes an empty prefix to mean the
  // commit's whole tree.
  std::string prefix = git::path_arg(inner.lexically_relative(top));
  if (prefix == ".") prefix.clear();
  return Location{files::utf8_path(git_repository_path(repo.get())), prefix, false};
}

Location locate(const fs::path& data_dir, const fs::path& source_dir) {
  if (auto user = user_work_tree(source_dir)) return *user;
  return Location{own_repository(data_dir), "", true};
}

namespace {

constexpr size_t VERSIONS_WALKED = 100000;  // first-parent commits looked at, at most

// A path as the history keeps it: "/"-separated, no leading separator.
std::string history_path(std::string_view path) {
  std::string p = text::replace_invalid_utf8(text::strip(path));
  // Done before the leading separators are dropped, so "\Catalogs\Валюты.xml" loses its first one
  // too and matches the tree's "Catalogs/Валюты.xml".
  std::replace(p.begin(), p.end(), '\\', '/');
  while (p.starts_with("/")) p.erase(0, 1);
  return p;
}

std::string shown_path(std::string p) {
#ifdef _WIN32
  std::replace(p.begin(), p.end(), '/', '\\');
#endif
  return p;
}

struct Version {
  git_oid id;
  git_oid tree;      // the export's tree; zero when the commit has no export folder
  bool has_tree = false;
  git_time_t time = 0;
  int offset = 0;    // minutes ahead of UTC
  std::string message;
};

// An open history: the repository and its versions, newest first.
struct History {
  Location at;
  git::Repository repo;
  std::vector<Version> versions;

  // The export's tree of a version (null: no files).
  git::Tree tree(const Version* v) const {
    git::Tree t;
    // A null version and a version without the export's folder both give a null tree, so callers
    // treat "before the first version" and "folder absent" alike, as no files.
    if (v && v->has_tree) git::check(git_tree_lookup(t.out(), repo.get(), &v->tree), "чтение дерева версии");
    return t;
  }
  // The version of an id, or the newest for an empty id. Throws NotFound.
  size_t find(std::string_view id) const {
    if (versions.empty()) throw NotFound("История версий пуста");
    if (text::strip(id).empty()) return 0;
    // The digits are resolved against all commits of the repository, then looked for among the
    // listed versions. A commit on another branch, or one that left the export's folder alone,
    // therefore exists and is still not found here. Digits that fit several commits throw
    // UserError from commit_id.
    const std::optional<git_oid> c = git::commit_id(repo.get(), text::strip(id));
    if (c)
      for (size_t i = 0; i < versions.size(); ++i)
        if (git_oid_equal(&versions[i].id, &*c)) return i;
    throw NotFound("Версия не найдена");
  }
};

std::optional<git_oid> export_tree(const History& h, const git_commit* commit) {
  // The commit stores its tree's id, so without a prefix no tree has to be loaded.
  if (h.at.prefix.empty()) return *git_commit_tree_id(commit);
  git::Tree top;
  git::check(git_commit_tree(top.out(), commit), "чтение дерева версии");
  git::TreeEntry e;
  // A file or a submodule standing at the prefix counts as no export folder, just like a missing
  // entry.
  if (git_tree_entry_bypath(e.out(), top.get(), h.at.prefix.c_str()) < 0 ||
      git_tree_entry_type(e.get()) != GIT_OBJECT_TREE)
    return std::nullopt;
  return *git_tree_entry_id(e.get());
}

// Nothing when there is no repository yet.
std::optional<History> open(const Location& at) {
  git::init();
  std::error_code ec;
  if (!fs::exists(at.repository, ec)) return std::nullopt;
  History h{at, {}, {}};
  // Without NO_SEARCH the library would go on to the parent folders when this one is no
  // repository, and could open a different one.
  git::check(git_repository_open_ext(h.repo.out(), git::path_arg(at.repository).c_str(),
                                     GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr),
             "открытие репозитория");
  std::optional<git_oid> c = git::head(h.repo.get());
  std::vector<Version> chain;
  // When the limit stops the walk, the oldest commit reached has nothing before it in the list, so
  // it is shown like a first version, with all its files added.
  while (c && chain.size() < VERSIONS_WALKED) {
    git::Commit commit;
    git::check(git_commit_lookup(commit.out(), h.repo.get(), &*c), "чтение версии");
    Version v;
    v.id = *c;
    if (auto t = export_tree(h, commit.get())) {
      v.tree = *t;
      v.has_tree = true;
    }
    v.time = git_commit_time(commit.get());
    v.offset = git_commit_time_offset(commit.get());
    const char* m = git_commit_message(commit.get());
    // The message may be in any encoding, or null, and goes into JSON, which has to be UTF-8.
    v.message = text::replace_invalid_utf8(text::strip(m ? m : ""));
    chain.push_back(std::move(v));
    // Only the first parent is followed: commits of a merged branch are not listed, and the merge
    // shows their changes as one step.
    c = git_commit_parentcount(commit.get()) ? std::optional(*git_commit_parent_id(commit.get(), 0)) : std::nullopt;
  }
  // A user's commits count where they changed the export's folder.
  for (size_t i = 0; i < chain.size(); ++i) {
    const Version& v = chain[i];
    const Version* before = i + 1 < chain.size() ? &chain[i + 1] : nullptr;
    // Example, newest first, with export trees T2, T2, T1 and none: the first equals the one
    // before it and is dropped, the second and third are kept, and the last has no folder and
    // nothing before it, so it is dropped. A commit that deletes the folder is kept, because
    // has_tree differs.
    const bool changed = before ? (v.has_tree != before->has_tree ||
                                   (v.has_tree && !git_oid_equal(&v.tree, &before->tree)))
                                : v.has_tree;
    if (at.own || changed) h.versions.push_back(v);
  }
  return h;
}

History open_existing(const Location& at) {
  auto h = open(at);
  if (!h) throw NotFound("История версий пуста");
  // The repository handle cannot be copied, so the history is moved out of the optional.
  return std::move(*h);
}

// 2027-01-02T03:00:00+03:00
std::string time_text(git_time_t time, int offset) {
  // The offset is added first and the sum printed as UTC, which gives the commit's own clock
  // whatever zone this machine is in. With offset 180, midnight UTC prints as 03:00.
  const std::tm t = platform::utc_time(static_cast<std::time_t>(time) + offset * 60);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &t);
  char zone[16];
  // Taken without its sign, since -210 % 60 is -30 in C++: the offset -210 has to give "-03:30".
  const int a = offset < 0 ? -offset : offset;
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', a / 60, a % 60);
  return std::string(stamp) + zone;
}

OrderedJson version_head(const Version& v) {
  return {{"id", git::hex(v.id)}, {"time", time_text(v.time, v.offset)}, {"message", v.message}};
}

ChangeTree tree_between(const History& h, const Version* from, const Version* to, bool methods) {
  // The handles own the trees whose raw pointers are passed on below, so they have to live until
  // change_tree returns. A null `from` gives a null tree, and everything in `to` counts as added.
  const git::Tree a = h.tree(from), b = h.tree(to);
  return change_tree(differences(h.repo.get(), a.get(), b.get()), tree_side(h.repo.get(), a.get()),
                     tree_side(h.repo.get(), b.get()), methods);
}

// The neighbour in the list, not the commit's parent. For a user's repository both give the same
// difference, because a commit left out of the list has the same export tree as its parent.
const Version* before(const History& h, size_t i) { return i + 1 < h.versions.size() ? &h.versions[i + 1] : nullptr; }

// The blob of a file in a version's export, or nothing.
std::optional<git_oid> blob_at(const History& h, const Version* v, const std::string& path) {
  const git::Tree t = h.tree(v);
  if (!t) return std::nullopt;
  git::TreeEntry e;
  if (git_tree_entry_bypath(e.out(), t.get(), path.c_str()) < 0 || git_tree_entry_type(e.get()) != GIT_OBJECT_BLOB)
    return std::nullopt;
  return *git_tree_entry_id(e.get());
}

std::optional<Status> status_of(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
  if (!a && !b) return std::nullopt;
  if (!a) return Status::added;
  if (!b) return Status::removed;
  // Equal ids mean equal bytes, so the answer needs no file contents. Nothing is returned both for
  // a file unchanged and for one absent on both sides; a caller that must tell them apart checks
  // first, as diff does.
  if (git_oid_equal(&*a, &*b)) return std::nullopt;
  return Status::changed;
}

OrderedJson nullable(int64_t line) { return line > 0 ? OrderedJson(line) : OrderedJson(nullptr); }

constexpr int64_t CONTEXT_LINES = 3;

// What two texts share at their start and at their end, whole lines, less
// the context lines next to their first and last difference: the diff reads
// only the middle (the library would hash every line to find the same).
//   old  a b c d E f g h i      head: 2 lines ("a b"), tail: 2 lines ("h i")
//   new  a b c d X f g h i      middle: "c d E f g" / "c d X f g"
struct Shared {
  size_t head = 0;        // bytes
  int64_t head_lines = 0;
  size_t tail = 0;        // bytes
};

Shared shared_ends(std::string_view a, std::string_view b) {
  Shared s;
  const size_t n = std::min(a.size(), b.size());
  size_t p = 0;
  while (p < n && a[p] == b[p]) ++p;
  // Back to the start of the differing line, then the context lines before it.
  while (p > 0 && a[p - 1] != '\n') --p;
  for (int64_t k = 0; k < CONTEXT_LINES && p > 0; ++k) {
    --p;
    while (p > 0 && a[p - 1] != '\n') --p;
  }
  s.head = p;
  s.head_lines = static_cast<int64_t>(std::count(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(p), '\n'));
  // Limited to what the head left over, so that head and tail never overlap in the shorter text,
  // for instance when one of several equal lines was added.
  size_t t = 0;
  while (t < n - p && a[a.size() - 1 - t] == b[b.size() - 1 - t]) ++t;
  // From the first line start inside the shared end, then the context lines after it.
  const std::string_view end = a.substr(a.size() - t);
  // The shared end may begin in the middle of a line, so everything up to its first line end is
  // given back to the middle.
  size_t cut = end.find('\n');
  for (int64_t k = 0; k < CONTEXT_LINES && cut != std::string_view::npos; ++k) cut = end.find('\n', cut + 1);
  // Too few lines for the context: nothing is cut from the end.
  s.tail = cut == std::string_view::npos ? 0 : t - (cut + 1);
  return s;
}

}  // namespace

OrderedJson versions(const Location& at, int64_t offset, int64_t limit) {
  const std::optional<History> h = open(at);
  const int64_t total = h ? static_cast<int64_t>(h->versions.size()) : 0;
  // A negative offset reads from the newest version. One past the end gives an empty list, and the
  // answer holds the corrected value: 50 of 12 versions comes back as 12.
  offset = std::clamp<int64_t>(offset, 0, total);
  OrderedJson list = OrderedJson::array();
  for (int64_t i = offset; h && i < total && i < offset + limit; ++i) {
    // Every listed version is compared with the one before it, so the cost grows with `limit`.
    // Methods are not compared, as only objects, modules and files are counted below.
    const ChangeTree t = tree_between(*h, before(*h, static_cast<size_t>(i)), &h->versions[static_cast<size_t>(i)], false);
    OrderedJson v = version_head(h->versions[static_cast<size_t>(i)]);
    v["counts"] = {{"objects", t.object_counts.total()}, {"modules", t.modules.total()}, {"files", t.files.total()}};
    list.push_back(std::move(v));
  }
  return {{"versions", list}, {"total", total}, {"offset", offset}, {"own", at.own}};
}

OrderedJson changes(const Location& at, std::string_view from, std::string_view to) {
  const History h = open_existing(at);
  const size_t t = h.find(to);
  // Null when `to` is the oldest version: "from" is then null in the answer and all files are
  // added.
  const Version* f = text::strip(from).empty() ? before(h, t) : &h.versions[h.find(from)];
  OrderedJson out = {{"from", f ? OrderedJson(git::hex(f->id)) : OrderedJson(nullptr)},
                     {"to", git::hex(h.versions[t].id)}};
  const json::OrderedJson more = to_json(tree_between(h, f, &h.versions[t], true));
  for (const auto& [k, v] : more.items()) out[k] = v;
  return out;
}

OrderedJson diff(const Location& at, std::string_view path_text, std::string_view from, std::string_view to) {
  const History h = open_existing(at);
  const std::string path = history_path(path_text);
  const size_t t = h.find(to);
  const Version* f = text::strip(from).empty() ? before(h, t) : &h.versions[h.find(from)];
  const std::optional<git_oid> a = blob_at(h, f, path), b = blob_at(h, &h.versions[t], path);
  if (!a && !b) throw NotFound("Файл не найден в этих версиях");
  // Both sides missing has thrown above, so an empty status can only mean equal blobs, shown as
  // "unchanged".
  const std::optional<Status> status = status_of(a, b);
  // The two sides read and decoded at once, each through a repository
  // handle of its own (libgit2 shares none between threads).
  auto side = [&](const std::optional<git_oid>& blob) -> std::optional<std::string> {
    // A missing side is an empty text, not a binary one, so an added file gets a diff in which
    // each line is new.
    if (!blob) return std::string();
    git::Repository own;
    git::check(git_repository_open_ext(own.out(), git::path_arg(h.at.repository).c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                       nullptr),
               "открытие репозитория");
    return text_of(path, git::blob_bytes(own.get(), *blob));
  };
  // If reading the new side throws, the future's destructor still waits for this task, so the
  // locals that `side` refers to outlive it.
  auto older = std::async(std::launch::async, side, a);
  const std::optional<std::string> new_text = side(b);
  const std::optional<std::string> old_text = older.get();
  OrderedJson out = {{"path", shown_path(path)},
                     {"from", f ? OrderedJson(git::hex(f->id)) : OrderedJson(nullptr)},
                     {"to", git::hex(h.versions[t].id)},
                     {"status", status ? status_name(*status) : "unchanged"},
                     {"binary", !old_text || !new_text}};
  OrderedJson hunks = OrderedJson::array();
  if (old_text && new_text) {
    out["old_text"] = *old_text;
    out["new_text"] = *new_text;
    git::Patch patch;
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    // Has to stay no larger than CONTEXT_LINES: shared_ends leaves just that many equal lines
    // around the differences, and a larger value would find its context cut off.
    options.context_lines = 3;
    // text_of has already decided that both sides are text. The library's own test would call a
    // text with a NUL byte binary and give no hunks.
    options.flags = GIT_DIFF_FORCE_TEXT;
    const Shared ends = shared_ends(*old_text, *new_text);
    // The patch may point into these views, so the two texts must live as long as it does.
    const std::string_view a_mid = std::string_view(*old_text).substr(ends.head, old_text->size() - ends.head - ends.tail);
    const std::string_view b_mid = std::string_view(*new_text).substr(ends.head, new_text->size() - ends.head - ends.tail);
    git::check(git_patch_from_buffers(patch.out(), a_mid.data(), a_mid.size(), nullptr, b_mid.data(), b_mid.size(), nullptr,
                                      &options),
               "сравнение файла");
    const int64_t shift = ends.head_lines;
    for (size_t i = 0, n = git_patch_num_hunks(patch.get()); i < n; ++i) {
      const git_diff_hunk* hunk = nullptr;
      size_t lines = 0;
      git::check(git_patch_get_hunk(&hunk, &lines, patch.get(), i), "сравнение файла");
      OrderedJson rows = OrderedJson::array();
      for (size_t l = 0; l < lines; ++l) {
        const git_diff_line* line = nullptr;
        git::check(git_patch_get_line_in_hunk(&line, patch.get(), i, l), "сравнение файла");
        if (line->origin != GIT_DIFF_LINE_CONTEXT && line->origin != GIT_DIFF_LINE_ADDITION &&
            line->origin != GIT_DIFF_LINE_DELETION)
          continue;  // the "no newline at end of file" marks
        std::string content(line->content, line->content_len);
        if (content.ends_with('\n')) content.pop_back();
        rows.push_back({{"kind", std::string(1, line->origin)},
                        {"old", nullable(line->old_lineno > 0 ? line->old_lineno + shift : 0)},
                        {"new", nullable(line->new_lineno > 0 ? line->new_lineno + shift : 0)},
                        {"text", text::replace_invalid_utf8(content)}});
      }
      hunks.push_back({{"old_start", hunk->old_start + shift}, {"old_lines", hunk->old_lines},
                       {"new_start", hunk->new_start + shift}, {"new_lines", hunk->new_lines}, {"lines", std::move(rows)}});
    }
  }
  out["hunks"] = std::move(hunks);
  return out;
}

OrderedJson file_history(const Location& at, std::string_view path_text) {
  const std::string path = history_path(path_text);
  OrderedJson list = OrderedJson::array();
  // Only blob ids are compared, so no file is read. Without a repository the list is empty, where
  // diff and changes throw.
  if (const std::optional<History> h = open(at))
    for (size_t i = 0; i < h->versions.size(); ++i)
      if (const auto s = status_of(blob_at(*h, before(*h, i), path), blob_at(*h, &h->versions[i], path))) {
        OrderedJson v = version_head(h->versions[i]);
        v["status"] = status_name(*s);
        list.push_back(std::move(v));
      }
  return {{"path", shown_path(path)}, {"versions", list}};
}

OrderedJson method_history(const Location& at, std::string_view path_text, std::string_view method) {
  const std::string path = history_path(path_text);
  // Compared with MethodText::key, which is folded too, so the case of the letters does not
  // matter; "name#2" asks for the second method of that name.
  const std::string key = text::fold_case(text::strip(method));
  OrderedJson list = OrderedJson::array();
  // The method's text in a blob, or nothing.
  auto method_in = [&](const History& h, const std::optional<git_oid>& blob) -> std::optional<MethodText> {
    if (!blob) return std::nullopt;
    const auto text = text_of(path, git::blob_bytes(h.repo.get(), *blob));
    if (!text) return std::nullopt;
    for (MethodText& m : methods_of(*text))
      if (m.key == key) return std::move(m);
    return std::nullopt;
  };
  if (const std::optional<History> h = open(at)) {
    // The walk goes from newest to oldest, and the older side of one step becomes the newer side
    // of the next, so each state of the file is read and split into methods once.
    std::optional<git_oid> newer = h->versions.empty() ? std::nullopt : blob_at(*h, &h->versions[0], path);
    std::optional<MethodText> newer_method = method_in(*h, newer);
    for (size_t i = 0; i < h->versions.size(); ++i) {
      const std::optional<git_oid> older = blob_at(*h, before(*h, i), path);
      // The newer side is kept as it is, which is right because the older one equals it.
      if (!status_of(older, newer)) continue;  // the file itself is the same: so is the method
      std::optional<MethodText> older_method = method_in(*h, older);
      std::optional<Status> s;
      if (newer_method && !older_method) s = Status::added;
      else if (!newer_method && older_method) s = Status::removed;
      else if (newer_method && older_method && newer_method->text != older_method->text) s = Status::changed;
      if (s) {
        OrderedJson v = version_head(h->versions[i]);
        v["status"] = status_name(*s);
        // A removed method has no line in the newer text, where newer_method is empty.
        v["line"] = *s == Status::removed ? older_method->line : newer_method->line;
        list.push_back(std::move(v));
      }
      newer = older;
      newer_method = std::move(older_method);
    }
  }
  return {{"path", shown_path(path)}, {"method", text::strip(method)}, {"versions", list}};
}

namespace {

// "2027-01-02", "2027-01-02 03:00", "2027-01-02T03:00:00" as a local time.
std::optional<std::time_t> parse_local_time(std::string_view text) {
  std::tm t{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const std::string in(text);
  char sep = 0;
  // The count tells the form: 3 is a date, 6 adds the separator, hours and minutes, 7 the seconds.
  // A date followed by hours alone stops at 5 and is refused.
  const int n = std::sscanf(in.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &s);
  if (n != 3 && n != 6 && n != 7) return std::nullopt;
  if (n > 3 && sep != 'T' && sep != ' ') return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so 2027-01-02 becomes 127, 0, 2. A bare date
  // keeps its hours at zero and means the start of that day: versions made during it count as
  // later.
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // Lets mktime find out whether summer time was in force at that moment.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

}  // namespace

OrderedJson changes_since(const Location& at, std::string_view since, size_t object_limit) {
  const History h = open_existing(at);
  const std::string_view given = text::strip(since);
  // Stays null when the given time is before every version; the comparison then starts from
  // nothing.
  const Version* from = nullptr;
  // Tried first without risk of confusion: a date has dashes, which commit_id refuses, and plain
  // hex digits do not fit the date's form.
  if (const auto moment = parse_local_time(given)) {
    // The list is newest first, so the first match is the version that was current at that time.
    for (const Version& v : h.versions)
      if (v.time <= *moment) {
        from = &v;
        break;
      }
  } else if (git::commit_id(h.repo.get(), given)) {
    // Looked up again in the list, as the commit may exist without being one of the versions.
    from = &h.versions[h.find(given)];
  } else {
    throw UserError("Укажите версию (её идентификатор) или время в виде ГГГГ-ММ-ДД или ГГГГ-ММ-ДД ЧЧ:ММ");
  }
  OrderedJson out = {{"from", from ? version_head(*from) : OrderedJson(nullptr)}, {"to", version_head(h.versions[0])}};
  const json::OrderedJson more = to_json(tree_between(h, from, &h.versions[0], true), object_limit);
  for (const auto& [k, v] : more.items()) out[k] = v;
  return out;
}

ChangeTree compare_folders(const fs::path& base, const fs::path& other) {
  // Both folders are reduced to paths with blob ids, the same ids git would give, so equal files
  // are told by id and no repository is opened.
  const auto a = blob_ids(base, export_files(listing::list(base)));
  const auto b = blob_ids(other, export_files(listing::list(other)));
  auto side = [](const fs::path& root, const std::map<std::string, git_oid>& files) {
    // The root is captured by value, the map by reference: `a` and `b` must outlive the Side made
    // from them, as they do here until the return is done.
    return Side{[root](const std::string& path) { return files::read_file(root / files::utf8_path(path)); },
                [&files](const std::string& path) { return files.count(path) > 0; }};
  };
  return change_tree(differences(a, b), side(base, a), side(other, b), true);
}

}  // namespace korvalis::history
