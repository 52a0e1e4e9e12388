#include "checks/check.h"

#include <libxml/tree.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/errors.h"
#include "base/files.h"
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
  std::unordered_map<std::string, bool> methods;
};

struct Resolved {
  int64_t line, col, target_module, target_line;
};
struct KindRow {
  int64_t line, col;
  bool callback;
  std::optional<int64_t> via_module;
};

// Everything the rules hold a module against, read once before the modules.
struct Configuration {
  fs::path export_root;
  std::vector<std::pair<int64_t, std::string>> modules;  // id, path
  std::unordered_map<std::string, size_t> common_by_name;  // folded name -> common[]
  std::unordered_map<int64_t, size_t> common_by_module;    // module id -> common[]
  std::vector<CommonModule> common;
  std::unordered_map<int64_t, std::vector<Resolved>> resolved;  // by the calling module, in key order
  std::unordered_map<int64_t, std::vector<KindRow>> kinds;      // the same
  std::unordered_map<int64_t, std::set<int64_t>> handler_lines;  // module -> lines the XML binds
  // (folder, folded object) -> the folded names of its attributes, tabular
  // sections, dimensions and resources.
  std::map<std::pair<std::string, std::string>, Names> object_names;
  dependencies::ExportObjects objects;
  std::set<std::string> rules;  // the codes that run
  bool runs(std::string_view code) const { return rules.count(std::string(code)) > 0; }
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
  for (auto st = db.prepare("SELECT m.module_id, m.name, m.export FROM methods m JOIN common_modules c "
                            "ON c.module_id = m.module_id");
       st.step();) {
    auto it = c.common_by_module.find(st.integer(0));
    if (it == c.common_by_module.end()) continue;
    bool& exported = c.common[it->second].methods[bsl::fold_name(st.view(1))];
    exported = exported || st.integer(2) != 0;
  }
  for (auto st = db.prepare("SELECT module_id, line, col, target_module, target_line FROM calls "
                            "WHERE target_module IS NOT NULL ORDER BY module_id, line, col");
       st.step();)
    c.resolved[st.integer(0)].push_back({st.integer(1), st.integer(2), st.integer(3), st.integer(4)});
  for (auto st = db.prepare("SELECT module_id, line, col, kind, via_module FROM call_kinds "
                            "ORDER BY module_id, line, col");
       st.step();)
    c.kinds[st.integer(0)].push_back({st.integer(1), st.integer(2), st.view(3) == "callback", st.integer_or_null(4)});
  for (auto st = db.prepare("SELECT target_module, target_line FROM platform_calls WHERE target_module IS NOT NULL");
       st.step();)
    c.handler_lines[st.integer(0)].insert(st.integer(1));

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
  c.objects = dependencies::ExportObjects::of(s.export_root);
  return c;
}

// A call whose arguments KV003 and KV004 count once every module is read.
struct Pending {
  size_t module;  // in Configuration::modules
  int64_t line, col;
  std::string name;
  int32_t arguments;
  int64_t target_module, target_line;
};

// A method's parameters as KV003 and KV004 count them.
struct Signature {
  int32_t params = 0;
  int32_t required = 0;  // up to the last parameter without a default
  bool declared_twice = false;
  std::string name;
};

struct ModuleResult {
  std::vector<Finding> findings;
  std::vector<Pending> pending;
  std::map<int64_t, Signature> signatures;  // by declaration line
  // A form's methods KV008 would report unless a string of another module
  // names them (Команда.Действие = "Подключаемый_ВыполнитьКоманду"), with
  // their folded names.
  std::vector<std::pair<std::string, Finding>> form_unused;
  Names string_names;  // the strings of the module whose value is one name
};

bool annotated(const bsl::Method& m, std::initializer_list<std::string_view> folded_names) {
  for (const bsl::Annotation& a : m.annotations) {
    const std::string f = bsl::fold_name(a.name);
    for (std::string_view n : folded_names)
      if (f == n) return true;
  }
  return false;
}

