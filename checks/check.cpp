#include "checks/check.h"

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/errors.h"
#include "base/cpus.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/json.h"
#include "base/sqlite.h"
#include "bsl/reader.h"
#include "bsl/scope.h"
#include "checks/module_kinds.h"
#include "checks/query_rules.h"
#include "dependencies/references.h"
#include "indexer/code_index.h"
#include "indexer/extensions.h"
#include "metadata/reader.h"

namespace korvalis::checks {

namespace {

using Names = std::unordered_set<std::string>;

// What the metadata store says of a common module (CommonModules/Q.xml).
struct ModuleFlags {
  bool client = false;          // ClientManagedApplication
  bool server = false;          // Server
  bool server_call = false;     // ServerCall
  bool ordinary_client = false; // ClientOrdinaryApplication
  bool external_connection = false;
};

struct CommonModule {
  std::string name;  // as the export's folder writes it
  int64_t module_id = 0;
  std::optional<ModuleFlags> flags;  // nothing when the metadata store lacks it
  // Folded method name -> whether some declaration of it is exported.
  mutable std::unordered_map<std::string, bool> methods;  // read by Configuration::methods_of
};

struct Resolved {
  int64_t line, col, target_module, target_line;
};
struct KindRow {
  int64_t line, col;
  bool callback;
  std::optional<int64_t> via_module;
};
// A module's rows of the call index (calls that reach a method, call_kinds),
// in key order, read when the module is checked.
struct CallRows {
  std::vector<Resolved> resolved;
  std::vector<KindRow> kinds;
};

// Everything the rules hold a module against, read before the modules (or
// at its first use, as said).
struct Configuration {
  fs::path export_root;
  std::vector<std::pair<int64_t, std::string>> modules;  // id, path
  std::unordered_map<std::string, size_t> common_by_name;  // folded name -> common[]
  std::unordered_map<int64_t, size_t> common_by_module;    // module id -> common[]
  std::vector<CommonModule> common;
  std::unordered_map<int64_t, std::vector<int64_t>> handler_lines;  // module -> lines the XML binds, sorted
  // The common modules' methods and the export's objects are read at their
  // first use: a rebuild that checks a few modules needs few of them.
  std::unique_ptr<std::once_flag[]> methods_read;  // per common[]
  std::unique_ptr<std::once_flag> objects_listed = std::make_unique<std::once_flag>();
  mutable dependencies::ExportObjects export_objects;
  // (folder, folded object) -> the folded names of its attributes, tabular
  // sections, dimensions and resources.
  std::map<std::pair<std::string, std::string>, Names> object_names;
  std::set<std::string> rules;  // the codes that run
  bool runs(std::string_view code) const { return rules.count(std::string(code)) > 0; }
  const std::unordered_map<std::string, bool>& methods_of(const CommonModule& module, sqlite::Db& db) const {
    const size_t k = static_cast<size_t>(&module - common.data());
    std::call_once(methods_read[k], [&] {
      auto& methods = module.methods;
      auto st = db.prepare("SELECT name, export FROM methods WHERE module_id = ?");
      st.bind(1, module.module_id);
      while (st.step()) {
        bool& exported = methods[bsl::fold_name(st.view(0))];
        exported = exported || st.integer(1) != 0;
      }
    });
    return module.methods;
  }
  const dependencies::ExportObjects& objects() const {
    std::call_once(*objects_listed, [&] { export_objects = dependencies::ExportObjects::of(export_root); });
    return export_objects;
  }
  bool runs_calls() const {
    return runs("KV001") || runs("KV002") || runs("KV003") || runs("KV004") || runs("KV005") || runs("KV006");
  }
};

std::string slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Whether the index has the tables of the installed extensions (an index
// built before they were read has not).
bool has_extensions(sqlite::Db& db) {
  return db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'extension_modules'").step();
}

// The lines platform_calls binds in the modules `which` (in
// Configuration::modules), or in all of them.
void read_handlers(Configuration& c, const Sources& s, const std::vector<size_t>* which) {
  sqlite::Db db = sqlite::open_read_only(s.index_db);
  c.handler_lines.clear();
  if (!which) {
    for (auto st = db.prepare("SELECT DISTINCT target_module, target_line FROM platform_calls "
                              "WHERE target_module IS NOT NULL ORDER BY target_module, target_line");
         st.step();)
      c.handler_lines[st.integer(0)].push_back(st.integer(1));
    return;
  }
  auto st = db.prepare("SELECT DISTINCT target_line FROM platform_calls WHERE target_module = ? ORDER BY target_line");
  for (size_t i : *which) {
    st.reset();
    st.bind(1, c.modules[i].first);
    while (st.step()) c.handler_lines[c.modules[i].first].push_back(st.integer(0));
  }
}

Configuration load(const Sources& s, const std::set<std::string>& codes) {
  Configuration c;
  c.export_root = s.export_root;
  c.rules = codes;

  sqlite::Db db = sqlite::open_read_only(s.index_db);
  // The rules of the code are the configuration's: an extension's methods
  // are called by the platform through their interceptions, which the
  // extensions' family checks.
  for (auto st = db.prepare(has_extensions(db) ? "SELECT id, path FROM modules WHERE id NOT IN "
                                                 "(SELECT module_id FROM extension_modules) ORDER BY id"
                                               : "SELECT id, path FROM modules ORDER BY id");
       st.step();)
    c.modules.emplace_back(st.integer(0), slashed(st.text(1)));
  for (auto st = db.prepare("SELECT name, module_id FROM common_modules"); st.step();) {
    CommonModule m;
    m.name = st.text(0);
    m.module_id = st.integer(1);
    c.common_by_name.emplace(bsl::fold_name(m.name), c.common.size());
    c.common_by_module.emplace(m.module_id, c.common.size());
    c.common.push_back(std::move(m));
  }
  c.methods_read = std::make_unique<std::once_flag[]>(c.common.size());

  sqlite::Db meta = sqlite::open_read_only(s.metadata_db);
  for (auto st = meta.prepare("SELECT name, props FROM objects WHERE category = 'CommonModules'"); st.step();) {
    auto it = c.common_by_name.find(bsl::fold_name(st.view(0)));
    if (it == c.common_by_name.end()) continue;
    ModuleFlags f;
    const json::Json props = json::Json::parse(st.view(1), nullptr, false);
    if (props.is_object() && props.contains("Флаги") && props["Флаги"].is_array()) {
      for (const auto& flag : props["Флаги"]) {
        if (!flag.is_string()) continue;
        const std::string v = flag.get<std::string>();
        if (v == "Клиент") f.client = true;
        else if (v == "Сервер") f.server = true;
        else if (v == "ВызовСервера") f.server_call = true;
        else if (v == "КлиентОбычноеПриложение") f.ordinary_client = true;
        else if (v == "ВнешнееСоединение") f.external_connection = true;
      }
    }
    c.common[it->second].flags = f;
  }
  for (auto st = meta.prepare("SELECT o.category, o.name, a.name FROM attrs a JOIN objects o ON o.id = a.object_id "
                              "WHERE a.owner = ''");
       st.step();)
    c.object_names[{st.text(0), bsl::fold_name(st.view(1))}].insert(bsl::fold_name(st.view(2)));
  return c;
}

// A call whose arguments KV003 and KV004 count once every module is read
// (its name is read from the call index for the few that make a finding).
// Kept small: there is one for nearly every call of the configuration.
struct Pending {
  int32_t arguments;
  int32_t line, col;
  int32_t target_module, target_line;
};

// A method's parameters as KV003 and KV004 count them.
struct Signature {
  int64_t line = 0;
  uint32_t name_at = 0, name_size = 0;  // its name in Signatures::names
  int32_t params = 0;
  int32_t required = 0;  // up to the last parameter without a default
  bool declared_twice = false;
  bool exported = false;
};

static_assert(std::is_trivially_copyable_v<Signature>);

// A module's signatures by declaration line (the first of a line first),
// their names one after another in one string.
struct Signatures {
  std::vector<Signature> rows;
  std::string names;
  void add(Signature s, std::string_view name) {
    s.name_at = static_cast<uint32_t>(names.size());
    s.name_size = static_cast<uint32_t>(name.size());
    names += name;
    rows.push_back(s);
  }
  std::string_view name(const Signature& s) const { return std::string_view(names).substr(s.name_at, s.name_size); }
  // The rows as the cache keeps them, byte for byte (a cache is read by the
  // program that wrote it: its format names the build).
  std::string_view bytes() const {
    if (rows.empty()) return std::string_view("", 0);  // a blob, not NULL
    return {reinterpret_cast<const char*>(rows.data()), rows.size() * sizeof(Signature)};
  }
  void assign(std::string_view row_bytes, std::string all_names) {
    rows.resize(row_bytes.size() / sizeof(Signature));
    std::memcpy(rows.data(), row_bytes.data(), rows.size() * sizeof(Signature));
    names = std::move(all_names);
    for (const Signature& s : rows)
      if (static_cast<size_t>(s.name_at) + s.name_size > names.size()) throw std::runtime_error("signatures");
  }
  const Signature* at(int64_t line) const {
    auto it = std::lower_bound(rows.begin(), rows.end(), line, [](const Signature& s, int64_t l) { return s.line < l; });
    return it != rows.end() && it->line == line ? &*it : nullptr;
  }
};

struct ModuleResult {
  bool checked = false;
  std::vector<Finding> findings;  // and, once joined, KV003 and KV004 of its calls
  std::vector<Pending> pending;
  Signatures signatures;
  // A form's methods KV008 would report unless a string of another module
  // names them (Команда.Действие = "Подключаемый_ВыполнитьКоманду"), with
  // their folded names.
  std::vector<std::pair<std::string, Finding>> form_unused;
  std::vector<std::string> strings;  // the strings of the module whose value is one name, folded, sorted
};

// A form's methods that are not exported, folded.
std::vector<std::string> form_method_names(const Signatures& sigs) {
  std::vector<std::string> out;
  for (const Signature& s : sigs.rows)
    if (!s.exported) out.push_back(bsl::fold_name(sigs.name(s)));
  return out;
}

bool annotated(const bsl::Method& m, std::initializer_list<std::string_view> folded_names) {
  for (const bsl::Annotation& a : m.annotations) {
    const std::string f = bsl::fold_name(a.name);
    for (std::string_view n : folded_names)
      if (f == n) return true;
  }
  return false;
}

// The attributes of a managed form: <Form> <Attributes> <Attribute name="…">
// (the first Attributes of the root), read as a stream: a form's XML runs to
// megabytes, and only these few elements matter. A document that is not
// well formed names nothing, as its tree would not.
void add_form_attributes(const fs::path& form_xml, Names& out) {
  std::error_code ec;
  if (!fs::is_regular_file(form_xml, ec)) return;
  try {
    const std::string bytes = files::read_file(form_xml);
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return;
    constexpr int OPTIONS = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)> reader(
        xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), files::path_text(form_xml).c_str(), nullptr,
                           OPTIONS),
        xmlFreeTextReader);
    if (!reader) return;
    xmlTextReader* r = reader.get();
    auto local_is = [&](std::string_view name) {
      const xmlChar* n = xmlTextReaderConstLocalName(r);
      return n && std::string_view(reinterpret_cast<const char*>(n)) == name;
    };
    Names found;
    bool seen = false, inside = false;
    int status;
    while ((status = xmlTextReaderRead(r)) == 1) {
      const int type = xmlTextReaderNodeType(r), depth = xmlTextReaderDepth(r);
      if (type == XML_READER_TYPE_ELEMENT) {
        if (depth == 1 && !seen && local_is("Attributes")) {
          seen = true;
          inside = xmlTextReaderIsEmptyElement(r) == 0;
        } else if (inside && depth == 2 && local_is("Attribute")) {
          if (xmlChar* name = xmlTextReaderGetAttribute(r, reinterpret_cast<const xmlChar*>("name"))) {
            found.insert(bsl::fold_name(reinterpret_cast<const char*>(name)));
            xmlFree(name);
          }
        }
      } else if (type == XML_READER_TYPE_END_ELEMENT && inside && depth == 1) {
        inside = false;
      }
    }
    if (status != 0) return;
    out.merge(found);
  } catch (const std::exception&) {
    // an unreadable form shadows nothing it could not name
  }
}

