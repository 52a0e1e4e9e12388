// Change trees: the objects, modules, methods and files that differ
// between two sides, and their JSON and text forms.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "base/files.h"
#include "base/text.h"
#include "extension/method.h"
#include "history/compare.h"
#include "history/git.h"
#include "indexer/source.h"

namespace korvalis::history {

using json::OrderedJson;

const char* status_name(Status s) {
  switch (s) {
    case Status::added: return "added";
    case Status::removed: return "removed";
    case Status::changed: return "changed";
  }
  // Reached only when the value is none of the three enumerators; such a value reads as changed,
  // as it does in Counts::add.
  return "changed";
}

// Raises exactly one counter; whatever is neither added nor removed counts as changed.
void Counts::add(Status s) {
  (s == Status::added ? added : s == Status::removed ? removed : changed) += 1;
}

namespace {

// The length test comes first: for a path under four bytes the subtraction would wrap around and
// substr would throw. The ending is compared without regard to ASCII case, so "Module.BSL" is a
// module too.
bool is_module(std::string_view path) {
  return path.size() >= 4 && text::ascii_lower(path.substr(path.size() - 4)) == ".bsl";
}

// Catalogs/Валюты.xml  ->  the object's description
bool is_description(std::string_view path, const indexer::PartsInfo& parts) {
  return path == parts.category + "/" + parts.object_name + ".xml";
}

// Line n of the text is element n - 1. A final line feed opens no further line: "a\nb\n" and
// "a\nb" both give two lines, and an empty text gives none. The lines are views, valid only while
// the text behind them lives.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The methods of two texts matched by key, in the newer text's order, the
// removed ones after them in the older one's.
std::vector<MethodChange> method_changes(std::string_view old_text, std::string_view new_text) {
  const std::vector<MethodText> before = methods_of(old_text), after = methods_of(new_text);
  // Points into `before`, which must therefore stay unchanged until the end. methods_of numbers
  // repeated names, so the second method of a name is paired with the second one on the other
  // side.
  std::map<std::string, const MethodText*> old_by_key;
  for (const MethodText& m : before) old_by_key.emplace(m.key, &m);
  std::set<std::string> seen;
  std::vector<MethodChange> out;
  for (const MethodText& m : after) {
    seen.insert(m.key);
    auto it = old_by_key.find(m.key);
    if (it == old_by_key.end())
      out.push_back({m.name, Status::added, 0, m.line});
    else if (it->second->text != m.text)
      out.push_back({m.name, Status::changed, it->second->line, m.line});
  }
  for (const MethodText& m : before)
    if (!seen.count(m.key)) out.push_back({m.name, Status::removed, m.line, 0});
  return out;
}

const char* status_word(Status s, bool feminine = false) {
  switch (s) {
    case Status::added: return feminine ? "добавлена" : "добавлен";
    case Status::removed: return feminine ? "удалена" : "удалён";
    case Status::changed: return feminine ? "изменена" : "изменён";
  }
  return "";
}

OrderedJson counts_json(const Counts& c) {
  return {{"added", c.added}, {"removed", c.removed}, {"changed", c.changed}};
}

// Paths are kept and compared with "/"; only what is shown to the user takes the Windows
// separator.
std::string shown_path(const std::string& path) {
#ifdef _WIN32
  std::string s = path;
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
#else
  return path;
#endif
}

// Whether a line may be a method's end, so that the recogniser's regular
// expression runs on those lines alone: not when its first character after
// blanks and tabs is an ASCII one other than E or e, or a Cyrillic letter
// other than К or к (the end keywords' first letters); any other character
// (other white space among them) leaves it to the recogniser.
//   "\tКонецПроцедуры"  ->  maybe      "\tА = 1;", "// x", ""  ->  no
bool may_end(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i == line.size()) return false;
  const auto c = static_cast<unsigned char>(line[i]);
  // Carriage returns and other control characters pass too, since the recogniser may count them as
  // white space. A needless yes costs only time, while a wrong no would lose a method's end.
  if (c < 0x80) return c == 'E' || c == 'e' || c <= ' ';
  if ((c == 0xD0 || c == 0xD1) && i + 1 < line.size()) {
    const auto n = static_cast<unsigned char>(line[i + 1]);
    // The letters in UTF-8: А to п are D0 90 to D0 BF, р to я are D1 80 to D1 8F, Ё is D0 81 and ё
    // is D1 91.
    const bool letter = (c == 0xD0 && n >= 0x90) || (c == 0xD1 && n <= 0x8F) || (c == 0xD0 && n == 0x81) ||
                        (c == 0xD1 && n == 0x91);
    // The lead byte needs no second look: К is D0 9A and к is D0 BA, and after D1 neither 9A nor
    // BA passes the letter test above.
    if (letter) return n == 0x9A || n == 0xBA;  // К, к
  }
  return true;
}

}  // namespace