// The attributes of a managed form: <Form> <Attributes> <Attribute name="…">.
void add_form_attributes(const fs::path& form_xml, Names& out) {
  std::error_code ec;
  if (!fs::is_regular_file(form_xml, ec)) return;
  try {
    const metadata::XmlDoc doc = metadata::parse_xml(files::read_file(form_xml), files::path_text(form_xml));
    for (const xmlNode* a : metadata::children(metadata::child(doc.root(), "Attributes"), "Attribute")) {
      xmlChar* name = xmlGetProp(a, reinterpret_cast<const xmlChar*>("name"));
      if (!name) continue;
      out.insert(bsl::fold_name(reinterpret_cast<const char*>(name)));
      xmlFree(name);
    }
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
  ModuleChecker(const Configuration& c, size_t index, std::string_view text)
      : c_(c), index_(index), id_(c.modules[index].first), path_(c.modules[index].second),
        place_(module_place(path_)), m_(bsl::read(text)) {}

  ModuleResult run() {
    scope();
    if (c_.runs("KV001") || c_.runs("KV002") || c_.runs("KV003") || c_.runs("KV004") || c_.runs("KV005") ||
        c_.runs("KV006"))
      calls();
    if (c_.runs("KV007")) collections();
    if (c_.runs("KV008")) {
      unused();
      for (size_t i = 0; i < m_.tokens.size(); ++i)
        if (m_.tokens[i].kind == bsl::Kind::string)
          if (std::optional<std::string> name = m_.name_string(i)) out_.string_names.insert(bsl::fold_name(*name));
    }
    signatures();
    return std::move(out_);
  }

 private:
  const Configuration& c_;
  size_t index_;
  int64_t id_;
  const std::string& path_;
  ModulePlace place_;
  bsl::Module m_;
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

  // The row of a per-module table (in key order) at the call's place, or nullptr.
  template <class Row>
  const Row* row_at(const std::unordered_map<int64_t, std::vector<Row>>& table, const bsl::Call& call) const {
    auto it = table.find(id_);
    if (it == table.end()) return nullptr;
    auto r = std::lower_bound(it->second.begin(), it->second.end(), std::make_pair(call.line, call.col),
                              [](const Row& x, const std::pair<int64_t, int64_t>& key) {
                                return std::tie(x.line, x.col) < std::tie(key.first, key.second);
                              });
    return r != it->second.end() && r->line == call.line && r->col == call.col ? &*r : nullptr;
  }
  const KindRow* kind_at(const bsl::Call& call) const { return row_at(c_.kinds, call); }
  const Resolved* resolved_at(const bsl::Call& call) const { return row_at(c_.resolved, call); }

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
        auto it = module->methods.find(bsl::fold_name(name));
        if (it == module->methods.end()) {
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
      out_.pending.push_back({index_, call.line, call.col, name, call.arguments, r->target_module, r->target_line});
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
      const std::string folded = bsl::fold_name(t.spelling(i));
      auto w = words.find(folded);
      if (w == words.end()) continue;
      const size_t dot = code(i), name = code(dot), after = code(name);
      if (!t.is_punct(dot, '.') || !t.is_word(name) || !t.is_punct(after, '.')) continue;
      if (t[dot].line != t[i].line || t[name].line != t[i].line) continue;
      if (shadowed(folded, m_.method_of(i))) continue;
      const std::string_view object = t.spelling(name);
      if (c_.objects.holds(w->second, object)) continue;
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
        if (it->second.count(method.line)) bound.insert(bsl::fold_name(method.name));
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

  void signatures() {
    if (!c_.runs("KV003") && !c_.runs("KV004")) return;
    std::unordered_map<std::string, int> declared;
    for (const bsl::Method& method : m_.methods) ++declared[bsl::fold_name(method.name)];
    for (const bsl::Method& method : m_.methods) {
      Signature s;
      s.name = method.name;
      s.params = static_cast<int32_t>(method.params.size());
      for (size_t i = 0; i < method.params.size(); ++i)
        if (!method.params[i].has_default) s.required = static_cast<int32_t>(i + 1);
      s.declared_twice = declared[bsl::fold_name(method.name)] > 1;
      out_.signatures.emplace(method.line, std::move(s));
    }
  }
};

unsigned thread_count(const Options& o) {
  if (o.threads) return o.threads;
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw, 1u, 8u);
}

// KV001…KV008: every module read again and held against the indexes.
void code_rules(const Sources& sources, const std::set<std::string>& codes, const Options& options,
                std::vector<Finding>& findings) {
  const Configuration c = load(sources, codes);
  std::vector<ModuleResult> results(c.modules.size());
  std::atomic<size_t> next{0};
  std::mutex failure_mu;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      sqlite::Db db = sqlite::open_read_only(sources.index_db);
      auto source = db.prepare("SELECT source FROM modules WHERE id = ?");
      for (size_t i; (i = next.fetch_add(1)) < c.modules.size();) {
        source.reset();
        source.bind(1, c.modules[i].first);
        if (!source.step()) continue;
        ModuleChecker checker(c, i, source.view(0));
        results[i] = checker.run();
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_mu);
      if (!failure) failure = std::current_exception();
      next = c.modules.size();
    }
  };
  std::vector<std::thread> threads;
  const unsigned n = thread_count(options);
  for (unsigned k = 1; k < n; ++k) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);

  std::unordered_map<int64_t, size_t> by_id;
  for (size_t i = 0; i < c.modules.size(); ++i) by_id.emplace(c.modules[i].first, i);
  for (ModuleResult& r : results)
    findings.insert(findings.end(), std::make_move_iterator(r.findings.begin()),
                    std::make_move_iterator(r.findings.end()));
  Names string_names;
  for (ModuleResult& r : results) string_names.merge(r.string_names);
  for (ModuleResult& r : results)
    for (auto& [name, finding] : r.form_unused)
      if (!string_names.count(name)) findings.push_back(std::move(finding));
  for (const ModuleResult& r : results) {
    for (const Pending& p : r.pending) {
      auto target = by_id.find(p.target_module);
      if (target == by_id.end()) continue;
      const auto& sigs = results[target->second].signatures;
      auto s = sigs.find(p.target_line);
      if (s == sigs.end() || s->second.declared_twice) continue;
      const std::string& where = c.modules[target->second].second;
      const std::string& caller = c.modules[p.module].second;
      if (p.arguments > s->second.params && c.runs("KV003"))
        findings.push_back({"KV003", Severity::error, caller, p.line, p.col,
                            "Вызов " + guillemets(p.name) + " передаёт параметров: " + std::to_string(p.arguments) +
                                ", а метод " + guillemets(s->second.name) + " модуля " + guillemets(where) +
                                " (строка " + std::to_string(p.target_line) +
                                ") принимает не больше " + std::to_string(s->second.params)});
      else if (p.arguments < s->second.required && c.runs("KV004"))
        findings.push_back({"KV004", Severity::error, caller, p.line, p.col,
                            "Вызов " + guillemets(p.name) + " передаёт параметров: " + std::to_string(p.arguments) +
                                ", а метод " + guillemets(s->second.name) + " модуля " + guillemets(where) +
                                " (строка " + std::to_string(p.target_line) + ") требует не меньше " +
                                std::to_string(s->second.required)});
    }
  }
}