std::string guillemets(std::string_view s) { return "«" + std::string(s) + "»"; }

// The method a token is in, for messages: «П» or «тело модуля».
std::string method_label(const bsl::Module& m, int32_t method) {
  return method < 0 ? "тело модуля" : "метод " + guillemets(m.methods[static_cast<size_t>(method)].name);
}

class ModuleChecker {
 public:
  // `keep_strings`: the names worth keeping of the module's strings (the
  // forms' methods not exported); nothing: every name.
  ModuleChecker(const Configuration& c, sqlite::Db& db, size_t index, std::string_view text, const CallRows& rows,
                const Names* keep_strings)
      : c_(c), db_(db), index_(index), id_(c.modules[index].first), path_(c.modules[index].second),
        place_(module_place(path_)), m_(bsl::read(text)), rows_(rows), keep_strings_(keep_strings) {}

  ModuleResult run() {
    out_.checked = true;
    scope();
    if (c_.runs_calls()) calls();
    if (c_.runs("KV007")) collections();
    if (c_.runs("KV008")) {
      unused();
      for (size_t i = 0; i < m_.tokens.size(); ++i)
        if (m_.tokens[i].kind == bsl::Kind::string)
          if (std::optional<std::string> name = m_.name_string(i)) {
            std::string folded = bsl::fold_name(*name);
            if (!keep_strings_ || keep_strings_->count(folded)) out_.strings.push_back(std::move(folded));
          }
      std::sort(out_.strings.begin(), out_.strings.end());
      out_.strings.erase(std::unique(out_.strings.begin(), out_.strings.end()), out_.strings.end());
      out_.strings.shrink_to_fit();
    }
    signatures();
    out_.pending.shrink_to_fit();
    return std::move(out_);
  }

 private:
  const Configuration& c_;
  sqlite::Db& db_;  // the index, this thread's connection
  size_t index_;
  int64_t id_;
  const std::string& path_;
  ModulePlace place_;
  bsl::Module m_;
  const CallRows& rows_;
  const Names* keep_strings_;
  Names module_names_;               // names of the whole module
  std::vector<Names> method_names_;  // names of each method
  std::vector<bsl::Variable> loops_;
  ModuleResult out_;

  void add(std::string_view rule, int64_t line, int64_t col, std::string message) {
    const Rule* r = find_rule(rule);
    out_.findings.push_back({std::string(rule), r->severity, path_, line, col, std::move(message)});
  }

