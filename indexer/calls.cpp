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

namespace korvalis::indexer {

namespace {

const std::unordered_set<std::string>& reserved_folded() {
  static const std::unordered_set<std::string> words = [] {
    std::unordered_set<std::string> w;
    for (std::string_view r : vocabulary::KEYWORDS) w.insert(text::fold_case(r));
    for (std::string_view r : vocabulary::OTHER_RESERVED) w.insert(text::fold_case(r));
    return w;
  }();
  return words;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// text::fold_case of a name, done here for the names of the language's usual
// letters (ASCII and U+0400..U+045F), whose folding is their small letter:
// "ЁЛКА_1" -> "ёлка_1". Any other character hands the whole name to ICU.
void fold_name_into(std::string_view name, std::string& out) {
  out.assign(name);
  for (size_t i = 0; i < out.size();) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) {
      if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + 32);
      ++i;
      continue;
    }
    if ((b == 0xD0 || b == 0xD1) && i + 1 < out.size() && is_continuation(out[i + 1])) {
      const int c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(out[i + 1]) & 0x3F);
      int folded = c;
      if (c >= 0x410 && c <= 0x42F) folded = c + 0x20;
      else if (c >= 0x400 && c <= 0x40F) folded = c + 0x50;
      else if (c > 0x45F) {
        out = text::fold_case(name);
        return;
      }
      out[i] = static_cast<char>(0xC0 | (folded >> 6));
      out[i + 1] = static_cast<char>(0x80 | (folded & 0x3F));
      i += 2;
      continue;
    }
    out = text::fold_case(name);
    return;
  }
}

std::string fold_name(std::string_view name) {
  std::string out;
  fold_name_into(name, out);
  return out;
}

bool is_new_word(const std::string& folded) { return folded == "новый" || folded == "new"; }

bool is_name_char(text::CodePoint c) {
  if (c >= 0 && c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return (c >= 0x400 && c <= 0x4FF) || text::is_word_char(c);
}

// text::next_code_point with the two-byte sequences of Cyrillic decoded
// here: the scanner looks at every character of the export.
text::CodePoint next_char(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && b >= 0xC2 && i + 1 < s.size() && is_continuation(s[i + 1])) {
    const text::CodePoint c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    i += 2;
    return c;
  }
  return text::next_code_point(s, i);
}

// The start of the code point that ends just before s[i] (i > 0).
size_t previous_start(std::string_view s, size_t i) {
  size_t p = i - 1;
  while (p > 0 && is_continuation(s[p])) --p;
  return p;
}

bool name_char_before(std::string_view s, size_t i) {
  if (i == 0) return false;
  size_t p = previous_start(s, i);
  return is_name_char(next_char(s, p));
}

