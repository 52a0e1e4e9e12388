#include "indexer/calls.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/export_folder.h"
#include "base/files.h"
#include "base/lines.h"
#include "base/text.h"
#include "base/varint.h"
#include "base/vocabulary.h"
#include "base/walk.h"
#include "bsl/reader.h"

namespace korvalis::indexer {

namespace {

using bsl::fold_name;
using bsl::fold_name_into;

// The collection words and export folders of the kinds that have both,
// folded, each with its folder.
const std::unordered_map<std::string, std::string_view>& manager_folders() {
  static const std::unordered_map<std::string, std::string_view> folders = [] {
    std::unordered_map<std::string, std::string_view> f;
    for (const auto& k : vocabulary::OBJECT_KINDS) {
      if (k.collection.empty()) continue;
      f.emplace(text::fold_case(k.collection), k.folder);
      f.emplace(text::fold_case(k.folder), k.folder);
    }
    return f;
  }();
  return folders;
}

constexpr char KEY_SEP = '\x01';
constexpr std::string_view COMMON_MODULES = "CommonModules";

std::vector<std::string> components(const std::filesystem::path& relative) {
  std::vector<std::string> parts;
  for (const auto& p : relative)
    if (!p.empty() && p != ".") parts.push_back(walk::stored_text(p));
  return parts;
}

struct XmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

const xmlNode* element_child(const xmlNode* node, std::string_view name) {
  for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(c->name)) return c;
  return nullptr;
}

}  // namespace

namespace {

// blank_line into `out`, whose buffer is reused from line to line.
void blank_into(std::string_view raw, std::string& out) {
  out.assign(raw);
  bool in_string = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '"') {
      if (in_string && i + 1 < out.size() && out[i + 1] == '"') {
        out[i] = out[i + 1] = ' ';
        ++i;
      } else {
        in_string = !in_string;
        out[i] = ' ';
      }
    } else if (in_string) {
      out[i] = ' ';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.end(), ' ');
      break;
    }
  }
}

}  // namespace

std::string blank_line(std::string_view raw) {
  std::string out;
  blank_into(raw, out);
  return out;
}

std::vector<CallSite> find_calls(std::string_view text, const std::vector<Declaration>&) {
  std::vector<CallSite> found;
  for (const bsl::Call& c : bsl::read(text).calls)
    found.push_back({c.line, c.col, c.qualifier, std::string(c.name)});
  return found;
}

std::vector<bool> export_flags(std::string_view text, const std::vector<Declaration>& declarations) {
  const bsl::Tokens tokens(text);
  const std::vector<bsl::Method> methods = bsl::read_methods(tokens);
  std::unordered_map<int64_t, const bsl::Method*> by_line;
  for (const auto& m : methods) by_line.emplace(m.line, &m);
  std::vector<bool> flags;
  for (const auto& d : declarations) {
    auto it = by_line.find(d.line);
    flags.push_back(it != by_line.end() && it->second->name == d.name && it->second->exported);
  }
  return flags;
}

bool is_global_common_module(std::string_view xml_bytes) {
  std::unique_ptr<xmlDoc, XmlDocFree> doc(
      xmlReadMemory(xml_bytes.data(), static_cast<int>(xml_bytes.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS));
  if (!doc) return false;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || std::string_view(reinterpret_cast<const char*>(root->name)) != "MetaDataObject") return false;
  const xmlNode* global = element_child(element_child(element_child(root, "CommonModule"), "Properties"), "Global");
  if (!global) return false;
  xmlChar* content = xmlNodeGetContent(global);
  const bool on = content && text::strip(reinterpret_cast<const char*>(content)) == "true";
  xmlFree(content);
  return on;
}

namespace {

bool is_this_module_word(std::string_view folded) {
  return folded == "этотобъект" || folded == "thisobject" || folded == "этаформа" || folded == "thisform";
}

bool is_notify_word(std::string_view folded) {
  return folded == "описаниеоповещения" || folded == "notifydescription" || folded == "callbackdescription";
}

bool is_idle_handler_word(std::string_view folded) {
  return folded == "подключитьобработчикожидания" || folded == "attachidlehandler";
}

// The token after i that is no comment (the token count when none is).
size_t next_code(const bsl::Tokens& t, size_t i) {
  while (++i < t.size() && t[i].kind == bsl::Kind::comment) {
  }
  return std::min(i, t.size());
}

// Whether `folded` names a parameter of method `method` of the module.
bool is_parameter(const bsl::Module& m, int32_t method, std::string_view folded) {
  if (method < 0) return false;
  std::string f;
  for (const auto& p : m.methods[static_cast<size_t>(method)].params) {
    bsl::fold_name_into(p.name, f);
    if (f == folded) return true;
  }
  return false;
}

}  // namespace