  void scope() {
    method_names_.resize(m_.methods.size());
    for (size_t i = 0; i < m_.methods.size(); ++i)
      for (const bsl::Parameter& p : m_.methods[i].params) method_names_[i].insert(bsl::fold_name(p.name));
    auto add_variable = [&](const bsl::Variable& v) {
      (v.method < 0 ? module_names_ : method_names_[static_cast<size_t>(v.method)]).insert(v.folded);
    };
    for (const bsl::Variable& v : bsl::declared_variables(m_)) add_variable(v);
    loops_ = bsl::loop_variables(m_);
    for (const bsl::Variable& v : loops_)
      if (v.method >= 0) add_variable(v);
    for (const bsl::Assignment& a : m_.assignments)
      if (a.method >= 0)
        method_names_[static_cast<size_t>(a.method)].insert(bsl::fold_name(m_.tokens.spelling(a.target_token)));
    const bool own_object = place_.kind == ModuleKind::object || place_.kind == ModuleKind::record_set ||
                            place_.kind == ModuleKind::form;
    if (own_object && !place_.folder.empty()) {
      auto it = c_.object_names.find({place_.folder, bsl::fold_name(place_.object)});
      if (it != c_.object_names.end()) module_names_.insert(it->second.begin(), it->second.end());
    }
    if (place_.kind == ModuleKind::form) {
      // …/Ext/Form/Module.bsl -> …/Ext/Form.xml
      const fs::path module = c_.export_root / files::utf8_path(path_);
      add_form_attributes(module.parent_path().parent_path() / "Form.xml", module_names_);
    }
  }

  bool shadowed(const std::string& folded, int32_t method) const {
    if (module_names_.count(folded)) return true;
    return method >= 0 && method_names_[static_cast<size_t>(method)].count(folded) > 0;
  }

  // The common module a one-word qualifier names, unless a local name hides it.
  const CommonModule* qualified_module(const bsl::Call& call) const {
    if (call.qualifier.empty() || call.after_close || call.qualifier.find('.') != std::string::npos) return nullptr;
    const std::string folded = bsl::fold_name(call.qualifier);
    auto it = c_.common_by_name.find(folded);
    if (it == c_.common_by_name.end() || shadowed(folded, call.method)) return nullptr;
    return &c_.common[it->second];
  }

  // The row of the module's rows (in key order) at the call's place, or nullptr.
  template <class Row>
  static const Row* row_at(const std::vector<Row>& rows, const bsl::Call& call) {
    auto r = std::lower_bound(rows.begin(), rows.end(), std::make_pair(call.line, call.col),
                              [](const Row& x, const std::pair<int64_t, int64_t>& key) {
                                return std::tie(x.line, x.col) < std::tie(key.first, key.second);
                              });
    return r != rows.end() && r->line == call.line && r->col == call.col ? &*r : nullptr;
  }
  const KindRow* kind_at(const bsl::Call& call) const { return row_at(rows_.kinds, call); }
  const Resolved* resolved_at(const bsl::Call& call) const { return row_at(rows_.resolved, call); }

  // For a call on a variable the call index took for a module named by a
  // string (В.Имя( after В = ОбщийМодуль("М")): whether every assignment to
  // В in the method names that same module and В is no parameter or loop
  // variable, so that the module does not depend on the path taken.
  bool variable_certain(const bsl::Call& call, const CommonModule& module) const {
    const std::string folded = bsl::fold_name(call.qualifier);
    if (call.method < 0) return false;
    const bsl::Method& method = m_.methods[static_cast<size_t>(call.method)];
    for (const bsl::Parameter& p : method.params)
      if (bsl::fold_name(p.name) == folded) return false;
    for (const bsl::Variable& v : loops_)
      if (v.method == call.method && v.folded == folded) return false;
    if (module_names_.count(folded)) return false;
    bool any = false;
    for (const bsl::Assignment& a : m_.assignments) {
      if (a.method != call.method || bsl::fold_name(m_.tokens.spelling(a.target_token)) != folded) continue;
      const std::optional<std::string> named = m_.common_module_named(a);
      if (!named || bsl::fold_name(*named) != bsl::fold_name(module.name)) return false;
      any = true;
    }
    return any;
  }

  // The common module a call is made on, when that is certain.
  const CommonModule* module_of_call(const bsl::Call& call, bool& by_name) const {
    by_name = false;
    if (const KindRow* k = kind_at(call); k && !k->callback) {
      if (!k->via_module) return nullptr;
      auto it = c_.common_by_module.find(*k->via_module);
      if (it == c_.common_by_module.end()) return nullptr;
      const CommonModule& module = c_.common[it->second];
      by_name = true;
      // ОбщийМодуль("М").Имя( is certain; В.Имя( only as variable_certain says.
      const bool direct = call.qualifier.empty() || call.after_close || call.qualifier.starts_with(".") ||
                          call.qualifier.find('.') != std::string::npos;
      if (!direct && !variable_certain(call, module)) return nullptr;
      return &module;
    }
    return qualified_module(call);
  }

  // Whether the first word of a call's qualifier is a local name (then the
  // call index's resolution through it is no certainty).
  bool qualifier_shadowed(const bsl::Call& call) const {
    if (call.qualifier.empty() || call.qualifier.starts_with(".")) return false;
    const size_t dot = call.qualifier.find('.');
    return shadowed(bsl::fold_name(call.qualifier.substr(0, dot)), call.method);
  }

  std::optional<ModuleFlags> own_flags() const {
    if (place_.kind != ModuleKind::common) return std::nullopt;
    auto it = c_.common_by_module.find(id_);
    return it == c_.common_by_module.end() ? std::nullopt : c_.common[it->second].flags;
  }

  bool client_code(int32_t method) const {
    if (place_.kind == ModuleKind::form || place_.kind == ModuleKind::command)
      return method >= 0 && annotated(m_.methods[static_cast<size_t>(method)], {"наклиенте", "atclient"});
    const std::optional<ModuleFlags> f = own_flags();
    return f && f->client && !f->server;
  }

  bool server_code(int32_t method) const {
    switch (place_.kind) {
      case ModuleKind::form:
        return method >= 0 && annotated(m_.methods[static_cast<size_t>(method)],
                                         {"насервере", "atserver", "насерверебезконтекста", "atservernocontext"});
      case ModuleKind::object:
      case ModuleKind::manager:
      case ModuleKind::record_set:
      case ModuleKind::value_manager:
        return true;
      case ModuleKind::common: {
        const std::optional<ModuleFlags> f = own_flags();
        return f && f->server && !f->client;
      }
      default:
        return false;
    }
  }

  void calls() {
    const auto blocks = bsl::conditional_blocks(m_.tokens);
    for (const bsl::Call& call : m_.calls) {
      bool by_name = false;
      const CommonModule* module = module_of_call(call, by_name);
      const std::string name(call.name);
      if (module) {
        const auto& methods = c_.methods_of(*module, db_);
        auto it = methods.find(bsl::fold_name(name));
        if (it == methods.end()) {
          if (c_.runs("KV001"))
            add("KV001", call.line, call.col,
                "Метод " + guillemets(name) + " не найден в общем модуле " + guillemets(module->name));
        } else if (!it->second && module->module_id != id_) {
          // (a module naming itself is left alone: whether the platform lets
          // it reach its own method that way is not certain)
          if (c_.runs("KV002"))
            add("KV002", call.line, call.col,
                "Метод " + guillemets(name) + " общего модуля " + guillemets(module->name) +
                    " не экспортный: вызвать его из другого модуля нельзя");
        }
        if (module->flags && !bsl::in_blocks(blocks, call.name_token)) {
          const ModuleFlags& f = *module->flags;
          if (c_.runs("KV005") && !f.client && !f.server_call && client_code(call.method))
            add("KV005", call.line, call.col,
                "Общий модуль " + guillemets(module->name) +
                    " недоступен на клиенте (ни «Клиент (управляемое приложение)», ни «Вызов сервера»), а " +
                    method_label(m_, call.method) + " выполняется на клиенте");
          if (c_.runs("KV006") && !f.server && !f.ordinary_client && !f.external_connection &&
              server_code(call.method))
            add("KV006", call.line, call.col,
                "Общий модуль " + guillemets(module->name) + " доступен только на клиенте, а " +
                    method_label(m_, call.method) + " выполняется на сервере");
        }
      }
      if (!c_.runs("KV003") && !c_.runs("KV004")) continue;
      const Resolved* r = resolved_at(call);
      if (!r) continue;
      const KindRow* k = kind_at(call);
      if (k && k->callback) continue;
      if (k && !module) continue;  // a module named by a string, not certainly
      if (!k && qualifier_shadowed(call)) continue;
      out_.pending.push_back({call.arguments, static_cast<int32_t>(call.line), static_cast<int32_t>(call.col),
                              static_cast<int32_t>(r->target_module), static_cast<int32_t>(r->target_line)});
    }
  }