// The families of rules: each adds the findings of the rules among `codes`
// that are its own (rules.h lists every rule). A new family of rules
// comes here with its rows in rules().
using Family = void (*)(const Sources&, const std::set<std::string>& codes, const Options&, std::vector<Finding>&);

// KV101 and KV102 over what the reference map beside the code index keeps
// of the query texts (query_rules.h); a map without them gives nothing.
void query_rules(const Sources& sources, const std::set<std::string>& codes, const Options&,
                 std::vector<Finding>& findings) {
  if (!codes.contains("KV101") && !codes.contains("KV102")) return;
  const fs::path map_path = sources.index_db.parent_path() / "dependencies.sqlite3";
  std::error_code ec;
  if (!fs::is_regular_file(map_path, ec)) return;
  sqlite::Db map = sqlite::open_read_only(map_path);
  if (codes.contains("KV101"))
    for (Finding& f : check_query_tables(map)) findings.push_back(std::move(f));
  if (codes.contains("KV102")) {
    sqlite::Db meta = sqlite::open_read_only(sources.metadata_db);
    for (Finding& f : check_query_fields(map, meta)) findings.push_back(std::move(f));
  }
}

// KV201, KV202: the interceptions of the installed extensions against the
// configuration's methods (indexer/extensions.h).
void extension_rules(const Sources& sources, const std::set<std::string>& codes, const Options&,
                     std::vector<Finding>& findings) {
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

std::vector<Finding> check(const Sources& sources, const Options& options) {
  if (!fs::is_regular_file(sources.index_db)) throw UserError(indexer::NO_INDEX_MESSAGE);
  if (!fs::is_regular_file(sources.metadata_db)) throw UserError(NO_METADATA_MESSAGE);
  std::set<std::string> codes;
  for (const Rule& r : rules())
    if (options.rules.empty() || std::find(options.rules.begin(), options.rules.end(), r.code) != options.rules.end())
      codes.insert(std::string(r.code));
  std::vector<Finding> findings;
  for (const Family family : FAMILIES) family(sources, codes, options, findings);
  sort_findings(findings);
  return findings;
}

}  // namespace korvalis::checks