ModuleCalls scan_module_calls(const bsl::Module& module) {
  ModuleCalls out;
  const bsl::Tokens& t = module.tokens;
  // The first declaration of each name, folded.
  std::unordered_map<std::string, int64_t> local;
  for (const auto& d : module.methods) {
    out.exported.push_back(d.exported);
    out.folded_names.push_back(fold_name(d.name));
    local.emplace(out.folded_names.back(), d.line);
  }
  std::string key, part, folded;
  auto add = [&](int64_t line, int64_t col, std::string_view q, std::string_view name, int64_t target,
                 CallKind kind) {
    ModuleCalls::Site site;
    site.line = static_cast<int32_t>(line);
    site.col = static_cast<int32_t>(col);
    site.local_target = static_cast<int32_t>(target);
    site.kind = kind;
    site.text_at = static_cast<uint32_t>(out.texts.size());
    out.texts.append(q).append(1, KEY_SEP).append(name);
    site.text_size = static_cast<uint32_t>(out.texts.size() - site.text_at);
    site.key_at = static_cast<uint32_t>(out.texts.size());
    out.texts.append(key);
    site.key_size = static_cast<uint32_t>(key.size());
    out.sites.push_back(site);
  };
  // The key of Имя in the common module named `module_name`.
  auto common_key = [&](std::string_view module_name, std::string_view folded_method) {
    fold_name_into(module_name, part);
    key.append(COMMON_MODULES).append("/").append(part).append(1, KEY_SEP).append(folded_method);
  };
  // The common module a one-word qualifier stands for when the method
  // assigns it ОбщийМодуль("Имя") last before `at`.
  auto named_module = [&](std::string_view word, size_t at, int32_t method) -> std::optional<std::string> {
    fold_name_into(word, part);
    const bsl::Assignment* a = module.assignment_before(part, at, method);
    if (!a) return std::nullopt;
    return module.common_module_named(*a);
  };
  bool sorted = true;
  for (const bsl::Call& c : module.calls) {
    const std::string_view q = c.qualifier;
    fold_name_into(c.name, folded);
    int64_t target = 0;
    CallKind kind = CallKind::call;
    key.clear();
    const size_t dot = q.find('.');
    if (c.after_close) {
      if (auto name = module.common_module_before(c)) {
        common_key(*name, folded);
        kind = CallKind::module_by_name;
      }
    } else if (q.empty()) {
      if (auto it = local.find(folded); it != local.end())
        target = it->second;
      else
        key.append(1, KEY_SEP).append(folded);
    } else if (dot == std::string_view::npos) {
      if (auto name = named_module(q, c.chain_begin, c.method)) {
        common_key(*name, folded);
        kind = CallKind::module_by_name;
      } else {
        common_key(q, folded);
      }
    } else if (dot > 0 && q.find('.', dot + 1) == std::string_view::npos) {
      fold_name_into(q.substr(0, dot), part);
      if (auto f = manager_folders().find(part); f != manager_folders().end()) {
        fold_name_into(q.substr(dot + 1), part);
        key.append(f->second).append("/").append(part).append(1, KEY_SEP).append(folded);
      }
    }
    if (target != 0 || !key.empty()) add(c.line, c.col, q, c.name, target, kind);
    // ПодключитьОбработчикОжидания("Имя", …): Имя of this module.
    if (is_idle_handler_word(folded)) {
      fold_name_into(q, part);
      if (!q.empty() && !is_this_module_word(part)) continue;
      const size_t name_at = next_code(t, c.open_token);
      const auto handler = module.name_string(name_at);
      if (!handler) continue;
      if (auto it = local.find(fold_name(*handler)); it != local.end()) {
        const bsl::Token& s = t[name_at];
        key.clear();
        add(s.line, t.column(s) + 1, "", *handler, it->second, CallKind::callback);
      }
    }
  }
  // Новый ОписаниеОповещения("Имя", Цель…): Имя of this module, of a common
  // module, or of the module a variable holds. Comments may stand between
  // the arguments.
  for (size_t i = 1; i < t.size(); ++i) {
    if (!t.is_punct(i, '(') || !t.is_word(i - 1)) continue;
    // ОписаниеОповещения, NotifyDescription, CallbackDescription: 36, 17 or 19 bytes.
    const size_t size = t.spelling(i - 1).size();
    if (size != 36 && size != 17 && size != 19) continue;
    fold_name_into(t.spelling(i - 1), folded);
    if (!is_notify_word(folded)) continue;
    size_t before = i - 1;
    while (before-- > 0 && t[before].kind == bsl::Kind::comment) {
    }
    if (before == static_cast<size_t>(-1) || !t.is_word(before)) continue;
    fold_name_into(t.spelling(before), part);
    if (part != "новый" && part != "new") continue;
    const size_t name_at = next_code(t, i), comma = next_code(t, name_at), word = next_code(t, comma),
                 after = next_code(t, word);
    const auto handler = module.name_string(name_at);
    if (!handler || !t.is_punct(comma, ',') || !t.is_word(word)) continue;
    if (!t.is_punct(after, ',') && !t.is_punct(after, ')')) continue;
    const std::string folded_handler = fold_name(*handler);
    std::string target_word;
    fold_name_into(t.spelling(word), target_word);
    const bsl::Token& s = t[name_at];
    const int64_t line = s.line, col = t.column(s) + 1;
    key.clear();
    sorted = false;
    if (is_this_module_word(target_word)) {
      if (auto it = local.find(folded_handler); it != local.end())
        add(line, col, "", *handler, it->second, CallKind::callback);
      continue;
    }
    const int32_t method = module.method_of(i);
    fold_name_into(t.spelling(word), part);
    if (const bsl::Assignment* a = module.assignment_before(part, word, method)) {
      if (auto name = module.common_module_named(*a)) {
        common_key(*name, folded_handler);
        add(line, col, t.spelling(word), *handler, 0, CallKind::callback);
      }
    } else if (!is_parameter(module, method, part)) {
      common_key(t.spelling(word), folded_handler);
      add(line, col, t.spelling(word), *handler, 0, CallKind::callback);
    }
  }
  if (!sorted || !std::is_sorted(out.sites.begin(), out.sites.end(), [](const auto& a, const auto& b) {
        return std::pair(a.line, a.col) < std::pair(b.line, b.col);
      }))
    std::stable_sort(out.sites.begin(), out.sites.end(), [](const auto& a, const auto& b) {
      return std::pair(a.line, a.col) < std::pair(b.line, b.col);
    });
  return out;
}