  void collections() {
    static const std::unordered_map<std::string, std::string_view> words = [] {
      std::unordered_map<std::string, std::string_view> w;
      for (const dependencies::Kind& k : dependencies::KINDS) {
        w.emplace(bsl::fold_name(k.word), k.word);
        w.emplace(bsl::fold_name(k.folder), k.word);
      }
      return w;
    }();
    const bsl::Tokens& t = m_.tokens;
    auto code = [&](size_t i) {  // the next token that is no comment
      while (++i < t.size() && t[i].kind == bsl::Kind::comment) {
      }
      return i;
    };
    for (size_t i = 0; i < t.size(); ++i) {
      if (!t.is_word(i) || t[i].end - t[i].begin > 64) continue;
      if (i > 0 && t.is_punct(i - 1, '.')) continue;
      const size_t dot = code(i), name = code(dot), after = code(name);
      if (!t.is_punct(dot, '.') || !t.is_word(name) || !t.is_punct(after, '.')) continue;
      if (t[dot].line != t[i].line || t[name].line != t[i].line) continue;
      const std::string folded = bsl::fold_name(t.spelling(i));
      auto w = words.find(folded);
      if (w == words.end()) continue;
      if (shadowed(folded, m_.method_of(i))) continue;
      const std::string_view object = t.spelling(name);
      if (c_.objects().holds(w->second, object)) continue;
      const std::string_view folder = dependencies::KINDS[static_cast<size_t>(
          std::find_if(dependencies::KINDS.begin(), dependencies::KINDS.end(),
                       [&](const dependencies::Kind& k) { return k.word == w->second; }) -
          dependencies::KINDS.begin())].folder;
      add("KV007", t[i].line, t.column(t[i]),
          "Объект " + guillemets(std::string(t.spelling(i)) + "." + std::string(object)) +
              " не найден в конфигурации (в папке " + std::string(folder) + " выгрузки)");
      i = name;
    }
  }

  void unused() {
    // The names a method may be reached by within the module.
    Names called;
    for (const bsl::Call& call : m_.calls) called.insert(bsl::fold_name(call.name));
    Names bound;
    if (auto it = c_.handler_lines.find(id_); it != c_.handler_lines.end())
      for (const bsl::Method& method : m_.methods)
        if (std::binary_search(it->second.begin(), it->second.end(), method.line))
          bound.insert(bsl::fold_name(method.name));
    std::vector<const bsl::Method*> candidates;
    Names wanted;
    for (const bsl::Method& method : m_.methods) {
      if (method.exported) continue;
      const std::string folded = bsl::fold_name(method.name);
      if (called.count(folded) || bound.count(folded) || is_platform_handler(place_, folded)) continue;
      // Extensions' methods are called in place of, before or after the ones they name.
      if (annotated(method, {"перед", "before", "после", "after", "вместо", "around", "изменениеиконтроль",
                             "changeandvalidate"}))
        continue;
      candidates.push_back(&method);
      wanted.insert(folded);
    }
    if (candidates.empty()) return;
    // A name written in a string: a callback, a handler set with
    // УстановитьДействие, code run by Выполнить.
    Names in_strings;
    const bsl::Tokens& t = m_.tokens;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i].kind != bsl::Kind::string) continue;
      const std::string_view s = t.spelling(i);
      for (size_t p = 0; p < s.size();) {
        size_t q = p;
        if (!bsl::is_name_char(bsl::next_char(s, q))) {
          p = q;
          continue;
        }
        size_t end = p;
        while (end < s.size()) {
          size_t r = end;
          if (!bsl::is_name_char(bsl::next_char(s, r))) break;
          end = r;
        }
        std::string word = bsl::fold_name(s.substr(p, end - p));
        if (wanted.count(word)) in_strings.insert(std::move(word));
        p = end;
      }
    }
    std::string flowchart;  // a business process's route map names its points' handlers
    if (place_.kind == ModuleKind::object && place_.folder == "BusinessProcesses") {
      std::error_code ec;
      const fs::path chart = c_.export_root / files::utf8_path(place_.folder) / files::utf8_path(place_.object) /
                             "Ext" / "Flowchart.xml";
      if (fs::is_regular_file(chart, ec)) flowchart = bsl::fold_name(files::read_file(chart));
    }
    for (const bsl::Method* method : candidates) {
      const std::string folded = bsl::fold_name(method->name);
      if (in_strings.count(folded)) continue;
      if (!flowchart.empty() && flowchart.find(folded) != std::string::npos) continue;
      add("KV008", method->line, m_.tokens.column(m_.tokens[method->name_token]),
          "Метод " + guillemets(method->name) +
              " не экспортный, не вызывается в своём модуле, не назначен обработчиком в XML и не является "
              "обработчиком события этого вида модуля");
      if (place_.kind == ModuleKind::form) {
        out_.form_unused.emplace_back(folded, std::move(out_.findings.back()));
        out_.findings.pop_back();
      }
    }
  }

  // (KV008 takes the forms' method names from them)
  void signatures() {
    if (!c_.runs("KV003") && !c_.runs("KV004") && !c_.runs("KV008")) return;
    std::unordered_map<std::string, int> declared;
    for (const bsl::Method& method : m_.methods) ++declared[bsl::fold_name(method.name)];
    for (const bsl::Method& method : m_.methods) {
      Signature s;
      s.line = method.line;
      s.exported = method.exported;
      s.params = static_cast<int32_t>(method.params.size());
      for (size_t i = 0; i < method.params.size(); ++i)
        if (!method.params[i].has_default) s.required = static_cast<int32_t>(i + 1);
      s.declared_twice = declared[bsl::fold_name(method.name)] > 1;
      out_.signatures.add(s, method.name);
    }
    std::stable_sort(out_.signatures.rows.begin(), out_.signatures.rows.end(),
                     [](const Signature& a, const Signature& b) { return a.line < b.line; });
  }
};

unsigned thread_count(const Options& o) { return o.threads ? o.threads : platform::usable_cpus(); }

