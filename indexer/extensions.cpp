/*
 * Reads the exports of installed configuration extensions into an index that already holds the
 * main configuration, and reports interceptions that no longer fit it. read_extensions stores each
 * extension's properties, objects and modules, then links the interceptions it gathered to the
 * base methods they name. interception_findings later works from those rows and the stored texts
 * alone, without the export folders. Both rest on the helpers here: XML lookups that tell adopted
 * objects from own ones, the scan of annotations, and the reduction of a method to a text that can
 * be compared. The base modules and their symbols must be in the database before read_extensions
 * runs.
 */
#include "indexer/extensions.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "base/files.h"
#include "base/lines.h"
#include "base/listing.h"
#include "base/text.h"
#include "base/walk.h"
#include "indexer/source.h"
#include "indexer/xml_nodes.h"

namespace korvalis::indexer {

namespace fs = std::filesystem;

namespace {

using xml_nodes::child;
using xml_nodes::content;
using XmlDoc = xml_nodes::Doc;

// Malformed XML gives a null document rather than an exception, and libxml2 prints nothing about
// it, so callers test the result. XML_PARSE_NONET keeps the parser from fetching anything over the
// network.
XmlDoc parse_xml(std::string_view bytes) {
  return XmlDoc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS));
}

// Text and comment nodes are skipped. This reaches the element under MetaDataObject without
// knowing its name, which differs with the type of object.
const xmlNode* first_element(const xmlNode* node) {
  for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

// MetaDataObject / <the object> / Properties, or nullptr.
const xmlNode* properties_of(const xmlDoc* doc) {
  const xmlNode* root = doc ? xmlDocGetRootElement(const_cast<xmlDoc*>(doc)) : nullptr;
  if (!root || std::string_view(reinterpret_cast<const char*>(root->name)) != "MetaDataObject") return nullptr;
  return child(first_element(root), "Properties");
}

// A preprocessor line's instruction, folded: "  #Вставка // А" -> "вставка".
std::string instruction_of(std::string_view line) {
  // The word ends at a blank, a tab or a slash, so a comment written right after it does not
  // become part of it. A line that does not start with # gives an empty string, which matches none
  // of the four tests below.
  const std::string_view s = text::strip(line);
  if (!s.starts_with('#')) return {};
  size_t end = 1;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t' && s[end] != '/') ++end;
  return text::fold_case(s.substr(1, end - 1));
}

// These four tests expect the folded word from instruction_of; a word in its original case would
// not match.
bool is_insert(std::string_view i) { return i == "вставка" || i == "insert"; }
bool is_end_insert(std::string_view i) { return i == "конецвставки" || i == "endinsert"; }
bool is_delete(std::string_view i) { return i == "удаление" || i == "delete"; }
bool is_end_delete(std::string_view i) { return i == "конецудаления" || i == "enddelete"; }

// "Catalogs/Контрагенты/Forms/Ф/Ext/Form/Module.bsl" -> the descriptions
// that say whether it is adopted, nearest first: Catalogs/Контрагенты/Forms/Ф.xml,
// Catalogs/Контрагенты.xml; "Ext/…" -> Configuration.xml.
std::vector<std::string> descriptions_of(const std::vector<std::string>& parts) {
  // The order matters, because the caller takes the first description that exists as a file. A
  // common module "CommonModules/А/Ext/Module.bsl" has four parts and gives only
  // "CommonModules/А.xml". An empty list leaves the module counted as not adopted.
  std::vector<std::string> out;
  if (parts.size() < 2) return out;
  if (parts[0] == "Ext") return {"Configuration.xml"};
  if (parts.size() > 4 && parts[2] == "Forms") out.push_back(parts[0] + "/" + parts[1] + "/Forms/" + parts[3] + ".xml");
  if (parts.size() > 2) out.push_back(parts[0] + "/" + parts[1] + ".xml");
  return out;
}

}  // namespace

// Accepts the Russian or the English spelling in any case. The result points into
// INTERCEPTION_KINDS, so it is not to be freed; null means that the annotation intercepts nothing.
const InterceptionKind* interception_kind(std::string_view annotation) {
  const std::string folded = text::fold_case(annotation);
  for (const auto& k : INTERCEPTION_KINDS)
    if (folded == text::fold_case(k.russian) || folded == text::fold_case(k.english)) return &k;
  return nullptr;
}