ModuleCalls scan_module_calls(std::string_view text, const std::vector<Declaration>&) {
  return scan_module_calls(bsl::read(text));
}

CommonModuleXml scan_common_module_xml(const std::filesystem::path& relative, const files::ExportFolder& folder) {
  CommonModuleXml out;
  const auto parts = components(relative);
  if (parts.size() != 2 || parts[0] != COMMON_MODULES || !text::ascii_lower(parts[1]).ends_with(".xml")) return out;
  out.is_common_module_xml = true;
  try {
    out.global = is_global_common_module(folder.read(relative, files::MAX_FILE_BYTES));
  } catch (const std::exception&) {
    out.global = false;
  }
  return out;
}

namespace {

// Rows of `calls` written by one statement: fewer statements to run.
constexpr size_t CALL_BATCH = 64;
constexpr uint32_t NO_KEY = UINT32_MAX;

// "INSERT INTO table(columns) VALUES (?,...),..." for `rows` rows.
std::string insert_sql(std::string_view table, std::string_view columns, size_t rows) {
  const size_t n = static_cast<size_t>(std::count(columns.begin(), columns.end(), ',')) + 1;
  std::string one = "(";
  for (size_t c = 0; c < n; ++c) one += c ? ",?" : "?";
  one += ")";
  std::string sql = "INSERT INTO " + std::string(table) + "(" + std::string(columns) + ") VALUES ";
  for (size_t r = 0; r < rows; ++r) sql += (r ? "," : "") + one;
  return sql;
}

constexpr std::string_view CALL_COLUMNS = "module_id, line, col, qualifier, name, target_module, target_line";
constexpr std::string_view METHOD_COLUMNS = "module_id, line, name, name_folded, export";

// Rows of one table written CALL_BATCH to a statement, the rest one by one;
// the statements are prepared once, when first needed.
class Inserter {
 public:
  Inserter(sqlite::Db& db, std::string_view table, std::string_view columns)
      : db_(db), table_(table), columns_(columns),
        width_(static_cast<int>(std::count(columns.begin(), columns.end(), ',')) + 1) {}