// Checks the modules `which` (in Configuration::modules) on `threads`
// threads, each with its own connection, reading a module's text and its
// rows of the call index as it comes to it.
void check_modules(const Sources& sources, const Configuration& c, const std::vector<size_t>& which,
                   const Names* keep_strings, unsigned threads, std::vector<ModuleResult>& results) {
  std::atomic<size_t> next{0};
  std::mutex failure_mu;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      sqlite::Db db = sqlite::open_read_only(sources.index_db);
      // Each module's rows are read once: a small page cache per thread.
      db.exec("PRAGMA cache_size = -256");
      auto source = db.prepare("SELECT source FROM modules WHERE id = ?");
      auto calls = db.prepare("SELECT line, col, target_module, target_line FROM calls "
                              "WHERE module_id = ? AND target_module IS NOT NULL ORDER BY line, col");
      auto kinds = db.prepare("SELECT line, col, kind, via_module FROM call_kinds WHERE module_id = ? "
                              "ORDER BY line, col");
      CallRows rows;
      for (size_t k; (k = next.fetch_add(1)) < which.size();) {
        const size_t i = which[k];
        const int64_t id = c.modules[i].first;
        rows.resolved.clear();
        rows.kinds.clear();
        if (c.runs_calls()) {
          calls.reset();
          calls.bind(1, id);
          while (calls.step())
            rows.resolved.push_back({calls.integer(0), calls.integer(1), calls.integer(2), calls.integer(3)});
          kinds.reset();
          kinds.bind(1, id);
          while (kinds.step())
            rows.kinds.push_back({kinds.integer(0), kinds.integer(1), kinds.view(2) == "callback",
                                  kinds.integer_or_null(3)});
        }
        source.reset();
        source.bind(1, id);
        if (!source.step()) continue;
        ModuleChecker checker(c, db, i, source.view(0), rows, keep_strings);
        results[i] = checker.run();
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_mu);
      if (!failure) failure = std::current_exception();
      next = which.size();
    }
  };
  std::vector<std::thread> pool;
  const unsigned n = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(which.size())));
  for (unsigned k = 1; k < n; ++k) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

fs::path map_path(const Sources& s) { return s.index_db.parent_path() / "dependencies.sqlite3"; }

// A database file as it is now: size, last write, its log's, and the
// change counter of its header (bytes 24..27), which SQLite raises with
// every transaction that changes the file.
std::string file_stamp(const fs::path& file) {
  const std::optional<files::FileStamp> s = files::stamp_of(file);
  if (!s) return "-";
  std::string counter;
  std::ifstream in(file, std::ios::binary);
  char header[28] = {};
  if (in.read(header, sizeof header))
    for (int k = 24; k < 28; ++k) counter += std::to_string(static_cast<unsigned char>(header[k])) + ".";
  return std::to_string(s->size) + ":" + std::to_string(s->changed) + ":" + std::to_string(s->wal_size) + ":" +
         std::to_string(s->wal_changed) + ":" + counter;
}

std::string databases_stamp(const Sources& s) {
  return file_stamp(s.index_db) + ";" + file_stamp(s.metadata_db) + ";" + file_stamp(map_path(s));
}

// The lines platform_calls binds in a module, as the cache keeps them.
std::string handlers_text(const Configuration& c, int64_t module_id) {
  std::string out;
  if (auto it = c.handler_lines.find(module_id); it != c.handler_lines.end())
    for (int64_t line : it->second) out += std::to_string(line) + ",";
  return out;
}

// What the cache's rows are written in, beside the build's format.
constexpr const char* CACHE_VERSION = "1";
std::string cache_format(const Cache& cache) { return cache.format + "; checks " + CACHE_VERSION; }

constexpr const char* CACHE_SCHEMA = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE modules (id INTEGER PRIMARY KEY, path TEXT NOT NULL, handlers TEXT NOT NULL);
CREATE TABLE findings (module_id INTEGER NOT NULL, rule TEXT NOT NULL, severity INTEGER NOT NULL,
  line INTEGER NOT NULL, col INTEGER NOT NULL, message TEXT NOT NULL);
CREATE INDEX findings_by_module ON findings(module_id);
CREATE TABLE form_unused (module_id INTEGER NOT NULL, name TEXT NOT NULL, line INTEGER NOT NULL,
  col INTEGER NOT NULL, message TEXT NOT NULL);
CREATE INDEX form_unused_by_module ON form_unused(module_id);
CREATE TABLE signatures (module_id INTEGER PRIMARY KEY, rows BLOB NOT NULL, names TEXT NOT NULL);
CREATE TABLE form_names (name TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE strings (name TEXT NOT NULL, module_id INTEGER NOT NULL, PRIMARY KEY (name, module_id)) WITHOUT ROWID;
CREATE INDEX strings_by_module ON strings(module_id);
CREATE TABLE query_findings (module TEXT NOT NULL, rule TEXT NOT NULL, severity INTEGER NOT NULL,
  line INTEGER NOT NULL, col INTEGER NOT NULL, message TEXT NOT NULL);
CREATE INDEX query_findings_by_module ON query_findings(module);
)sql";

// Writes the rows of the modules checked (results[i].checked) into an
// open cache, inside the caller's transaction.
void write_results(sqlite::Db& db, const Configuration& c, const std::vector<ModuleResult>& results) {
  auto module = db.prepare("INSERT OR REPLACE INTO modules (id, path, handlers) VALUES (?, ?, ?)");
  auto finding = db.prepare(
      "INSERT INTO findings (module_id, rule, severity, line, col, message) VALUES (?, ?, ?, ?, ?, ?)");
  auto unused = db.prepare("INSERT INTO form_unused (module_id, name, line, col, message) VALUES (?, ?, ?, ?, ?)");
  auto signature = db.prepare("INSERT OR REPLACE INTO signatures (module_id, rows, names) VALUES (?, ?, ?)");
  auto string = db.prepare("INSERT OR IGNORE INTO strings (name, module_id) VALUES (?, ?)");
  for (size_t i = 0; i < results.size(); ++i) {
    const ModuleResult& r = results[i];
    if (!r.checked) continue;
    const int64_t id = c.modules[i].first;
    module.reset();
    module.bind(1, id).bind(2, std::string_view(c.modules[i].second)).bind(3, std::string_view(handlers_text(c, id)));
    module.step();
    for (const Finding& f : r.findings) {
      finding.reset();
      finding.bind(1, id).bind(2, std::string_view(f.rule)).bind(3, static_cast<int64_t>(f.severity));
      finding.bind(4, f.line).bind(5, f.col).bind(6, std::string_view(f.message));
      finding.step();
    }
    for (const auto& [name, f] : r.form_unused) {
      unused.reset();
      unused.bind(1, id).bind(2, std::string_view(name)).bind(3, f.line).bind(4, f.col);
      unused.bind(5, std::string_view(f.message));
      unused.step();
    }
    signature.reset();
    signature.bind(1, id).bind_blob(2, r.signatures.bytes()).bind(3, std::string_view(r.signatures.names));
    signature.step();
    for (const std::string& name : r.strings) {
      string.reset();
      string.bind(1, std::string_view(name)).bind(2, id);
      string.step();
    }
  }
}

void set_meta(sqlite::Db& db, std::string_view key, std::string_view value) {
  auto st = db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
  st.bind(1, key).bind(2, value);
  st.step();
}