// Cuts a text into its methods: each runs from its declaration to the first end line before the
// next declaration. What lies between an end line and the next declaration belongs to no method,
// so a change there shows in the module's status but in no method's.
std::vector<MethodText> methods_of(std::string_view text) {
  const std::vector<indexer::Declaration> declarations = indexer::find_declarations(text);
  const std::vector<std::string_view> lines = split_lines(text);
  const auto line_count = static_cast<int64_t>(lines.size());
  std::vector<MethodText> out;
  std::map<std::string, int> seen;
  for (size_t i = 0; i < declarations.size(); ++i) {
    const indexer::Declaration& d = declarations[i];
    const int64_t limit = i + 1 < declarations.size() ? declarations[i + 1].line - 1 : line_count;
    int64_t end = limit;
    for (int64_t l = d.line + 1; l <= limit; ++l)
      if (may_end(lines[static_cast<size_t>(l - 1)]) && extension::match_end(lines[static_cast<size_t>(l - 1)])) {
        end = l;
        break;
      }
    MethodText m;
    m.name = d.name;
    m.key = text::fold_case(d.name);
    // Keeps keys distinct within one text: names that fold alike get the plain key first, then
    // "#2", "#3" and so on, in order of appearance.
    if (const int n = ++seen[m.key]; n > 1) m.key += "#" + std::to_string(n);
    m.line = d.line;
    // Two declarations on one line make the first one's limit the line before it; a method still
    // keeps at least its declaration line.
    m.end = std::max(end, d.line);
    // The second bound keeps the index inside `lines` should a declaration's line lie past the
    // last one split off.
    for (int64_t l = d.line; l <= m.end && l <= line_count; ++l) {
      // Line feeds go between lines only, so a method's text is the same whether or not the file
      // ends with one.
      if (l > d.line) m.text += '\n';
      m.text += lines[static_cast<size_t>(l - 1)];
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Nothing is returned only for a binary file that is not a module; a module is decoded whatever
// bytes it holds.
std::optional<std::string> text_of(std::string_view path, std::string bytes) {
  if (!is_module(path)) {
    // UTF-16 text is full of zero bytes wherever it holds ASCII, so its byte order mark must be
    // recognised before the NUL test or such a file would pass for binary.
    const bool utf16 = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                             (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
    if (!utf16 && std::string_view(bytes).substr(0, 8000).find('\0') != std::string_view::npos) return std::nullopt;
  }
  return indexer::decode_source(std::move(bytes));
}

// Works in two passes. The first files each difference under its object and reads contents only
// when `methods` is set; the second settles each object's status, which needs all its differences,
// then sorts its files and counts.
ChangeTree change_tree(const std::vector<Difference>& differences, const Side& from, const Side& to, bool methods) {
  struct Building {
    ObjectChange object;
    std::optional<Status> description;  // the XML's own change
    bool all_added = true, all_removed = true;
  };
  // The key order, category and then name, becomes the order of the objects in the tree.
  std::map<std::pair<std::string, std::string>, Building> objects;
  for (const Difference& d : differences) {
    const indexer::PartsInfo parts = indexer::parts_info(files::utf8_path(d.path));
    Building& b = objects[{parts.category, parts.object_name}];
    b.object.category = parts.category;
    b.object.name = parts.object_name;
    if (is_description(d.path, parts)) b.description = d.status;
    b.all_added = b.all_added && d.status == Status::added;
    b.all_removed = b.all_removed && d.status == Status::removed;
    FileChange f{d.path, d.status, false, {}};
    if (is_module(d.path)) {
      // Only a changed module is compared by method. An added or removed one lists no methods, so
      // the method counts leave its methods out.
      if (methods && d.status == Status::changed) {
        // Both results can be dereferenced below, because text_of never returns nothing for a
        // module path.
        const auto old_text = text_of(d.path, from.read(d.path)), new_text = text_of(d.path, to.read(d.path));
        f.methods = method_changes(*old_text, *new_text);
      }
      b.object.modules.push_back(std::move(f));
    } else {
      if (methods) {
        // A removed file has its bytes only on the older side; the others are judged by the newer
        // one.
        const std::string bytes = d.status == Status::removed ? from.read(d.path) : to.read(d.path);
        f.binary = !text_of(d.path, bytes);
      }
      b.object.files.push_back(std::move(f));
    }
  }
  ChangeTree tree;
  for (auto& [key, b] : objects) {
    ObjectChange& o = b.object;
    const std::string description = o.category + "/" + o.name + ".xml";
    // The object's own XML decides first: when it came or went, so did the object. If it changed,
    // or the older side has it, the object existed before and is changed: a first module added to
    // an existing Catalogs/Валюты is a change of Валюты. Without such a file, the object is added
    // or removed only when all its differences are.
    if (b.description == Status::added || b.description == Status::removed)
      o.status = *b.description;
    else if (b.description || from.has(description))
      o.status = Status::changed;
    else
      o.status = b.all_added ? Status::added : b.all_removed ? Status::removed : Status::changed;
    auto by_path = [](const FileChange& a, const FileChange& z) { return a.path < z.path; };
    std::sort(o.modules.begin(), o.modules.end(), by_path);
    std::sort(o.files.begin(), o.files.end(), by_path);
    tree.object_counts.add(o.status);
    for (const FileChange& m : o.modules) {
      tree.modules.add(m.status);
      for (const MethodChange& c : m.methods) tree.methods.add(c.status);
    }
    for (const FileChange& f : o.files) tree.files.add(f.status);
    // Moved out last, after the counts have been taken from it.
    tree.objects.push_back(std::move(o));
  }
  return tree;
}

std::vector<Difference> differences(const std::map<std::string, git_oid>& from,
                                    const std::map<std::string, git_oid>& to) {
  std::vector<Difference> out;
  // Both maps iterate in the same path order, so one pass in step finds every difference: the
  // smaller path is missing on the other side, and equal paths are compared by blob id. The result
  // is ordered by path.
  auto a = from.begin(), b = to.begin();
  while (a != from.end() || b != to.end()) {
    if (b == to.end() || (a != from.end() && a->first < b->first)) {
      out.push_back({a->first, Status::removed});
      ++a;
    } else if (a == from.end() || b->first < a->first) {
      out.push_back({b->first, Status::added});
      ++b;
    } else {
      if (!git_oid_equal(&a->second, &b->second)) out.push_back({a->first, Status::changed});
      ++a;
      ++b;
    }
  }
  return out;
}

namespace {

// A tree entry's place in git's order: a tree sorts as its name and "/".
std::string order_key(const git_tree_entry* e) {
  // The slash matters: the folder "a" sorts as "a/", after the file "a.txt", because "." comes
  // before "/". Comparing bare names would put the walk of two trees out of step.
  std::string k = git_tree_entry_name(e);
  if (git_tree_entry_type(e) == GIT_OBJECT_TREE) k += '/';
  return k;
}

// Declared ahead because it and tree_files call each other, one level of folders at a time.
void every_file(git_repository* repo, const git_tree_entry* e, const std::string& path, Status status,
                std::vector<Difference>& out);

void tree_files(git_repository* repo, const git_oid& tree_id, const std::string& prefix, Status status,
                std::vector<Difference>& out) {
  git::Tree tree;
  git::check(git_tree_lookup(tree.out(), repo, &tree_id), "чтение дерева версии");
  for (size_t i = 0, n = git_tree_entrycount(tree.get()); i < n; ++i) {
    const git_tree_entry* e = git_tree_entry_byindex(tree.get(), i);
    every_file(repo, e, prefix + git_tree_entry_name(e), status, out);
  }
}

// Gives everything under the entry one status, for a side where the other has nothing. Entries
// that are neither trees nor blobs, such as submodule commits, are passed over.
void every_file(git_repository* repo, const git_tree_entry* e, const std::string& path, Status status,
                std::vector<Difference>& out) {
  if (git_tree_entry_type(e) == GIT_OBJECT_TREE)
    tree_files(repo, *git_tree_entry_id(e), path + "/", status, out);
  else if (git_tree_entry_type(e) == GIT_OBJECT_BLOB)
    out.push_back({path, status});
}

void tree_differences(git_repository* repo, git_tree* from, git_tree* to, const std::string& prefix,
                      std::vector<Difference>& out) {
  const size_t na = from ? git_tree_entrycount(from) : 0, nb = to ? git_tree_entrycount(to) : 0;
  size_t i = 0, j = 0;
  while (i < na || j < nb) {
    const git_tree_entry* a = i < na ? git_tree_entry_byindex(from, i) : nullptr;
    const git_tree_entry* b = j < nb ? git_tree_entry_byindex(to, j) : nullptr;
    // An exhausted side counts as the greater one. A file and a folder of the same name have
    // different keys, so replacing one by the other gives removed and added files, not a changed
    // one.
    const int order = !a ? 1 : !b ? -1 : order_key(a).compare(order_key(b));
    if (order < 0) {
      every_file(repo, a, prefix + git_tree_entry_name(a), Status::removed, out);
      ++i;
    } else if (order > 0) {
      every_file(repo, b, prefix + git_tree_entry_name(b), Status::added, out);
      ++j;
    } else {
      // An id stands for the whole content, so equal ids end the descent here. A change of file
      // mode alone is not a difference.
      if (!git_oid_equal(git_tree_entry_id(a), git_tree_entry_id(b))) {
        const std::string path = prefix + git_tree_entry_name(a);
        // Testing one side is enough: with equal keys both entries are trees or neither is.
        if (git_tree_entry_type(a) == GIT_OBJECT_TREE) {
          git::Tree ta, tb;
          git::check(git_tree_lookup(ta.out(), repo, git_tree_entry_id(a)), "чтение дерева версии");
          git::check(git_tree_lookup(tb.out(), repo, git_tree_entry_id(b)), "чтение дерева версии");
          tree_differences(repo, ta.get(), tb.get(), path + "/", out);
        } else {
          out.push_back({path, Status::changed});
        }
      }
      ++i;
      ++j;
    }
  }
}

}  // namespace

// The closures keep the bare pointers, and each call looks its path up anew.
Side tree_side(git_repository* repo, git_tree* tree) {
  auto entry = [repo, tree](const std::string& path) {
    git::TreeEntry e;
    // The return code is not checked: a path that is not found leaves `e` empty, and both closures
    // test for that.
    if (tree) git_tree_entry_bypath(e.out(), tree, path.c_str());
    return e;
  };
  return {[repo, entry](const std::string& path) {
            const git::TreeEntry e = entry(path);
            // A missing path or a folder reads as an empty string, just like an empty file; `has`
            // is what tells whether an entry exists.
            if (!e || git_tree_entry_type(e.get()) != GIT_OBJECT_BLOB) return std::string();
            return git::blob_bytes(repo, *git_tree_entry_id(e.get()));
          },
          [entry](const std::string& path) { return static_cast<bool>(entry(path)); }};
}

std::vector<Difference> differences(git_repository* repo, git_tree* from, git_tree* to) {
  std::vector<Difference> out;
  tree_differences(repo, from, to, "", out);
  // By path, as the result for two flat listings is.
  std::sort(out.begin(), out.end(), [](const Difference& a, const Difference& b) { return a.path < b.path; });
  return out;
}

// The limit shortens only the list of objects; the counts still cover the whole tree. With three
// objects and a limit of 2, two are listed, three counted and "truncated" is true; with exactly
// two it is false.
OrderedJson to_json(const ChangeTree& tree, size_t object_limit) {
  OrderedJson objects = OrderedJson::array();
  for (size_t i = 0; i < tree.objects.size() && i < object_limit; ++i) {
    const ObjectChange& o = tree.objects[i];
    OrderedJson modules = OrderedJson::array(), other = OrderedJson::array();
    for (const FileChange& m : o.modules) {
      OrderedJson methods = OrderedJson::array();
      for (const MethodChange& c : m.methods)
        methods.push_back({{"name", c.name}, {"status", status_name(c.status)}, {"old_line", c.old_line},
                           {"new_line", c.new_line}});
      modules.push_back({{"path", shown_path(m.path)}, {"status", status_name(m.status)}, {"methods", methods}});
    }
    for (const FileChange& f : o.files)
      other.push_back({{"path", shown_path(f.path)}, {"status", status_name(f.status)}, {"binary", f.binary}});
    objects.push_back({{"category", o.category}, {"name", o.name}, {"status", status_name(o.status)},
                       {"modules", modules}, {"files", other}});
  }
  return {{"counts",
           {{"objects", counts_json(tree.object_counts)}, {"modules", counts_json(tree.modules)},
            {"methods", counts_json(tree.methods)}, {"files", counts_json(tree.files)}}},
          {"objects", objects},
          {"truncated", tree.objects.size() > object_limit}};
}

std::string to_text(const ChangeTree& tree) {
  if (tree.empty()) return "Различий нет.\n";
  std::ostringstream out;
  auto line = [&](const char* title, const Counts& c) {
    out << title << ": добавлено " << c.added << ", удалено " << c.removed << ", изменено " << c.changed << "\n";
  };
  line("Объекты", tree.object_counts);
  line("Модули", tree.modules);
  line("Методы", tree.methods);
  line("Другие файлы", tree.files);
  out << "\n";
  for (const ObjectChange& o : tree.objects) {
    out << o.category << "." << o.name << " — " << status_word(o.status) << "\n";
    for (const FileChange& m : o.modules) {
      out << "  " << shown_path(m.path) << " — " << status_word(m.status) << "\n";
      for (const MethodChange& c : m.methods) {
        out << "    " << c.name << " — " << status_word(c.status);
        // A removed method has no line in the newer text; its new_line is 0.
        if (c.status != Status::removed) out << " (строка " << c.new_line << ")";
        out << "\n";
      }
    }
    for (const FileChange& f : o.files)
      out << "  " << shown_path(f.path) << " — " << status_word(f.status) << (f.binary ? " (двоичный файл)" : "")
          << "\n";
  }
  return out.str();
}

namespace {

// The form of a noun after n: one, few, many (1 модуль, 3 модуля, 11 модулей).
const char* plural(int64_t n, const char* one, const char* few, const char* many) {
  // The last two digits override the last one for 11 to 14: 21 takes the first form, 112 the third
  // (a = 2, b = 12), 22 the second.
  const int64_t a = n % 10, b = n % 100;
  if (a == 1 && b != 11) return one;
  if (a >= 2 && a <= 4 && (b < 12 || b > 14)) return few;
  return many;
}

}  // namespace

std::string version_message(const std::tm& local, int64_t modules, int64_t objects, bool first) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M", &local);
  // After "в" only the singular differs, so few and many share a form: "в 21 объекте", "в 5
  // объектах".
  const std::string in_objects =
      " в " + std::to_string(objects) + " " + plural(objects, "объекте", "объектах", "объектах");
  const std::string counted = std::to_string(modules) + " " + plural(modules, "модуль", "модуля", "модулей");
  if (first) return std::string("Выгрузка ") + stamp + ": первая версия, " + counted + in_objects;
  // The verb agrees with the number as well: "изменён 1 модуль", but "изменено 3 модуля" and
  // "изменено 5 модулей".
  return std::string("Выгрузка ") + stamp + ": " + plural(modules, "изменён ", "изменено ", "изменено ") + counted +
         in_objects;
}

}  // namespace korvalis::history