  // Rows 0..n-1; bind(statement, first parameter, row) binds one row.
  template <class Bind>
  void write(size_t n, Bind bind) {
    for (size_t k = 0; k < n;) {
      const bool whole = n - k >= CALL_BATCH;
      std::optional<sqlite::Stmt>& st = whole ? batch_ : one_;
      if (!st) st.emplace(db_.prepare(insert_sql(table_, columns_, whole ? CALL_BATCH : 1)));
      const size_t count = whole ? CALL_BATCH : 1;
      for (size_t r = 0; r < count; ++r) bind(*st, static_cast<int>(r) * width_ + 1, k + r);
      st->run();
      k += count;
    }
  }

 private:
  sqlite::Db& db_;
  std::string_view table_, columns_;
  int width_;
  std::optional<sqlite::Stmt> one_, batch_;
};

template <class Bind>
void insert_batched(sqlite::Db& db, std::string_view table, std::string_view columns, size_t n, Bind bind) {
  Inserter(db, table, columns).write(n, bind);
}

}  // namespace

// The writer keeps what resolution needs, small next to the rows: the
// modules that qualified calls can name, the exported methods by module and
// folded name, and the calls themselves, written in key order once every
// module is known.
struct CallIndexWriter::State {
  sqlite::Db& db;
  // Declarations waiting for their rows of `methods`, written together.
  struct MethodRow {
    int64_t module_id;
    int64_t line;
    std::string name;
    std::string folded;
    bool exported;
  };
  std::vector<MethodRow> methods;
  // "CommonModules/q" or "Catalogs/валюты" (folded) -> the module
  std::unordered_map<std::string, int64_t> module_of;
  struct Common {
    std::string name;
    std::string path;
    std::string folded;
    int64_t module_id;
  };
  std::vector<Common> common;
  std::unordered_set<std::string> global_xml;  // folded names of the global ones
  // Every module by its path, components joined by "/", for the handlers
  // the XML names.
  std::unordered_map<std::string, int64_t> module_by_path;
  struct Bound {
    std::string path;
    XmlBinding binding;
  };
  std::vector<Bound> bindings;
  // module id + KEY_SEP + folded name -> the first exported declaration's line
  std::unordered_map<std::string, int64_t> exported;
  // Heterogeneous lookup: the worker's texts are looked up as views.
  struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
  };
  template <class T>
  using ByText = std::unordered_map<std::string, T, ViewHash, std::equal_to<>>;
  ByText<uint32_t> key_ids;
  std::vector<const std::string*> keys;  // the keys of key_ids by id
  // A call kept for the end. Most calls repeat a few texts (ОбщегоНазначения
  // with ОбщийМодуль thousands of times), so each qualifier and name pair is
  // kept once, in `texts`, as qualifier + KEY_SEP + name. What a plain call
  // looks up follows from its text alone, so it is kept once per text too;
  // a call of another kind (a module named by a string, a callback) keeps
  // its own, which its place decides.
  struct Row {
    int32_t module_id;
    int32_t line;
    int32_t col;
    uint32_t text;
    int32_t local_target;  // 0: none
    uint32_t key;          // NO_KEY: nothing to look up
    CallKind kind;
  };
  // The calls packed in the order they came, as varints: the step of the
  // module id from the call before, the step of the line (zigzag), the
  // column, the text and the local target. Five to eight bytes a call
  // instead of a Row's 24, in chunks that grow without copying the others.
  struct PackedRows {
    static constexpr size_t CHUNK = 1 << 20;
    std::vector<std::string> chunks;
    int64_t module_id = 0, line = 0;

    void add(const Row& r) {
      if (chunks.empty() || chunks.back().size() >= CHUNK) {
        chunks.emplace_back();
        chunks.back().reserve(CHUNK + 64);
      }
      std::string& out = chunks.back();
      if (r.module_id != module_id) line = 0;
      varint::append(out, static_cast<uint64_t>(r.module_id - module_id));
      varint::append(out, varint::zigzag(r.line - line));
      varint::append(out, static_cast<uint64_t>(r.col));
      varint::append(out, r.text);
      varint::append(out, static_cast<uint64_t>(r.local_target));
      out.push_back(static_cast<char>(r.kind));
      // A plain call's key follows from its text; another kind's from its place.
      if (r.kind != CallKind::call) varint::append(out, r.key == NO_KEY ? 0 : uint64_t{r.key} + 1);
      module_id = r.module_id;
      line = r.line;
    }
    // f(row) for every call in order; the row's key from `key_of_text`.
    template <class F>
    void each(const std::vector<uint32_t>& key_of_text, F f) const {
      int64_t m = 0, l = 0;
      for (const std::string& chunk : chunks) {
        for (size_t at = 0; at < chunk.size();) {
          const int64_t step = static_cast<int64_t>(varint::read(chunk, at));
          if (step != 0) l = 0;
          m += step;
          l += varint::unzigzag(varint::read(chunk, at));
          Row r{static_cast<int32_t>(m), static_cast<int32_t>(l), 0, 0, 0, NO_KEY, CallKind::call};
          r.col = static_cast<int32_t>(varint::read(chunk, at));
          r.text = static_cast<uint32_t>(varint::read(chunk, at));
          r.local_target = static_cast<int32_t>(varint::read(chunk, at));
          r.kind = static_cast<CallKind>(chunk[at++]);
          if (r.kind != CallKind::call) {
            const uint64_t k = varint::read(chunk, at);
            r.key = k == 0 ? NO_KEY : static_cast<uint32_t>(k - 1);
          } else if (r.local_target == 0) {
            r.key = key_of_text[r.text];
          }
          f(r);
        }
      }
    }
  };
  PackedRows rows;
  ByText<uint32_t> text_ids;
  std::vector<const std::string*> texts;  // the keys of text_ids by id
  std::vector<uint32_t> key_of_text;     // by text id; NO_KEY until one is seen

  // The id of a text, given one when it is new.
  static uint32_t intern(ByText<uint32_t>& ids, std::vector<const std::string*>& by_id, std::string_view t) {
    if (auto it = ids.find(t); it != ids.end()) return it->second;
    auto [it, added] = ids.emplace(std::string(t), static_cast<uint32_t>(by_id.size()));
    by_id.push_back(&it->first);
    return it->second;
  }
  std::string_view qualifier(const Row& r) const {
    const std::string& t = *texts[r.text];
    return std::string_view(t).substr(0, t.find(KEY_SEP));
  }
  std::string_view name(const Row& r) const {
    const std::string& t = *texts[r.text];
    return std::string_view(t).substr(t.find(KEY_SEP) + 1);
  }

  // Set when the file holds the index of every module not given (the
  // incremental resolution): what resolution needs of those is read from
  // the file as it comes up, and common_modules stays as the file has it.
  bool from_file = false;
  std::unordered_set<int64_t> given;  // the modules given to add_module
  std::unordered_map<std::string, std::optional<int64_t>> exported_in_file;  // as `exported`
  std::unordered_map<std::string, bool> candidates_in_file;                  // folded name -> any common export
  std::optional<sqlite::Stmt> first_exported, exported_named, module_at;
  std::unordered_set<int64_t> common_ids;  // from the file

  explicit State(sqlite::Db& d)
      : db(d) {}

  // What the file says of the modules that qualified calls can name: every
  // common and manager module by its key, and the common modules with their
  // paths (`common`, global ones marked in `global_xml`).
  void read_modules_from_file() {
    auto q = db.prepare("SELECT module_id, path FROM module_names");
    while (q.step()) {
      const std::string_view path = q.view(1);
      // Only a path of four components, the third "Ext", ending in
      // "Module.bsl" can be reached.
      constexpr char SEP = std::filesystem::path::preferred_separator;
      const size_t first = path.find(SEP), second = path.find(SEP, first + 1), third = path.find(SEP, second + 1);
      if (third == std::string_view::npos || path.find(SEP, third + 1) != std::string_view::npos ||
          path.substr(second + 1, third - second - 1) != "Ext" || path.size() < 10 ||
          text::ascii_lower(path.substr(path.size() - 10)) != "module.bsl")
        continue;
      const std::filesystem::path relative = files::utf8_path(std::string(path));
      const Reached reached = reached_as(relative);
      if (reached == Reached::own_module_only) continue;
      const auto parts = components(relative);
      const int64_t id = q.integer(0);
      if (reached == Reached::common_module) {
        const std::string folded = text::fold_case(parts[1]);
        module_of.emplace(std::string(COMMON_MODULES) + "/" + folded, id);
        common.push_back({parts[1], std::string(path), folded, id});
      } else {
        module_of.emplace(parts[0] + "/" + text::fold_case(parts[1]), id);
      }
    }
    auto g = db.prepare("SELECT module_id FROM common_modules WHERE global = 1");
    std::unordered_set<int64_t> global;
    while (g.step()) global.insert(g.integer(0));
    for (const Common& c : common) {
      common_ids.insert(c.module_id);
      if (global.count(c.module_id)) global_xml.insert(c.folded);
    }
    first_exported.emplace(db.prepare(
        "SELECT line FROM methods WHERE module_id = ? AND name_folded = ? AND export = 1 ORDER BY line LIMIT 1"));
    exported_named.emplace(
        db.prepare("SELECT module_id, line FROM methods WHERE name_folded = ? AND export = 1 ORDER BY line"));
    module_at.emplace(db.prepare("SELECT id FROM modules WHERE path = ?"));
  }

  // Whether some common module exports the folded name.
  bool common_exports_name(const std::string& folded, const std::unordered_set<std::string>& in_memory) {
    if (in_memory.count(folded)) return true;
    if (!from_file) return false;
    auto [it, added] = candidates_in_file.try_emplace(folded, false);
    if (added) {
      exported_named->reset();
      exported_named->bind(1, folded);
      while (!it->second && exported_named->step()) it->second = common_ids.count(exported_named->integer(0)) > 0;
    }
    return it->second;
  }

  void write_methods() {
    insert_batched(db, "methods", METHOD_COLUMNS, methods.size(), [&](sqlite::Stmt& st, int at, size_t k) {
      const MethodRow& m = methods[k];
      st.bind(at, m.module_id).bind(at + 1, m.line).bind_ref(at + 2, m.name).bind_ref(at + 3, m.folded);
      st.bind(at + 4, m.exported ? 1 : 0);
    });
    methods.clear();
  }

  // platform_calls from the bindings, once `methods` is written.
  void write_platform_calls() {
    std::stable_sort(bindings.begin(), bindings.end(), [](const Bound& a, const Bound& b) {
      return std::pair(std::string_view(a.path), a.binding.line) < std::pair(std::string_view(b.path), b.binding.line);
    });
    auto insert = db.prepare(
        "INSERT INTO platform_calls(path, line, kind, text, target_module, target_line) VALUES (?, ?, ?, ?, ?, ?)");
    auto first_method =
        db.prepare("SELECT line FROM methods WHERE module_id = ? AND name_folded = ? ORDER BY line LIMIT 1");
    for (const Bound& bound : bindings) {
      const XmlBinding& b = bound.binding;
      const std::string folded = fold_name(b.method);
      std::optional<std::pair<int64_t, int64_t>> target;
      if (!b.common_module.empty()) {
        if (auto m = module_of.find(std::string(COMMON_MODULES) + "/" + fold_name(b.common_module));
            m != module_of.end())
          if (auto line = exported_line(m->second, folded)) target = std::pair(m->second, *line);
      } else if (auto m = module_by(b.module_path)) {
        first_method.reset();
        first_method.bind(1, *m).bind(2, folded);
        if (first_method.step()) target = std::pair(*m, first_method.integer(0));
      }
      insert.bind_all(bound.path, b.line, b.kind, b.text);
      if (target)
        insert.bind(5, target->first).bind(6, target->second);
      else
        insert.bind_null(5).bind_null(6);
      insert.run();
    }
    bindings.clear();
  }

  std::optional<int64_t> exported_line(int64_t module_id, const std::string& folded_name) {
    const std::string key = std::to_string(module_id) + KEY_SEP + folded_name;
    if (auto it = exported.find(key); it != exported.end()) return it->second;
    if (!from_file || given.count(module_id)) return std::nullopt;
    auto [it, added] = exported_in_file.try_emplace(key);
    if (added) {
      first_exported->reset();
      first_exported->bind(1, module_id).bind(2, folded_name);
      if (first_exported->step()) it->second = first_exported->integer(0);
    }
    return it->second;
  }

  // The module at a path of the export, components joined by "/".
  std::optional<int64_t> module_by(const std::string& joined) {
    if (auto m = module_by_path.find(joined); m != module_by_path.end()) return m->second;
    if (!from_file) return std::nullopt;
    module_at->reset();
    module_at->bind(1, walk::stored_text(files::utf8_path(joined).make_preferred()));
    if (!module_at->step()) return std::nullopt;
    return module_at->integer(0);
  }
};