// An unknown kind comes back as it was given, so the view then lives only as long as the caller's
// string.
std::string_view interception_label(std::string_view kind) {
  for (const auto& k : INTERCEPTION_KINDS)
    if (k.kind == kind) return k.russian;
  return kind;
}

ExtensionProperties read_extension_properties(std::string_view xml_bytes) {
  const XmlDoc doc = parse_xml(xml_bytes);
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  const xmlNode* configuration = root ? child(root, "Configuration") : nullptr;
  const xmlNode* p = child(configuration, "Properties");
  // The only hard failure here: read_extensions catches it, counts an error and leaves out the
  // whole extension.
  if (!p) throw std::runtime_error("нет MetaDataObject/Configuration/Properties");
  ExtensionProperties out;
  out.name = content(child(p, "Name"));
  // <Synonym><v8:item><v8:lang>ru</v8:lang><v8:content>Исправления</v8:content></v8:item></Synonym>
  if (const xmlNode* synonym = child(p, "Synonym"))
    out.synonym = content(child(first_element(synonym), "content"));
  out.purpose = content(child(p, "ConfigurationExtensionPurpose"));
  out.name_prefix = content(child(p, "NamePrefix"));
  out.version = content(child(p, "Version"));
  return out;
}

bool is_adopted(std::string_view xml_bytes) {
  const XmlDoc doc = parse_xml(xml_bytes);
  return content(child(properties_of(doc.get()), "ObjectBelonging")) == "Adopted";
}