// The cache of a whole run, written beside and put in place in one step.
void write_cache(const Cache& cache, const Configuration& c,
                 const std::vector<ModuleResult>& results, const Names& form_names) {
  const fs::path building = files::hidden_sibling(cache.file, ".building");
  std::error_code ec;
  fs::remove(building, ec);
  // A file half written (the disk full, say) goes as well; once renamed
  // into place there is nothing left under its name.
  struct Gone {
    const fs::path& file;
    ~Gone() {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  } gone{building};
  {
    sqlite::Db db = sqlite::Db::open(building);
    db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
    db.exec(CACHE_SCHEMA);
    db.exec("BEGIN");
    set_meta(db, "format", cache_format(cache));
    auto name = db.prepare("INSERT INTO form_names (name) VALUES (?)");
    for (const std::string& n : form_names) {
      name.reset();
      name.bind(1, std::string_view(n));
      name.step();
    }
    write_results(db, c, results);
    db.exec("COMMIT");
  }
  if (const std::error_code failed = platform::replace_file(building, cache.file))
    throw fs::filesystem_error("replace", building, cache.file, failed);
}

// What the cache keeps of the modules not checked again.
struct Kept {
  sqlite::Db db;
  std::unordered_map<int64_t, Signatures> signatures;  // read as asked for
  const Signatures& of(int64_t module_id) {
    auto [it, fresh] = signatures.try_emplace(module_id);
    if (fresh) {
      auto st = db.prepare("SELECT rows, names FROM signatures WHERE module_id = ?");
      st.bind(1, module_id);
      if (st.step()) it->second.assign(st.blob(0), st.text(1));
    }
    return it->second;
  }
};

// The joins over every module: the forms' KV008 against the strings of all
// modules, KV003 and KV004 of each call against its method's signature
// (results[i].checked: from the module just read, else from `kept`).
// KV003 and KV004 go to the calling module's findings.
void join_calls(const Sources& sources, const Configuration& c, std::vector<ModuleResult>& results, Kept* kept) {
  if (!c.runs("KV003") && !c.runs("KV004")) return;
  std::unordered_map<int64_t, size_t> by_id;
  for (size_t i = 0; i < c.modules.size(); ++i) by_id.emplace(c.modules[i].first, i);
  sqlite::Db db = sqlite::open_read_only(sources.index_db);
  auto name_of = db.prepare("SELECT name FROM calls WHERE module_id = ? AND line = ? AND col = ?");
  auto call_name = [&](int64_t module_id, const Pending& p) {
    name_of.reset();
    name_of.bind(1, module_id).bind(2, p.line).bind(3, p.col);
    return name_of.step() ? name_of.text(0) : std::string();
  };
  for (size_t i = 0; i < results.size(); ++i) {
    ModuleResult& r = results[i];
    for (const Pending& p : r.pending) {
      auto target = by_id.find(p.target_module);
      if (target == by_id.end()) continue;
      const ModuleResult& t = results[target->second];
      if (!t.checked && !kept) continue;
      const Signatures& sigs = t.checked ? t.signatures : kept->of(p.target_module);
      const Signature* s = sigs.at(p.target_line);
      if (!s || s->declared_twice) continue;
      const std::string& where = c.modules[target->second].second;
      const std::string& caller = c.modules[i].second;
      const std::string method = guillemets(sigs.name(*s));
      if (p.arguments > s->params && c.runs("KV003"))
        r.findings.push_back({"KV003", Severity::error, caller, p.line, p.col,
                              "Вызов " + guillemets(call_name(c.modules[i].first, p)) + " передаёт параметров: " +
                                  std::to_string(p.arguments) + ", а метод " + method + " модуля " +
                                  guillemets(where) + " (строка " + std::to_string(p.target_line) +
                                  ") принимает не больше " + std::to_string(s->params)});
      else if (p.arguments < s->required && c.runs("KV004"))
        r.findings.push_back({"KV004", Severity::error, caller, p.line, p.col,
                              "Вызов " + guillemets(call_name(c.modules[i].first, p)) + " передаёт параметров: " +
                                  std::to_string(p.arguments) + ", а метод " + method + " модуля " +
                                  guillemets(where) + " (строка " + std::to_string(p.target_line) +
                                  ") требует не меньше " + std::to_string(s->required)});
    }
    r.pending = {};
  }
}

// All modules read: the forms first, so that the other modules keep only
// the names of their strings that a form's method may have.
std::vector<ModuleResult> check_all(const Sources& sources, const Configuration& c, const Options& options,
                                    Names& form_names) {
  std::vector<ModuleResult> results(c.modules.size());
  std::vector<size_t> forms, others;
  for (size_t i = 0; i < c.modules.size(); ++i)
    (module_place(c.modules[i].second).kind == ModuleKind::form ? forms : others).push_back(i);
  const unsigned threads = thread_count(options);
  check_modules(sources, c, forms, nullptr, threads, results);
  for (size_t i : forms)
    for (std::string& n : form_method_names(results[i].signatures)) form_names.insert(std::move(n));
  for (size_t i : forms) std::erase_if(results[i].strings, [&](const std::string& n) { return !form_names.count(n); });
  check_modules(sources, c, others, &form_names, threads, results);
  join_calls(sources, c, results, nullptr);
  return results;
}

// The findings of the modules' results, the forms' KV008 joined with the
// names in strings (`named` says whether a module not checked names one).
void collect(std::vector<ModuleResult>& results, const std::function<bool(const std::string&)>& named_elsewhere,
             std::vector<Finding>& findings) {
  Names strings;
  for (const ModuleResult& r : results) strings.insert(r.strings.begin(), r.strings.end());
  for (ModuleResult& r : results) {
    findings.insert(findings.end(), r.findings.begin(), r.findings.end());
    for (const auto& [name, finding] : r.form_unused)
      if (!strings.count(name) && !named_elsewhere(name)) findings.push_back(finding);
  }
}

// Whether the changes are modules' texts alone (and the Designer's list of
// what it dumped, which says nothing the checks read): the metadata and
// the handlers the XML binds are then as they were.
bool texts_only(const Changes& changes) {
  return std::all_of(changes.files.begin(), changes.files.end(), [](const std::string& f) {
    return f.ends_with(".bsl") || f == "ConfigDumpInfo.xml";
  });
}

std::string first_parts(std::string_view path, std::string& second) {
  const size_t a = path.find('/');
  if (a == std::string_view::npos) return {};
  const size_t b = path.find('/', a + 1);
  second = std::string(path.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
  return std::string(path.substr(0, a));
}

// Which modules must be read again since the cache's databases, or
// nothing when a configuration-wide input changed (then every module is).
// `handlers`: the lines the XML binds are read for every module and held
// against the cache's.
// `text` gets the modules whose text changed or which are new, `gone` the
// modules of the cache that are no longer there.
std::optional<std::vector<size_t>> modules_to_check(const Sources& sources, const Configuration& c,
                                                    const Changes& changes, sqlite::Db& cache, bool handlers,
                                                    std::vector<size_t>& text, std::vector<int64_t>& gone) {
  if (changes.objects) return std::nullopt;
  std::set<std::string> texts, objects;  // changed modules' paths; objects "Folder/Name" whose XML changed
  for (const std::string& changed : changes.files) {
    const std::string path = slashed(changed);
    if (path.ends_with(".bsl")) {
      texts.insert(path);
      continue;
    }
    // The Designer's list of what it dumped says nothing the checks read.
    if (path == "ConfigDumpInfo.xml") continue;
    std::string second;
    const std::string folder = first_parts(path, second);
    if (folder.empty() || folder == "CommonModules") return std::nullopt;
    if (second.ends_with(".xml") && path.find('/', folder.size() + 1) == std::string::npos)
      second.resize(second.size() - 4);
    objects.insert(folder + "/" + second);
  }
  std::unordered_map<int64_t, std::pair<std::string, std::string>> before;  // id -> path, handlers
  for (auto st = cache.prepare("SELECT id, path, handlers FROM modules"); st.step();)
    before.emplace(st.integer(0), std::make_pair(st.text(1), st.text(2)));
  std::unordered_map<int64_t, size_t> by_id;
  std::vector<char> again(c.modules.size(), 0);
  for (size_t i = 0; i < c.modules.size(); ++i) {
    const auto& [id, path] = c.modules[i];
    by_id.emplace(id, i);
    auto was = before.find(id);
    const bool fresh = was == before.end() || was->second.first != path;
    if (fresh || texts.count(path)) {
      if (fresh && module_place(path).kind == ModuleKind::common) return std::nullopt;
      again[i] = 1;
      text.push_back(i);
      continue;
    }
    std::string second;
    const std::string folder = first_parts(path, second);
    if (objects.count(folder + "/" + second) || (handlers && was->second.second != handlers_text(c, id)))
      again[i] = 1;
  }
  for (const auto& [id, was] : before) {
    auto now = by_id.find(id);
    if (now != by_id.end() && c.modules[now->second].second == was.first) continue;
    if (module_place(was.first).kind == ModuleKind::common) return std::nullopt;
    gone.push_back(id);
  }
  // The calls that reach a changed module were resolved again.
  sqlite::Db db = sqlite::open_read_only(sources.index_db);
  auto callers = db.prepare("SELECT DISTINCT module_id FROM calls WHERE target_module = ?");
  for (size_t i : text) {
    callers.reset();
    callers.bind(1, c.modules[i].first);
    while (callers.step())
      if (auto it = by_id.find(callers.integer(0)); it != by_id.end()) again[it->second] = 1;
  }
  std::vector<size_t> out;
  for (size_t i = 0; i < again.size(); ++i)
    if (again[i]) out.push_back(i);
  return out;
}

// Whether what other modules' results depend on is as the cache has it:
// the methods of a common module (KV001, KV002), the exported methods of any
// module (the calls that reach it), a form's method names (the strings kept).
bool others_unaffected(const Configuration& c, const std::vector<ModuleResult>& results,
                       const std::vector<size_t>& text, const std::vector<int64_t>& gone, Kept& kept,
                       const Names& form_names) {
  using Methods = std::map<std::string, bool>;  // folded -> some declaration exported
  auto methods = [](const Signatures& sigs, bool all) {
    Methods m;
    for (const Signature& s : sigs.rows)
      if (all || s.exported) {
        bool& e = m[bsl::fold_name(sigs.name(s))];
        e = e || s.exported;
      }
    return m;
  };
  for (int64_t id : gone)
    if (!methods(kept.of(id), false).empty()) return false;
  for (size_t i : text) {
    const bool common = module_place(c.modules[i].second).kind == ModuleKind::common;
    if (methods(results[i].signatures, common) != methods(kept.of(c.modules[i].first), common)) return false;
  }
  for (size_t i = 0; i < results.size(); ++i)
    if (results[i].checked && module_place(c.modules[i].second).kind == ModuleKind::form)
      for (const std::string& n : form_method_names(results[i].signatures))
        if (!form_names.count(n)) return false;
  return true;
}

// KV001…KV008: every module read again and held against the indexes, or,
// with a cache of the databases before `changes`, the modules those may
// have changed.
// What the families of rules share in one run.
struct Run {
  const Sources& sources;
  const std::set<std::string>& codes;
  const Options& options;
  const Cache* cache;
  // KV102 over every module, read on a thread of its own beside the code
  // rules when the query rules will not take it from the cache.
  std::future<std::vector<Finding>> query_fields;
};

void code_rules(Run& run, std::vector<Finding>& findings) {
  const Sources& sources = run.sources;
  const std::set<std::string>& codes = run.codes;
  const Options& options = run.options;
  const Cache* cache = run.cache;
  if (std::none_of(codes.begin(), codes.end(), [](const std::string& r) { return r.starts_with("KV00"); })) return;
  Configuration c = load(sources, codes);
  const bool every_rule = codes.size() == rules().size();
  // Without an XML file changed, the handlers the XML binds changed only in
  // the modules whose text did: those of the modules checked are read.
  bool whole_handlers = !(cache && cache->changes && every_rule) || !texts_only(*cache->changes);
  if (whole_handlers) read_handlers(c, sources, nullptr);
  if (cache && cache->changes && every_rule) {
    try {
      Kept kept{sqlite::Db::open(cache->file, SQLITE_OPEN_READWRITE), {}};
      Names form_names;
      for (auto st = kept.db.prepare("SELECT name FROM form_names"); st.step();) form_names.insert(st.text(0));
      std::vector<size_t> text;
      std::vector<int64_t> gone;
      const std::optional<std::vector<size_t>> again =
          modules_to_check(sources, c, *cache->changes, kept.db, whole_handlers, text, gone);
      std::vector<ModuleResult> results(c.modules.size());
      if (again && !whole_handlers) read_handlers(c, sources, &*again);
      if (again) {
        check_modules(sources, c, *again, &form_names, thread_count(options), results);
        // A module that did not read as before (gone from the index in the
        // meantime) is checked with everything else.
        bool read = true;
        for (size_t i : *again) read = read && results[i].checked;
        if (read && others_unaffected(c, results, text, gone, kept, form_names)) {
          join_calls(sources, c, results, &kept);
          std::unordered_set<int64_t> fresh(gone.begin(), gone.end());
          for (size_t i : *again) fresh.insert(c.modules[i].first);
          std::unordered_map<int64_t, size_t> by_id;
          for (size_t i = 0; i < c.modules.size(); ++i) by_id.emplace(c.modules[i].first, i);
          std::vector<Finding> out;
          for (auto st = kept.db.prepare("SELECT module_id, rule, severity, line, col, message FROM findings");
               st.step();) {
            const auto at = by_id.find(st.integer(0));
            if (at == by_id.end() || fresh.count(at->first)) continue;
            out.push_back({st.text(1), st.integer(2) ? Severity::error : Severity::warning,
                                c.modules[at->second].second, st.integer(3), st.integer(4), st.text(5)});
          }
          for (auto st = kept.db.prepare("SELECT module_id, name, line, col, message FROM form_unused");
               st.step();) {
            const auto at = by_id.find(st.integer(0));
            if (at == by_id.end() || fresh.count(at->first)) continue;
            // a module not checked again holds only these
            results[at->second].form_unused.emplace_back(
                st.text(1), Finding{"KV008", Severity::warning, c.modules[at->second].second, st.integer(2),
                                    st.integer(3), st.text(4)});
          }
          auto named = kept.db.prepare("SELECT module_id FROM strings WHERE name = ?");
          collect(results, [&](const std::string& name) {
            named.reset();
            named.bind(1, std::string_view(name));
            while (named.step())
              if (!fresh.count(named.integer(0))) return true;
            return false;
          }, out);
          // The results of the modules read again replace theirs, in one transaction.
          kept.db.exec("BEGIN IMMEDIATE");
          for (const char* table : {"findings", "form_unused", "signatures", "strings"}) {
            auto drop = kept.db.prepare(std::string("DELETE FROM ") + table + " WHERE module_id = ?");
            for (int64_t id : fresh) {
              drop.reset();
              drop.bind(1, id);
              drop.step();
            }
          }
          auto drop = kept.db.prepare("DELETE FROM modules WHERE id = ?");
          for (int64_t id : fresh) {
            drop.reset();
            drop.bind(1, id);
            drop.step();
          }
          for (ModuleResult& r : results)
            if (!r.checked) r.form_unused.clear();
          write_results(kept.db, c, results);
          kept.db.exec("COMMIT");
          findings.insert(findings.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
          return;
        }
      }
    } catch (const std::exception&) {
      // an unreadable cache: every module is checked and the cache written anew
    }
  }
  if (!whole_handlers) read_handlers(c, sources, nullptr);
  Names form_names;
  std::vector<ModuleResult> results = check_all(sources, c, options, form_names);
  collect(results, [](const std::string&) { return false; }, findings);
  if (cache && every_rule) {
    try {
      write_cache(*cache, c, results, form_names);
    } catch (const std::exception&) {
      std::error_code ec;
      fs::remove(cache->file, ec);
    }
  }
}

// The families of rules: each adds the findings of the rules among `codes`
// that are its own (rules.h lists every rule). A new family of rules
// comes here with its rows in rules().
using Family = void (*)(Run&, std::vector<Finding>&);

// KV101 and KV102 over what the reference map beside the code index keeps
// of the query texts (query_rules.h); a map without them gives nothing.
//
// With a cache and no XML file changed (the metadata the same), KV102 reads
// again the references of the changed modules alone and takes the others'
// findings from the cache (query_findings).
// Whether KV102 is taken from the cache for the modules no change reached.
bool query_fields_kept(const Run& run) {
  return run.cache && run.codes.size() == rules().size() && run.cache->changes && !run.cache->changes->objects &&
         texts_only(*run.cache->changes);
}

void query_rules(Run& run, std::vector<Finding>& findings) {
  const Sources& sources = run.sources;
  const std::set<std::string>& codes = run.codes;
  const Cache* cache = run.cache;
  if (!codes.contains("KV101") && !codes.contains("KV102")) return;
  std::error_code ec;
  if (!fs::is_regular_file(map_path(sources), ec)) return;
  sqlite::Db map = sqlite::open_read_only(map_path(sources));
  if (codes.contains("KV101"))
    for (Finding& f : check_query_tables(map)) findings.push_back(std::move(f));
  if (!codes.contains("KV102")) return;
  sqlite::Db meta = sqlite::open_read_only(sources.metadata_db);
  const bool kept = cache && codes.size() == rules().size();
  auto insert = [](sqlite::Db& db, const std::vector<Finding>& rows) {
    auto st = db.prepare("INSERT INTO query_findings (module, rule, severity, line, col, message) "
                         "VALUES (?, ?, ?, ?, ?, ?)");
    for (const Finding& f : rows) {
      st.reset();
      st.bind(1, std::string_view(f.path)).bind(2, std::string_view(f.rule)).bind(3, static_cast<int64_t>(f.severity));
      st.bind(4, f.line).bind(5, f.col).bind(6, std::string_view(f.message));
      st.step();
    }
  };
  if (query_fields_kept(run)) {
    try {
      sqlite::Db db = sqlite::Db::open(cache->file, SQLITE_OPEN_READWRITE);
      auto queries = db.prepare("SELECT value FROM meta WHERE key = 'queries'");
      if (queries.step() && queries.text(0) == "1") {
        std::set<std::string> changed;  // "/" between parts, as findings write paths
        std::vector<std::string> spelled;  // as the reference map may write them
        for (const std::string& f : cache->changes->files) {
          if (!f.ends_with(".bsl")) continue;
          changed.insert(slashed(f));
          spelled.push_back(f);
          if (slashed(f) != f) spelled.push_back(slashed(f));
        }
        std::vector<Finding> out;
        for (auto st = db.prepare("SELECT module, rule, severity, line, col, message FROM query_findings");
             st.step();)
          if (!changed.count(st.text(0)))
            out.push_back({st.text(1), st.integer(2) ? Severity::error : Severity::warning, st.text(0),
                           st.integer(3), st.integer(4), st.text(5)});
        const std::vector<Finding> fresh = check_query_fields(map, meta, &spelled);
        db.exec("BEGIN IMMEDIATE");
        auto drop = db.prepare("DELETE FROM query_findings WHERE module = ?");
        for (const std::string& m : changed) {
          drop.reset();
          drop.bind(1, std::string_view(m));
          drop.step();
        }
        insert(db, fresh);
        db.exec("COMMIT");
        findings.insert(findings.end(), out.begin(), out.end());
        findings.insert(findings.end(), fresh.begin(), fresh.end());
        return;
      }
    } catch (const std::exception&) {
      // read whole below
    }
  }
  std::vector<Finding> all = run.query_fields.valid() ? run.query_fields.get() : check_query_fields(map, meta);
  if (kept) {
    try {
      sqlite::Db db = sqlite::Db::open(cache->file, SQLITE_OPEN_READWRITE);
      db.exec("BEGIN IMMEDIATE; DELETE FROM query_findings");
      insert(db, all);
      set_meta(db, "queries", "1");
      db.exec("COMMIT");
    } catch (const std::exception&) {
      fs::remove(cache->file, ec);
    }
  }
  findings.insert(findings.end(), std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
}

// KV201, KV202: the interceptions of the installed extensions against the
// configuration's methods (indexer/extensions.h).
void extension_rules(Run& run, std::vector<Finding>& findings) {
  const Sources& sources = run.sources;
  const std::set<std::string>& codes = run.codes;
  if (!codes.count("KV201") && !codes.count("KV202")) return;
  sqlite::Db db = sqlite::open_read_only(sources.index_db);
  if (!has_extensions(db)) return;
  for (indexer::Finding& f : indexer::interception_findings(db)) {
    if (!codes.count(f.rule)) continue;
    Severity severity = Severity::error;
    parse_severity(f.severity, severity);
    findings.push_back({f.rule, severity, slashed(f.path), f.line, f.col, std::move(f.message)});
  }
}

constexpr Family FAMILIES[] = {code_rules, query_rules, extension_rules};

}  // namespace

bool cache_current(const fs::path& file, const Sources& sources, std::string_view format) {
  try {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    sqlite::Db db = sqlite::open_read_only(file);
    std::map<std::string, std::string> meta;
    for (auto st = db.prepare("SELECT key, value FROM meta"); st.step();) meta[st.text(0)] = st.text(1);
    return meta["format"] == cache_format({file, std::string(format), std::nullopt}) &&
           meta["databases"] == databases_stamp(sources);
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<Finding> check(const Sources& sources, const Options& options, const Cache* cache) {
  if (!fs::is_regular_file(sources.index_db)) throw UserError(indexer::NO_INDEX_MESSAGE);
  if (!fs::is_regular_file(sources.metadata_db)) throw UserError(NO_METADATA_MESSAGE);
  std::set<std::string> codes;
  for (const Rule& r : rules())
    if (options.rules.empty() || std::find(options.rules.begin(), options.rules.end(), r.code) != options.rules.end())
      codes.insert(std::string(r.code));
  // The cache is stamped with the databases it was made from once all of
  // it is written; until then a stamp of other databases stays in it, or none.
  const bool kept = cache && codes.size() == rules().size();
  const std::string stamp = kept ? databases_stamp(sources) : std::string();
  std::vector<Finding> findings;
  Run run{sources, codes, options, cache, {}};
  std::error_code ec;
  if (codes.contains("KV102") && !query_fields_kept(run) && fs::is_regular_file(map_path(sources), ec))
    run.query_fields = std::async(std::launch::async, [&sources] {
      sqlite::Db map = sqlite::open_read_only(map_path(sources));
      sqlite::Db meta = sqlite::open_read_only(sources.metadata_db);
      return check_query_fields(map, meta);
    });
  for (const Family family : FAMILIES) family(run, findings);
  if (kept) {
    try {
      if (fs::is_regular_file(cache->file, ec)) {
        sqlite::Db db = sqlite::Db::open(cache->file, SQLITE_OPEN_READWRITE);
        set_meta(db, "databases", stamp);
      }
    } catch (const std::exception&) {
      fs::remove(cache->file, ec);
    }
  }
  sort_findings(findings);
  return findings;
}

}  // namespace korvalis::checks