CallIndexWriter::CallIndexWriter(sqlite::Db& db, bool from_file) : s_(std::make_unique<State>(db)) {
  if (!from_file) return;
  s_->from_file = true;
  s_->read_modules_from_file();
}
CallIndexWriter::~CallIndexWriter() = default;

Reached reached_as(const std::filesystem::path& relative) {
  const auto parts = components(relative);
  if (parts.size() != 4 || parts[2] != "Ext") return Reached::own_module_only;
  const std::string file = text::ascii_lower(parts[3]);
  if (parts[0] == COMMON_MODULES && file == "module.bsl") return Reached::common_module;
  if (const auto* kind = vocabulary::by_folder(parts[0]);
      file == "managermodule.bsl" && kind && !kind->collection.empty())
    return Reached::manager_module;
  return Reached::own_module_only;
}

void CallIndexWriter::add_module(int64_t module_id, const std::filesystem::path& relative,
                                 const std::vector<Declaration>& declarations, const ModuleCalls& calls,
                                 bool with_methods) {
  State& s = *s_;
  const auto parts = components(relative);
  if (s.from_file) s.given.insert(module_id);
  {
    std::string joined;
    for (const auto& p : parts) joined.append(joined.empty() ? "" : "/").append(p);
    s.module_by_path.emplace(std::move(joined), module_id);
  }
  switch (reached_as(relative)) {
    case Reached::common_module: {
      const std::string folded = text::fold_case(parts[1]);
      // From the file, the common modules are known already.
      if (s.module_of.emplace(std::string(COMMON_MODULES) + "/" + folded, module_id).second || !s.from_file)
        s.common.push_back({parts[1], walk::stored_text(std::filesystem::path(relative).make_preferred()), folded,
                            module_id});
      break;
    }
    case Reached::manager_module:
      s.module_of.emplace(parts[0] + "/" + text::fold_case(parts[1]), module_id);
      break;
    case Reached::own_module_only:
      break;
  }
  for (size_t k = 0; k < declarations.size() && k < calls.exported.size(); ++k) {
    const Declaration& d = declarations[k];
    if (with_methods) s.methods.push_back({module_id, d.line, d.name, calls.folded_names[k], calls.exported[k]});
    if (calls.exported[k]) s.exported.emplace(std::to_string(module_id) + KEY_SEP + calls.folded_names[k], d.line);
  }
  if (s.methods.size() >= 4 * CALL_BATCH) s.write_methods();
  for (const auto& site : calls.sites) {
    const std::string_view key = calls.key(site);
    const uint32_t text = State::intern(s.text_ids, s.texts, calls.text(site));
    if (text >= s.key_of_text.size()) s.key_of_text.resize(text + 1, NO_KEY);
    uint32_t own_key = NO_KEY;
    if (site.kind != CallKind::call) {
      if (!key.empty()) own_key = State::intern(s.key_ids, s.keys, key);
    } else if (!key.empty() && s.key_of_text[text] == NO_KEY) {
      s.key_of_text[text] = State::intern(s.key_ids, s.keys, key);
    }
    s.rows.add({static_cast<int32_t>(module_id), site.line, site.col, text, site.local_target, own_key, site.kind});
  }
}