// Gives one site for each intercepting annotation, so a method carrying two of them yields two
// sites. Other annotations are passed over.
std::vector<InterceptionSite> interceptions_in(const bsl::Module& module) {
  std::vector<InterceptionSite> out;
  const bsl::Tokens& t = module.tokens;
  for (const bsl::Method& m : module.methods) {
    for (const bsl::Annotation& a : m.annotations) {
      const InterceptionKind* kind = interception_kind(a.name);
      if (!kind) continue;
      InterceptionSite s{m.name, m.line, std::string(kind->kind), a.name, a.argument, a.line, 0};
      // The annotation's token on its line, and the string after it.
      for (size_t i = 0; i < t.size(); ++i) {
        // The parsed annotation has a line but no column here, so its token is searched for again
        // by line and name. substr(1) drops the leading & of the spelling. If no token matches,
        // the column stays 0.
        if (t[i].line != a.line || t[i].kind != bsl::Kind::annotation) continue;
        if (text::fold_case(t.spelling(i).substr(1)) != text::fold_case(a.name)) continue;
        s.annotation_col = t.column(t[i]);
        // The string naming the target is the better place to point at, so its column replaces
        // that of the annotation when both are on one line. With the string on a later line, the
        // annotation's own column stays.
        for (size_t j = i + 1; j < t.size() && t[j].line == a.line; ++j)
          if (t[j].kind == bsl::Kind::string) {
            s.annotation_col = t.column(t[j]);
            break;
          }
        break;
      }
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::string method_text(std::string_view source, const bsl::Method& method) {
  const std::vector<std::string_view> lines = lines::split_at_lf(source);
  std::string out;
  for (int64_t l = method.line; l >= 1 && l <= method.end_line && static_cast<size_t>(l) <= lines.size(); ++l) {
    out += lines[static_cast<size_t>(l - 1)];
    out += '\n';
  }
  return out;
}

// Reduces a method to what must agree between the base and its changed copy. A base "Процедура
// А(Б)", "В = 1;", "КонецПроцедуры" gives "(Б)В=1;КонецПроцедуры". A wrapper "Процедура Р_А(Б)"
// with the same body plus a #Вставка block gives the same string, since the block is dropped and
// the differing name stands before the parenthesis. Letter case and comments still count.
std::string comparable_text(std::string_view method_text, bool wrapper) {
  std::string kept;
  bool inserted = false;
  for (std::string_view line : lines::split_at_lf(method_text)) {
    if (wrapper) {
      const std::string i = instruction_of(line);
      if (is_insert(i)) {
        inserted = true;
        continue;
      }
      if (is_end_insert(i)) {
        inserted = false;
        continue;
      }
      // Only the marker lines of a deletion go. The lines between them are kept, because they are
      // the base text that the extension removes and must still be found in the base method.
      if (inserted || is_delete(i) || is_end_delete(i)) continue;
    }
    kept += line;
    kept += '\n';
  }
  // From the "(" after the name on.
  const size_t open = kept.find('(');
  // Without a parenthesis the loop starts at the end and the result is empty.
  std::string out;
  for (size_t i = open == std::string::npos ? kept.size() : open; i < kept.size(); ++i)
    if (kept[i] != ' ' && kept[i] != '\t' && kept[i] != '\n' && kept[i] != '\r') out += kept[i];
  return out;
}

std::vector<ChangeBlock> change_blocks(std::string_view method_text) {
  std::vector<ChangeBlock> out;
  std::optional<ChangeBlock> open;
  int64_t n = 0;
  std::vector<std::string_view> lines = lines::split_at_lf(method_text);
  // Left in, this empty piece would be counted as a line and an unclosed block would end one line
  // too far.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // after the last line feed
  for (std::string_view line : lines) {
    ++n;
    const std::string i = instruction_of(line);
    // Blocks do not nest: while one is open, further opening markers and the end marker of the
    // other kind are ignored.
    if (!open && (is_insert(i) || is_delete(i))) {
      open = ChangeBlock{is_insert(i) ? "insert" : "delete", n, n};
    } else if (open && ((open->kind == "insert" && is_end_insert(i)) || (open->kind == "delete" && is_end_delete(i)))) {
      open->to = n;
      out.push_back(*open);
      open.reset();
    }
  }
  if (open) {  // never closed: to the method's end
    open->to = n;
    out.push_back(*open);
  }
  return out;
}

// Works in two passes: modules are stored folder by folder while interceptions are only collected,
// then their targets are looked up together. A file or extension that cannot be read is reported,
// counted and skipped. store_module writes the module row and returns its id, or 0 when the module
// is to be left out.
ExtensionsCounts read_extensions(sqlite::Db& db, const fs::path& extensions_root,
                                 const std::function<int64_t(StoredModule&, const bsl::Module&)>& store_module,
                                 std::ostream& err) {
  ExtensionsCounts counts;
  std::error_code ec;
  std::vector<fs::path> folders;
  // With the error_code overload, a folder that cannot be opened gives an empty iteration, hence
  // no extensions, instead of an exception.
  for (const auto& e : fs::directory_iterator(extensions_root, ec))
    if (e.is_directory(ec) && fs::is_regular_file(e.path() / "Configuration.xml", ec)) folders.push_back(e.path());
  // Directory order is unspecified; sorting keeps the order in which ids are given out the same
  // from run to run.
  std::sort(folders.begin(), folders.end());

  // Must be read before the first store_module call: ids up to this one belong to the main
  // configuration, later ones to extensions. The lookups of base modules and symbols depend on
  // this boundary.
  int64_t last_base_id = 0;
  {
    auto q = db.prepare("SELECT COALESCE(MAX(id), 0) FROM modules");
    if (q.step()) last_base_id = q.integer(0);
  }
  auto insert_extension = db.prepare(
      "INSERT INTO extensions(folder, name, synonym, purpose, name_prefix, version) VALUES (?, ?, ?, ?, ?, ?)");
  auto insert_object =
      db.prepare("INSERT INTO extension_objects(extension_id, category, object_name, adopted) VALUES (?, ?, ?, ?)");
  auto insert_module = db.prepare(
      "INSERT INTO extension_modules(module_id, extension_id, category, object_name, adopted, base_module) "
      "VALUES (?, ?, ?, ?, ?, ?)");
  auto insert_interception = db.prepare(
      "INSERT INTO interceptions(module_id, line, name, kind, annotation, target, annotation_line, annotation_col, "
      "base_module, base_line) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  auto base_module = db.prepare("SELECT id FROM modules WHERE path = ? AND id <= ?");
  // The interceptions found, linked once every extension is read.
  struct Pending {
    int64_t module_id;
    InterceptionSite site;
    std::optional<int64_t> base;
  };
  std::vector<Pending> pending;

  for (const fs::path& folder : folders) {
    const std::string folder_name = walk::stored_text(folder.filename());
    ExtensionProperties props;
    try {
      props = read_extension_properties(files::read_file(folder / "Configuration.xml"));
    } catch (const std::exception& e) {
      ++counts.errors;
      err << "Ошибка файла: " << walk::printed_text(folder / "Configuration.xml") << " " << e.what() << "\n";
      continue;
    }
    if (props.name.empty()) props.name = folder_name;
    insert_extension.bind_all(folder_name, props.name, props.synonym, props.purpose, props.name_prefix, props.version)
        .run();
    const int64_t extension_id = db.last_insert_rowid();
    ++counts.extensions;

    // Whether a description is adopted, each file read once.
    std::map<std::string, bool> adopted_by_xml;
    // The cache belongs to one folder, since its keys are paths relative to that folder. A
    // description that is absent or cannot be read counts as not adopted.
    auto adopted = [&](const std::string& xml) {
      auto it = adopted_by_xml.find(xml);
      if (it != adopted_by_xml.end()) return it->second;
      bool yes = false;
      try {
        yes = fs::is_regular_file(folder / files::utf8_path(xml), ec) &&
              is_adopted(files::read_file(folder / files::utf8_path(xml)));
      } catch (const std::exception&) {
        yes = false;
      }
      return adopted_by_xml[xml] = yes;
    };

    const listing::Listing listed = listing::list(folder);
    std::vector<std::pair<std::vector<std::string>, fs::path>> modules;
    for (const listing::Entry& e : listed) {
      if (e.kind != listing::Kind::file) continue;
      const fs::path relative(e.relative);
      std::vector<std::string> parts;
      for (const auto& p : relative) parts.push_back(walk::stored_text(p));
      const std::string ext = text::ascii_lower(files::path_text(relative.extension()));
      // Only a description directly under a category folder is an object, such as
      // "Catalogs/Контрагенты.xml", stored as "Catalogs" and "Контрагенты". Configuration.xml has
      // one part and form descriptions have more than two, so neither gets a row.
      if (ext == ".xml" && parts.size() == 2 && parts[1].size() > 4) {
        const std::string category = parts[0], object = parts[1].substr(0, parts[1].size() - 4);
        insert_object.bind_all(extension_id, category, object, adopted(category + "/" + parts[1]) ? 1 : 0).run();
      } else if (ext == ".bsl") {
        modules.emplace_back(std::move(parts), relative);
      }
    }
    std::sort(modules.begin(), modules.end());

    for (auto& [parts, relative] : modules) {
      // Two paths are built for one file. The path inside the extension equals that of the module
      // it extends in the main export and serves the lookup; the stored path is prefixed with the
      // extensions category and folder name, which keeps modules.path unique.
      const fs::path inside = fs::path(relative).make_preferred();
      const std::string base_path = walk::stored_text(inside);
      StoredModule stored;
      stored.relative = fs::path(EXTENSIONS_CATEGORY) / folder.filename() / relative;
      stored.path = walk::stored_text(fs::path(stored.relative).make_preferred());
      try {
        stored.source = read_source(folder / relative);
      } catch (const std::exception& e) {
        ++counts.errors;
        err << "Ошибка файла: " << walk::printed_text(stored.relative) << " " << e.what() << "\n";
        continue;
      }
      const bsl::Module module = bsl::read(stored.source);
      const int64_t id = store_module(stored, module);
      if (id == 0) continue;
      ++counts.modules;
      bool is_adopted_module = false;
      // The nearest existing description decides alone, so a form of its own inside an adopted
      // catalog is not adopted.
      for (const std::string& xml : descriptions_of(parts))
        if (fs::is_regular_file(folder / files::utf8_path(xml), ec)) {
          is_adopted_module = adopted(xml);
          break;
        }
      std::optional<int64_t> base;
      // An adopted module may have no counterpart in the main export; base then stays empty and
      // its interceptions are still recorded.
      if (is_adopted_module) {
        base_module.reset();
        base_module.bind(1, base_path).bind(2, last_base_id);
        if (base_module.step()) base = base_module.integer(0);
      }
      insert_module.bind(1, id).bind(2, extension_id).bind(3, parts.size() > 0 ? parts[0] : std::string())
          .bind(4, parts.size() > 1 ? parts[1] : std::string()).bind(5, is_adopted_module ? 1 : 0);
      // The statement is reused and SQLite keeps bound values across a reset, so NULL is bound
      // explicitly; otherwise the previous module's base could remain.
      if (base) insert_module.bind(6, *base);
      else insert_module.bind_null(6);
      insert_module.run();
      if (!is_adopted_module) continue;  // an own object intercepts nothing

      for (InterceptionSite& site : interceptions_in(module)) pending.push_back({id, std::move(site), base});
    }
  }

  // The base methods the interceptions name, in one reading of the
  // declarations: the first of each name (case folded) in its module.
  std::set<int64_t> bases;
  for (const Pending& p : pending)
    if (p.base) bases.insert(*p.base);
  std::map<std::pair<int64_t, std::string>, int64_t> first_line;
  if (!bases.empty()) {
    auto q = db.prepare("SELECT module_id, name, line FROM symbols WHERE module_id <= ?");
    q.bind(1, last_base_id);
    while (q.step()) {
      if (!bases.contains(q.integer(0))) continue;
      auto [it, added] = first_line.try_emplace({q.integer(0), text::fold_case(q.text(1))}, q.integer(2));
      // The query has no ORDER BY, so the lowest line is kept whatever order the rows come in.
      if (!added) it->second = std::min(it->second, q.integer(2));
    }
  }
  for (const Pending& p : pending) {
    const InterceptionSite& s = p.site;
    insert_interception.bind_all(p.module_id, s.line, s.name, s.kind, s.annotation, s.target, s.annotation_line,
                                 s.annotation_col);
    // Stays empty both when the base module is unknown and when it has no method of that name.
    // interception_findings reads that NULL as a missing target.
    std::optional<int64_t> line;
    if (p.base)
      if (auto it = first_line.find({*p.base, text::fold_case(s.target)}); it != first_line.end()) line = it->second;
    if (p.base) insert_interception.bind(9, *p.base);
    else insert_interception.bind_null(9);
    if (line) insert_interception.bind(10, *line);
    else insert_interception.bind_null(10);
    insert_interception.run();
    ++counts.interceptions;
  }
  return counts;
}

// Reports KV202 for an interception whose target was not found, and KV201 for a
// change-and-validate method whose base text has changed. Findings come ordered by module path and
// line.
std::vector<Finding> interception_findings(sqlite::Db& index) {
  auto q = index.prepare(
      "SELECT i.module_id, m.path, i.line, i.name, i.kind, i.annotation, i.target, i.annotation_line, i.annotation_col, "
      "i.base_module, i.base_line, e.name FROM interceptions i JOIN modules m ON m.id = i.module_id "
      "JOIN extension_modules x ON x.module_id = i.module_id JOIN extensions e ON e.id = x.extension_id "
      "ORDER BY m.path, i.line, i.annotation_line");
  auto source = index.prepare("SELECT source FROM modules WHERE id = ?");
  auto text_of = [&](int64_t id) {
    source.reset();
    source.bind(1, id);
    return source.step() ? source.text(0) : std::string();
  };
  // The method declared at `line` of a text, as the reader sees it.
  auto method_at = [](const std::string& text, int64_t line) {
    // The stored text is parsed anew, and the method is found by the line recorded at indexing, so
    // the text and the line must come from the same build.
    const bsl::Module module = bsl::read(text);
    for (const bsl::Method& m : module.methods)
      if (m.line == line) return method_text(text, m);
    return std::string();
  };
  std::vector<Finding> out;
  while (q.step()) {
    const std::string path = q.text(1), name = q.text(3), kind = q.text(4), annotation = q.text(5),
                      target = q.text(6), extension = q.text(11);
    const int64_t line = q.integer(2);
    // Placed at the annotation, where the missing name is written, while a changed text is
    // reported at the method's declaration.
    if (q.is_null(10)) {
      out.push_back({"KV202", "error", path, q.integer(7), q.integer(8),
                     "Расширение «" + extension + "» перехватывает (&" + annotation + ") метод «" + target +
                         "», которого нет в модуле основной конфигурации"});
      continue;
    }
    // Only this kind carries a copy of the base method's text, so the others have nothing to
    // compare.
    if (kind != "change_and_validate") continue;
    const std::string base = method_at(text_of(q.integer(9)), q.integer(10));
    const std::string wrapper = method_at(text_of(q.integer(0)), line);
    if (comparable_text(base, false) == comparable_text(wrapper, true)) continue;
    out.push_back({"KV201", "warning", path, line, 1,
                   "Метод «" + target + "» основной конфигурации изменился: текст метода «" + name +
                       "» расширения «" + extension +
                       "» (&ИзменениеИКонтроль) без вставок и удалений с ним больше не совпадает"});
  }
  return out;
}

}  // namespace korvalis::indexer
