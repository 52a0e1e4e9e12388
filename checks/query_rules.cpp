/*
 * Checks the tables and fields that query texts name against the metadata and turns each mismatch
 * into a Finding. For tables the deciding is done by dependencies, and check_query_tables only
 * words the result. For fields, check_query_fields collects the names each object may use and
 * tests the references one by one, with is_standard_field as the last resort. Names are compared
 * after text::fold_case, so the letter case in a query does not matter, while folder and
 * collection words must match exactly. Neither check sorts what it returns.
 */
#include "checks/query_rules.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"
#include "base/vocabulary.h"
#include "bsl/query.h"
#include "dependencies/read.h"
#include "metadata/browse.h"

namespace korvalis::checks {

namespace {

// Fields every reference table has.
#define REFERENCE_FIELDS "Ссылка", "Ref", "ПометкаУдаления", "DeletionMark", "ВерсияДанных", "DataVersion", \
                         "Представление", "Presentation"
// Like the other two lists, this expands to bare string literals without a trailing comma, so that
// it can be spliced into a braced list; the place that uses it supplies the comma.
#define PREDEFINED_FIELDS "Предопределенный", "Predefined", "ИмяПредопределенныхДанных", "PredefinedDataName"
// Shared by the four register kinds below; a field added here becomes acceptable in all of them.
#define RECORD_FIELDS "Период", "Period", "Регистратор", "Recorder", "НомерСтроки", "LineNumber", "Активность", \
                      "Active", "МоментВремени", "PointInTime"

}  // namespace

// Stands outside the unnamed namespaces because the header declares it extern. It is filled during
// static initialization and folded_standard copies it on its first call, so is_standard_field must
// not be called from another file's static initializer: it could fold a table that is still empty
// and keep that result. A folder without a row here simply has no standard fields.
const std::vector<StandardFields> STANDARD_FIELDS = {
    {"Catalogs",
     {REFERENCE_FIELDS, PREDEFINED_FIELDS, "Код", "Code", "Наименование", "Description", "Родитель", "Parent",
      "Владелец", "Owner", "ЭтоГруппа", "IsFolder"}},
    {"Documents",
     {REFERENCE_FIELDS, "Дата", "Date", "Номер", "Number", "Проведен", "Posted", "МоментВремени", "PointInTime"}},
    {"Enums", {"Ссылка", "Ref", "Порядок", "Order", "Представление", "Presentation"}},
    {"ChartsOfCharacteristicTypes",
     {REFERENCE_FIELDS, PREDEFINED_FIELDS, "Код", "Code", "Наименование", "Description", "Родитель", "Parent",
      "ЭтоГруппа", "IsFolder", "ТипЗначения", "ValueType"}},
    {"ChartsOfAccounts",
     {REFERENCE_FIELDS, PREDEFINED_FIELDS, "Код", "Code", "Наименование", "Description", "Родитель", "Parent",
      "Порядок", "Order", "Вид", "Type", "Забалансовый", "OffBalance", "ВидыСубконто", "ExtDimensionTypes"}},
    {"ChartsOfCalculationTypes",
     {REFERENCE_FIELDS, PREDEFINED_FIELDS, "Код", "Code", "Наименование", "Description", "ПериодДействияБазовый",
      "ActionPeriodIsBasic", "БазовыеВидыРасчета", "BaseCalculationTypes", "ВедущиеВидыРасчета",
      "LeadingCalculationTypes", "ВытесняющиеВидыРасчета", "DisplacingCalculationTypes"}},
    {"ExchangePlans",
     {REFERENCE_FIELDS, "Код", "Code", "Наименование", "Description", "НомерОтправленного", "SentNo",
      "НомерПринятого", "ReceivedNo", "ЭтотУзел", "ThisNode"}},
    {"BusinessProcesses",
     {REFERENCE_FIELDS, "Дата", "Date", "Номер", "Number", "Завершен", "Completed", "Стартован", "Started",
      "ВедущаяЗадача", "HeadTask"}},
    {"Tasks",
     {REFERENCE_FIELDS, "Дата", "Date", "Номер", "Number", "Наименование", "Description", "Выполнена", "Executed",
      "БизнесПроцесс", "BusinessProcess", "ТочкаМаршрута", "RoutePoint"}},
    {"InformationRegisters", {RECORD_FIELDS}},
    {"AccumulationRegisters", {RECORD_FIELDS, "ВидДвижения", "RecordType"}},
    {"AccountingRegisters",
     {RECORD_FIELDS, "Счет", "Account", "СчетДт", "AccountDr", "СчетКт", "AccountCr", "ВидДвижения", "RecordType"}},
    {"CalculationRegisters",
     {RECORD_FIELDS, "ВидРасчета", "CalculationType", "ПериодРегистрации", "RegistrationPeriod", "ПериодДействия",
      "ActionPeriod", "ПериодДействияНачало", "BegOfActionPeriod", "ПериодДействияКонец", "EndOfActionPeriod",
      "БазовыйПериодНачало", "BegOfBasePeriod", "БазовыйПериодКонец", "EndOfBasePeriod", "Сторно", "ReversingEntry"}},
};

namespace {

constexpr std::string_view TABULAR_FIELDS[] = {"Ссылка", "Ref", "НомерСтроки", "LineNumber"};
// Accounting registers name their analytics by number: СубконтоДт1, ВидСубконтоКт2.
constexpr std::string_view NUMBERED_PREFIXES[] = {"субконто", "extdimension", "видсубконто", "extdimensiontype"};

// The folded standard names per folder.
const std::map<std::string_view, std::set<std::string>>& folded_standard() {
  // Folded once, on the first call, since is_standard_field runs for very many references; the
  // language makes the initialization of a local static safe between threads. The keys are views
  // of string literals, which outlive the map.
  static const auto table = [] {
    std::map<std::string_view, std::set<std::string>> m;
    for (const auto& k : STANDARD_FIELDS)
      for (std::string_view n : k.names) m[k.folder].insert(text::fold_case(n));
    return m;
  }();
  return table;
}

// The channel writes paths with "/" between parts.
std::string slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Returns an empty view for a word that is not among the vocabulary's collections; check_one takes
// that as a reference it cannot judge and drops it.
std::string_view folder_of(std::string_view collection) {
  for (const auto& k : vocabulary::OBJECT_KINDS)
    if (k.collection == collection) return k.folder;
  return {};
}

}  // namespace

std::string query_table_name(std::string_view collection, std::string_view object, std::string_view part) {
  std::string out = std::string(bsl::query_type_word(collection)) + "." + std::string(object);
  if (!part.empty()) out += "." + std::string(part);
  return out;
}

// For a tabular section the folder plays no part, since the same names hold in all of them.
// Otherwise the folder's own set is asked first, then the numbered names of accounting registers.
bool is_standard_field(std::string_view folder, std::string_view field, bool tabular) {
  const std::string f = text::fold_case(field);
  if (tabular)
    return std::any_of(std::begin(TABULAR_FIELDS), std::end(TABULAR_FIELDS),
                       [&](std::string_view n) { return text::fold_case(n) == f; });
  const auto& table = folded_standard();
  const auto it = table.find(folder);
  if (it != table.end() && it->second.contains(f)) return true;
  // These names are matched by prefix because their number varies: "СубконтоДт1" folds to
  // "субконтодт1", which starts with "субконто". What follows the prefix is not examined, so any
  // name that begins this way is accepted.
  if (folder == "AccountingRegisters")
    for (std::string_view p : NUMBERED_PREFIXES)
      if (f.starts_with(p)) return true;
  return false;
}

// Gives one finding per row of unknown_query_tables, in the order the rows come; an empty result
// there means no findings.
std::vector<Finding> check_query_tables(sqlite::Db& map) {
  std::vector<Finding> out;
  for (const auto& r : dependencies::unknown_query_tables(map))
    out.push_back({"KV101", Severity::error, slashed(r.module), r.line, r.col,
                   "Запрос обращается к таблице " + query_table_name(r.kind, r.object_name) +
                       ", но в конфигурации нет такого объекта"});
  return out;
}

// Works in two modes that share check_one. Without `modules` it streams all references of the map
// and finds objects through ids prepared beforehand; with `modules` it reads the references of
// those modules and looks objects up by name. What is learnt about an object is kept in `objects`
// for the length of the call.
std::vector<Finding> check_query_fields(sqlite::Db& map, sqlite::Db& meta, const std::vector<std::string>* modules) {
  // What a table of each object may name, folded: per (folder, object) the
  // object's own fields and those of each tabular section.
  struct Known {
    // Stays false when the metadata has no such object; the entry remains in the cache, so later
    // references to that object are also passed over without another lookup.
    bool found = false;
    std::set<std::string> own;
    std::map<std::string, std::set<std::string>> tabular;
  };
  // The key holds the export folder and the folded name, so "Валюты" and "ВАЛЮТЫ" in two queries
  // share one entry.
  std::map<std::pair<std::string, std::string>, Known> objects;
  // The first object of each category and folded name, as object_fields
  // finds it by name, looked up once for all references of the
  // configuration (a few modules' look each object up by name).
  std::map<std::pair<std::string, std::string>, int64_t> ids;
  // try_emplace keeps the entry already there, and the rows come by rising id, so of two objects
  // with the same folded name the lower id wins.
  if (!modules)
    for (auto st = meta.prepare("SELECT id, category, name FROM objects ORDER BY id"); st.step();)
      ids.try_emplace({st.text(1), text::fold_case(st.view(2))}, st.integer(0));
  // Accepted for the object's own table whichever object it is; whether the attribute is switched
  // on for that object is not looked at. Tabular sections do not consult this set.
  std::set<std::string> common;
  for (const auto& e : metadata::category_entries(meta, "CommonAttributes")) common.insert(text::fold_case(e.name));

  std::vector<Finding> out;
  auto check_one = [&](const dependencies::QueryReference& r) {
    const std::string_view folder = folder_of(r.kind);
    if (folder.empty()) return;
    const auto key = std::make_pair(std::string(folder), text::fold_case(r.object_name));
    // The entry is inserted before anything is read, and `fresh` tells whether this reference is
    // the first to its object, so the metadata is asked once per object.
    auto [it, fresh] = objects.try_emplace(key);
    Known& k = it->second;
    if (fresh) {
      const auto id = ids.find(key);
      const auto fields = modules ? metadata::object_fields(meta, folder, r.object_name)
                          : id == ids.end() ? std::nullopt
                                            : metadata::object_fields(meta, id->second);
      if (fields) {
        k.found = true;
        for (const auto& row : fields->rows) {
          if (row.role == "ЗначениеПеречисления") return;
          if (row.owner.empty()) {
            k.own.insert(text::fold_case(row.name));
            // A section is itself a field of the object's table, hence the insert above. The bare
            // subscript creates its set even when it stays empty, so a section without attributes
            // is still recognised as one. With a section Товары holding Номенклатура, `own` gets
            // "товары" and tabular["товары"] gets "номенклатура".
            if (row.role == "ТабличнаяЧасть") k.tabular[text::fold_case(row.name)];
          } else {
            k.tabular[text::fold_case(row.owner)].insert(text::fold_case(row.name));
          }
        }
        for (const auto& s : fields->standard) k.own.insert(text::fold_case(s));
      }
    }
    if (!k.found) return;
    const std::string field = text::fold_case(r.field);
    // An empty part means the object's own table; otherwise the part is looked up among the
    // sections gathered above.
    if (r.part.empty()) {
      if (k.own.contains(field) || common.contains(field) || is_standard_field(folder, r.field)) return;
      out.push_back({"KV102", Severity::error, slashed(r.module), r.line, r.col,
                     "У таблицы " + query_table_name(r.kind, r.object_name) + " нет поля «" + r.field +
                         "»: это не реквизит, не табличная часть, не измерение, не ресурс и не стандартное поле"});
      return;
    }
    // A part that is no tabular section is a virtual or standard table: its
    // fields are the platform's.
    const auto section = k.tabular.find(text::fold_case(r.part));
    if (section == k.tabular.end()) return;
    if (section->second.contains(field) || is_standard_field(folder, r.field, true)) return;
    out.push_back({"KV102", Severity::error, slashed(r.module), r.line, r.col,
                   "У таблицы " + query_table_name(r.kind, r.object_name, r.part) + " нет поля «" + r.field +
                       "»: это не реквизит табличной части и не стандартное поле"});
  };
  if (!modules) {
    // Row by row in the table's order (the findings are sorted in the end):
    // the references of a whole configuration are never held at once.
    if (!dependencies::has_query_references(map)) return out;
    // The columns must keep this order, because they fill a QueryReference by position. The
    // condition on `field` does here what the empty() test does in the other branch: references to
    // a table alone are left to KV101.
    auto q = map.prepare("SELECT module, line, col, kind, object_name, field, part FROM query_refs WHERE field <> ''");
    while (q.step()) check_one({q.text(0), q.integer(1), q.integer(2), q.text(3), q.text(4), q.text(5), q.text(6)});
  } else {
    for (const std::string& m : *modules)
      for (const auto& r : dependencies::module_query_references(map, m))
        if (!r.field.empty()) check_one(r);
  }
  return out;
}

}  // namespace korvalis::checks