size_t skip_blanks_back(std::string_view s, size_t i) {
  while (i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t')) --i;
  return i;
}

// The qualifier of a name that starts at b[start] of a blanked line, into
// `out`; `words` is room the caller keeps from call to call.
void qualifier_into(std::string_view b, size_t start, std::string& out, std::vector<std::string_view>& words) {
  words.clear();
  bool open_chain = false;  // the chain starts at something other than a word
  size_t i = start;
  for (;;) {
    const size_t dot = skip_blanks_back(b, i);
    if (dot == 0 || b[dot - 1] != '.') break;
    const size_t end = skip_blanks_back(b, dot - 1);
    size_t begin = end;
    while (begin > 0) {
      const size_t p = previous_start(b, begin);
      size_t q = p;
      if (!is_name_char(next_char(b, q))) break;
      begin = p;
    }
    if (begin == end) {
      open_chain = true;
      break;
    }
    words.push_back(b.substr(begin, end - begin));
    i = begin;
  }
  out.assign(open_chain ? "." : "");
  for (size_t k = words.size(); k-- > 0;) {
    out += words[k];
    if (k > 0) out += '.';
  }
}

int64_t code_points_before(std::string_view s, size_t end) {
  int64_t n = 0;
  for (size_t i = 0; i < end; ++i) n += is_continuation(s[i]) ? 0 : 1;
  return n;
}

// Byte offsets (in the whole text) where declarations' names start.
std::unordered_set<size_t> declaration_names(std::string_view text, const lines::LineIndex& text_lines,
                                            const std::vector<Declaration>& declarations) {
  std::unordered_set<size_t> at;
  for (const auto& d : declarations) {
    if (d.line < 1 || d.line > text_lines.count()) continue;
    size_t pos = text::skip_space_in_line(text, text_lines.start(d.line));
    pos = text::skip_space(text, pos + d.kind.size());
    at.insert(pos);
  }
  return at;
}

// Экспорт / Export as a whole word at text[pos].
bool export_word_at(std::string_view text, size_t pos) {
  static const text::FoldedWords words{{"Экспорт", "Export"}};
  const auto m = words.at(text, pos);
  if (!m) return false;
  size_t after = m->end;
  return after >= text.size() || !is_name_char(text::next_code_point(text, after));
}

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

namespace {

// Whether the word that ends at b[end], blanks aside, is Новый or New (any
// letter case): "Х = Новый " -> true.
bool new_word_before(std::string_view b, size_t end) {
  end = skip_blanks_back(b, end);
  size_t w = end;
  while (w > 0 && name_char_before(b, w)) w = previous_start(b, w);
  const size_t length = end - w;
  return (length == 3 || length == 10) && is_new_word(fold_name(b.substr(w, length)));
}

// The line, or the line blanked into `buffer` when it has a quote or a
// slash that blanking could change.
std::string_view blanked(std::string_view raw, std::string& buffer) {
  if (raw.find_first_of("\"/") == std::string_view::npos) return raw;
  blank_into(raw, buffer);
  return buffer;
}

// Calls `found(line, col, qualifier, name, folded name)` for each call of
// the text, in text order; the views last until it returns. Each "(" of a
// line is looked at from right to left: the name before it, then what
// stands before the name.
template <class Found>
void each_call(std::string_view text, const std::vector<Declaration>& declarations, Found found) {
  const lines::LineIndex text_lines(text);
  const std::unordered_set<size_t> declared = declaration_names(text, text_lines, declarations);
  std::string buffer, above, folded, qualifier;
  std::vector<std::string_view> words;
  for (int64_t n = 1; n <= text_lines.count(); ++n) {
    const std::string_view raw = text_lines.line(n);
    if (raw.find('(') == std::string_view::npos) continue;
    const std::string_view b = blanked(raw, buffer);
    for (size_t paren = b.find('('); paren != std::string_view::npos; paren = b.find('(', paren + 1)) {
      const size_t e = skip_blanks_back(b, paren);
      size_t s = e;
      while (s > 0 && name_char_before(b, s)) s = previous_start(b, s);
      if (s == e) continue;
      if (s > 0 && (b[s - 1] == '&' || b[s - 1] == '#')) continue;
      if (declared.count(text_lines.start(n) + s)) continue;
      if (skip_blanks_back(b, s) > 0) {
        if (new_word_before(b, s)) continue;
      } else {
        // First on its line: Новый may end the last line above that holds anything.
        int64_t k = n;
        bool after_new = false;
        while (--k > 0) {
          const std::string_view up = blanked(text_lines.line(k), above);
          if (up.find_first_not_of(" \t") == std::string_view::npos) continue;
          after_new = new_word_before(up, up.size());
          break;
        }
        if (after_new) continue;
      }
      const std::string_view name = b.substr(s, e - s);
      fold_name_into(name, folded);
      if (reserved_folded().count(folded)) continue;
      qualifier_into(b, s, qualifier, words);
      found(n, code_points_before(raw, s) + 1, std::string_view(qualifier), name,
            std::string_view(folded));
    }
  }
}

}  // namespace

std::vector<CallSite> find_calls(std::string_view text, const std::vector<Declaration>& declarations) {
  std::vector<CallSite> found;
  each_call(text, declarations, [&](int64_t line, int64_t col, std::string_view qualifier, std::string_view name,
                                    std::string_view) {
    found.push_back({line, col, std::string(qualifier), std::string(name)});
  });
  return found;
}

std::vector<bool> export_flags(std::string_view text, const std::vector<Declaration>& declarations) {
  const std::vector<std::string_view> lines = lines::split_at_lf(text);
  std::vector<bool> flags;
  for (const auto& d : declarations) {
    bool exported = false;
    if (d.line >= 1 && static_cast<size_t>(d.line) <= lines.size()) {
      size_t next = static_cast<size_t>(d.line);
      std::string gathered(lines[next - 1]);
      auto balance = [&] {
        return std::count(gathered.begin(), gathered.end(), '(') - std::count(gathered.begin(), gathered.end(), ')');
      };
      while ((gathered.find('(') == std::string::npos || balance() > 0) && next < lines.size()) {
        gathered += '\n';
        gathered += lines[next++];
      }
      size_t i = gathered.find('(');
      if (i != std::string::npos) {
        int depth = 0;
        bool in_string = false;
        for (++i; i < gathered.size(); ++i) {
          const char c = gathered[i];
          if (c == '"') {
            in_string = !in_string;
          } else if (!in_string && c == '(') {
            ++depth;
          } else if (!in_string && c == ')') {
            if (depth == 0) break;
            --depth;
          }
        }
        if (i < gathered.size()) exported = export_word_at(gathered, text::skip_space(gathered, i + 1));
      }
    }
    flags.push_back(exported);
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

ModuleCalls scan_module_calls(std::string_view text, const std::vector<Declaration>& declarations) {
  ModuleCalls out;
  out.exported = export_flags(text, declarations);
  // The first declaration of each name, folded.
  std::unordered_map<std::string, int64_t> local;
  for (const auto& d : declarations) {
    out.folded_names.push_back(fold_name(d.name));
    local.emplace(out.folded_names.back(), d.line);
  }
  std::string key, part;
  each_call(text, declarations, [&](int64_t line, int64_t col, std::string_view q, std::string_view name,
                                    std::string_view folded) {
    int64_t target = 0;
    key.clear();
    const size_t dot = q.find('.');
    if (q.empty()) {
      if (auto it = local.find(std::string(folded)); it != local.end())
        target = it->second;
      else
        key.append(1, KEY_SEP).append(folded);
    } else if (dot == std::string_view::npos) {
      fold_name_into(q, part);
      key.append(COMMON_MODULES).append("/").append(part).append(1, KEY_SEP).append(folded);
    } else if (dot > 0 && q.find('.', dot + 1) == std::string_view::npos) {
      fold_name_into(q.substr(0, dot), part);
      if (auto f = manager_folders().find(part); f != manager_folders().end()) {
        fold_name_into(q.substr(dot + 1), part);
        key.append(f->second).append("/").append(part).append(1, KEY_SEP).append(folded);
      }
    }
    if (target == 0 && key.empty()) return;  // reaches nothing, offers nothing
    ModuleCalls::Site site;
    site.line = static_cast<int32_t>(line);
    site.col = static_cast<int32_t>(col);
    site.local_target = static_cast<int32_t>(target);
    site.text_at = static_cast<uint32_t>(out.texts.size());
    out.texts.append(q).append(1, KEY_SEP).append(name);
    site.text_size = static_cast<uint32_t>(out.texts.size() - site.text_at);
    site.key_at = static_cast<uint32_t>(out.texts.size());
    out.texts.append(key);
    site.key_size = static_cast<uint32_t>(key.size());
    out.sites.push_back(site);
  });
  return out;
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
  // kept once, in `texts`, as qualifier + KEY_SEP + name. What a call looks
  // up follows from its text alone, so it is kept once per text too.
  struct Row {
    int32_t module_id;
    int32_t line;
    int32_t col;
    uint32_t text;
    int32_t local_target;  // 0: none
    uint32_t key;          // NO_KEY: nothing to look up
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
          Row r{static_cast<int32_t>(m), static_cast<int32_t>(l), 0, 0, 0, NO_KEY};
          r.col = static_cast<int32_t>(varint::read(chunk, at));
          r.text = static_cast<uint32_t>(varint::read(chunk, at));
          r.local_target = static_cast<int32_t>(varint::read(chunk, at));
          if (r.local_target == 0) r.key = key_of_text[r.text];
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

  explicit State(sqlite::Db& d)
      : db(d) {}

  void write_methods() {
    insert_batched(db, "methods", METHOD_COLUMNS, methods.size(), [&](sqlite::Stmt& st, int at, size_t k) {
      const MethodRow& m = methods[k];
      st.bind(at, m.module_id).bind(at + 1, m.line).bind_ref(at + 2, m.name).bind_ref(at + 3, m.folded);
      st.bind(at + 4, m.exported ? 1 : 0);
    });
    methods.clear();
  }

  std::optional<int64_t> exported_line(int64_t module_id, const std::string& folded_name) const {
    auto it = exported.find(std::to_string(module_id) + KEY_SEP + folded_name);
    if (it == exported.end()) return std::nullopt;
    return it->second;
  }
};

CallIndexWriter::CallIndexWriter(sqlite::Db& db) : s_(std::make_unique<State>(db)) {}
CallIndexWriter::~CallIndexWriter() = default;

void CallIndexWriter::add_module(int64_t module_id, const std::filesystem::path& relative,
                                 const std::vector<Declaration>& declarations, const ModuleCalls& calls) {
  State& s = *s_;
  const auto parts = components(relative);
  if (parts.size() == 4 && parts[2] == "Ext") {
    const std::string file = text::ascii_lower(parts[3]);
    if (parts[0] == COMMON_MODULES && file == "module.bsl") {
      const std::string folded = text::fold_case(parts[1]);
      s.module_of.emplace(std::string(COMMON_MODULES) + "/" + folded, module_id);
      s.common.push_back({parts[1], walk::stored_text(std::filesystem::path(relative).make_preferred()), folded,
                          module_id});
    } else if (const auto* kind = vocabulary::by_folder(parts[0]);
               file == "managermodule.bsl" && kind && !kind->collection.empty()) {
      s.module_of.emplace(parts[0] + "/" + text::fold_case(parts[1]), module_id);
    }
  }
  for (size_t k = 0; k < declarations.size() && k < calls.exported.size(); ++k) {
    const Declaration& d = declarations[k];
    s.methods.push_back({module_id, d.line, d.name, calls.folded_names[k], calls.exported[k]});
    if (calls.exported[k]) s.exported.emplace(std::to_string(module_id) + KEY_SEP + calls.folded_names[k], d.line);
  }
  if (s.methods.size() >= 4 * CALL_BATCH) s.write_methods();
  for (const auto& site : calls.sites) {
    const std::string_view key = calls.key(site);
    const uint32_t text = State::intern(s.text_ids, s.texts, calls.text(site));
    if (text >= s.key_of_text.size()) s.key_of_text.resize(text + 1, NO_KEY);
    if (!key.empty() && s.key_of_text[text] == NO_KEY) s.key_of_text[text] = State::intern(s.key_ids, s.keys, key);
    s.rows.add({static_cast<int32_t>(module_id), site.line, site.col, text, site.local_target, NO_KEY});
  }
}

void CallIndexWriter::add_common_module_xml(const std::filesystem::path& relative, const CommonModuleXml& xml) {
  if (!xml.is_common_module_xml || !xml.global) return;
  const auto parts = components(relative);
  s_->global_xml.insert(text::fold_case(std::string_view(parts[1]).substr(0, parts[1].size() - 4)));  // ".xml"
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
    insert_common.bind_all(c.name, c.module_id, global ? 1 : 0).run();
  }
  // Each key once: (module, line) or nothing.
  std::vector<std::optional<std::pair<int64_t, int64_t>>> targets(s.keys.size());
  for (size_t k = 0; k < s.keys.size(); ++k) {
    const std::string& key = *s.keys[k];
    const size_t sep = key.find(KEY_SEP);
    const std::string name = key.substr(sep + 1);
    if (sep == 0) {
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
    has_candidates[k] = common_exports.count(s.keys[k]->substr(s.keys[k]->find(KEY_SEP) + 1)) > 0;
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
  s.rows.each(s.key_of_text, [&](const State::Row& row) {
    if (row.local_target > 0) {
      kept.push_back({row, row.module_id, row.local_target});
    } else if (row.key != NO_KEY) {
      if (const auto& t = targets[row.key]) {
        kept.push_back({row, static_cast<int32_t>(t->first), static_cast<int32_t>(t->second)});
      } else if (has_candidates[row.key] && s.qualifier(row).find('.') == std::string_view::npos) {
        kept.push_back({row, 0, 0});
      }
    }
    if (kept.size() == CALL_BATCH) write();
  });
  write();
  s.db.exec(CALLS_SCHEMA);  // the indexes, where the build dropped them
}

}  // namespace korvalis::indexer