void CallIndexWriter::add_common_module_xml(const std::filesystem::path& relative, const CommonModuleXml& xml) {
  if (!xml.is_common_module_xml || !xml.global) return;
  const auto parts = components(relative);
  s_->global_xml.insert(text::fold_case(std::string_view(parts[1]).substr(0, parts[1].size() - 4)));  // ".xml"
}

void CallIndexWriter::add_bindings(const std::string& path, XmlBindings bindings) {
  for (auto& b : bindings.items) s_->bindings.push_back({path, std::move(b)});
}

std::string_view call_kind_name(CallKind kind) {
  switch (kind) {
    case CallKind::module_by_name: return "module_by_name";
    case CallKind::callback: return "callback";
    case CallKind::call: break;
  }
  return "call";
}

void CallIndexWriter::finish() {
  State& s = *s_;
  s.write_methods();
  std::sort(s.common.begin(), s.common.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  std::vector<int64_t> globals;  // by path
  auto insert_common = s.db.prepare("INSERT INTO common_modules(name, module_id, global) VALUES (?, ?, ?)");
  for (const auto& c : s.common) {
    const bool global = s.global_xml.count(c.folded) > 0;
    if (global) globals.push_back(c.module_id);
    if (!s.from_file) insert_common.bind_all(c.name, c.module_id, global ? 1 : 0).run();
  }
  // Each key once: (module, line) or nothing.
  std::vector<std::optional<std::pair<int64_t, int64_t>>> targets(s.keys.size());
  for (size_t k = 0; k < s.keys.size(); ++k) {
    const std::string& key = *s.keys[k];
    const size_t sep = key.find(KEY_SEP);
    const std::string name = key.substr(sep + 1);
    if (sep == 0) {
      if (s.from_file) {
        // One look at the exported methods of that name, not one per global module.
        std::unordered_map<int64_t, int64_t> first;  // module -> line
        s.exported_named->reset();
        s.exported_named->bind(1, name);
        while (s.exported_named->step()) first.emplace(s.exported_named->integer(0), s.exported_named->integer(1));
        for (int64_t g : globals) {
          if (auto f = first.find(g); f != first.end()) {
            targets[k] = std::pair(g, f->second);
            break;
          }
        }
        continue;
      }
      for (int64_t g : globals) {
        if (auto line = s.exported_line(g, name)) {
          targets[k] = std::pair(g, *line);
          break;
        }
      }
    } else if (auto m = s.module_of.find(key.substr(0, sep)); m != s.module_of.end()) {
      if (auto line = s.exported_line(m->second, name)) targets[k] = std::pair(m->second, *line);
    }
  }
  // Only calls that reach a method, or that have candidates (no qualifier
  // or one word, a name some common module exports), are kept: of any other
  // the index could only say "nothing".
  std::unordered_set<std::string> common_exports;
  {
    std::unordered_set<int64_t> common_ids;
    for (const auto& c : s.common) common_ids.insert(c.module_id);
    for (const auto& [key, line] : s.exported) {
      const size_t sep = key.find(KEY_SEP);
      if (common_ids.count(std::stoll(key.substr(0, sep)))) common_exports.insert(key.substr(sep + 1));
    }
  }
  struct Kept {
    State::Row row;
    int32_t target_module;  // 0: none
    int32_t target_line;
  };
  std::vector<bool> has_candidates(s.keys.size());
  for (size_t k = 0; k < s.keys.size(); ++k)
    has_candidates[k] = s.common_exports_name(s.keys[k]->substr(s.keys[k]->find(KEY_SEP) + 1), common_exports);
  // Rows come in key order (modules by id, calls by line and column), and
  // go out a batch at a time.
  Inserter insert(s.db, "calls", CALL_COLUMNS);
  std::vector<Kept> kept;
  auto write = [&] {
    insert.write(kept.size(), [&](sqlite::Stmt& st, int at, size_t k) {
      const Kept& kr = kept[k];
      const State::Row& row = kr.row;
      st.bind(at, int64_t{row.module_id}).bind(at + 1, int64_t{row.line}).bind(at + 2, int64_t{row.col});
      st.bind_ref(at + 3, s.qualifier(row)).bind_ref(at + 4, s.name(row));
      if (kr.target_module > 0)
        st.bind(at + 5, int64_t{kr.target_module}).bind(at + 6, int64_t{kr.target_line});
      else
        st.bind_null(at + 5).bind_null(at + 6);
    });
    kept.clear();
  };
  // The common module a key names, for call_kinds.via_module.
  auto via = [&](uint32_t key) -> int64_t {
    if (key == NO_KEY) return 0;
    const std::string& k = *s.keys[key];
    const size_t sep = k.find(KEY_SEP);
    if (sep == 0 || !k.starts_with(COMMON_MODULES)) return 0;
    auto m = s.module_of.find(k.substr(0, sep));
    return m == s.module_of.end() ? 0 : m->second;
  };
  auto insert_kind = s.db.prepare("INSERT INTO call_kinds(module_id, line, col, kind, via_module) VALUES (?, ?, ?, ?, ?)");
  auto kind_row = [&](const State::Row& row) {
    if (row.kind == CallKind::call) return;
    insert_kind.bind_all(int64_t{row.module_id}, int64_t{row.line}, int64_t{row.col}, call_kind_name(row.kind));
    if (const int64_t m = via(row.key)) insert_kind.bind(5, m);
    else insert_kind.bind_null(5);
    insert_kind.run();
  };
  s.rows.each(s.key_of_text, [&](State::Row row) {
    // A string that names no common module of the export makes a plain call.
    if (row.kind == CallKind::module_by_name && via(row.key) == 0) row.kind = CallKind::call;
    const size_t before = kept.size();
    if (row.local_target > 0) {
      kept.push_back({row, row.module_id, row.local_target});
    } else if (row.key != NO_KEY) {
      if (const auto& t = targets[row.key]) {
        kept.push_back({row, static_cast<int32_t>(t->first), static_cast<int32_t>(t->second)});
      } else if (row.kind == CallKind::module_by_name ||
                 (row.kind == CallKind::call && has_candidates[row.key] &&
                  s.qualifier(row).find('.') == std::string_view::npos)) {
        kept.push_back({row, 0, 0});
      }
    }
    if (kept.size() > before) kind_row(row);
    if (kept.size() == CALL_BATCH) write();
  });
  write();
  s.write_platform_calls();
  s.db.exec(CALLS_SCHEMA);  // the indexes, where the build dropped them
}

}  // namespace korvalis::indexer
