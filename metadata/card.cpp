/*
 * Builds an object's card as JSON from the objects, attrs and subs tables, renders such a card as
 * text, and answers searches and counts over the same database. Functions that take a path open a
 * connection and either hand it to the overload that does the work or query it themselves. The
 * text form reads nothing but the card, so it depends on the member names that the card builder
 * writes. Names are compared exactly for cards, but under case folding in the searches.
 */
#include "metadata/card.h"

#include <algorithm>
#include <map>

#include "base/like.h"
#include "base/text.h"
#include "metadata/store.h"

namespace korvalis::metadata {

namespace {

using OJ = json::OrderedJson;

// The statement must select owner, role, name, synonym and types in exactly this order.
OJ attr_entry(const sqlite::Stmt& q) {
  return OJ{{"owner", q.text(0)}, {"role", q.text(1)}, {"name", q.text(2)}, {"synonym", q.text(3)},
            {"types", q.text(4)}};
}

// "ИНН: Строка(12)", or the name alone when there are no types.
std::string entry_text(const OJ& a) {
  std::string s = a.value("name", "");
  const std::string types = a.value("types", "");
  if (!types.empty()) s += ": " + types;
  return s;
}

// Entries past the limit are dropped without a mark; card_text adds the count of the rest for
// attribute groups. With limit 2, three entries give "A: T; B: T".
std::string join_entries(const std::vector<const OJ*>& entries, size_t limit) {
  std::string s;
  for (size_t i = 0; i < entries.size() && i < limit; ++i) {
    if (i) s += "; ";
    s += entry_text(*entries[i]);
  }
  return s;
}

// A role without a plural here, such as "РеквизитАдресации", serves as its own heading.
std::string group_label(const std::string& role) {
  static const std::map<std::string, std::string> LABELS = {
      {"Реквизит", "Реквизиты"},
      {"Измерение", "Измерения"},
      {"Ресурс", "Ресурсы"},
      {"ЗначениеПеречисления", "Значения"},
  };
  auto it = LABELS.find(role);
  return it == LABELS.end() ? role : it->second;
}

// A stored property as one text: a list joined with ", ", or the text.
std::string prop_text(const OJ& v) {
  if (v.is_string()) return v.get<std::string>();
  // Anything that is neither text nor a list ends up as an empty string, which card_text treats as
  // nothing to show.
  std::string s;
  if (v.is_array()) {
    for (const auto& item : v) {
      if (!s.empty()) s += ", ";
      s += item.is_string() ? item.get<std::string>() : json::dump(item);
    }
  }
  return s;
}

// The properties that the text form shows, in this order.
constexpr std::string_view TEXT_PROPS[] = {"Движения", "Флаги", "ПовторноеИспользование", "Тип",
                                           "Метод", "Владельцы", "ВидРегистра", "Периодичность"};

// The standard attributes as a configuration written in English names them.
const std::map<std::string, std::string>& STANDARD_EN() {
  static const std::map<std::string, std::string> NAMES = {
      {"Код", "Code"},          {"Наименование", "Description"},   {"Родитель", "Parent"},
      {"Владелец", "Owner"},    {"ПометкаУдаления", "DeletionMark"}, {"Предопределенный", "Predefined"},
      {"Номер", "Number"},      {"Дата", "Date"},                    {"Проведен", "Posted"},
      {"Период", "Period"},     {"Регистратор", "Recorder"},
  };
  return NAMES;
}

//   ["Код", "Наименование"]  ->  ["Code", "Description"]
void english_standard(OJ& list) {
  if (!list.is_array()) return;
  for (auto& item : list) {
    // Names are replaced in place, so the order of the list is kept; a name outside the table
    // stays as it is.
    if (!item.is_string()) continue;
    auto it = STANDARD_EN().find(item.get<std::string>());
    if (it != STANDARD_EN().end()) item = it->second;
  }
}

// The table is probed first because preparing the second query would fail without it. A missing
// table or row counts as not English, so the standard attributes keep their stored Russian names.
bool script_is_english(sqlite::Db& db) {
  auto t = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'configuration'");
  if (!t.step()) return false;
  auto q = db.prepare("SELECT value FROM configuration WHERE key = 'script_variant'");
  return q.step() && q.text(0) == "English";
}

}  // namespace

std::optional<OJ> object_card(const fs::path& path, std::string_view category, std::string_view name) {
  sqlite::Db db = connect(path);
  return object_card(db, category, name);
}

std::optional<OJ> object_card(sqlite::Db& db, std::string_view category, std::string_view name) {
  auto obj = db.prepare(
      "SELECT id, category, kind, name, synonym, comment, props FROM objects "
      "WHERE category = ? AND name = ? ORDER BY id LIMIT 1");
  obj.bind_all(category, name);
  if (!obj.step()) return std::nullopt;
  const int64_t id = obj.integer(0);
  const std::string props_text = obj.text(6);

  OJ card;
  card["category"] = obj.text(1);
  card["kind"] = obj.text(2);
  card["name"] = obj.text(3);
  card["synonym"] = obj.text(4);
  card["comment"] = obj.text(5);
  // An empty column becomes an empty object, so the card has "props" either way. Unlike
  // object_fields, this parse throws on text that is not JSON.
  card["props"] = props_text.empty() ? OJ::object() : OJ::parse(props_text);
  // The check with contains comes first because operator[] would add a null member under a missing
  // key. It also spares objects without standard attributes the script variant queries.
  if (card["props"].contains("Стандартные") && script_is_english(db)) english_standard(card["props"]["Стандартные"]);
  card["attributes"] = OJ::array();
  card["tabular"] = OJ::array();
  card["subscriptions"] = OJ::array();
  // Null stays for every category except EventSubscriptions. Setting it now fixes the place of the
  // member and means that no key is added to the card once the references below are taken.
  card["subscription"] = nullptr;

  // Section rows come before the rows they own; a row whose section never
  // started is left out.
  OJ& attributes = card["attributes"];
  OJ& tabular = card["tabular"];
  // Maps a section's name to its index in `tabular`. An index stays right when push_back moves the
  // elements, where a pointer would not.
  std::map<std::string, size_t> sections;
  auto rows = db.prepare("SELECT owner, role, name, synonym, types FROM attrs WHERE object_id = ? ORDER BY pos");
  rows.bind_all(id);
  while (rows.step()) {
    OJ entry = attr_entry(rows);
    const std::string owner = rows.text(0), role = rows.text(1);
    if (role == "ТабличнаяЧасть") {
      // The size before the push is the index of the new section, 0 for the first one. If a name
      // repeats, later rows go to the latest section.
      sections[entry["name"].get<std::string>()] = tabular.size();
      tabular.push_back(OJ{{"name", entry["name"]}, {"synonym", entry["synonym"]}, {"attributes", OJ::array()}});
    } else if (!owner.empty()) {
      auto it = sections.find(owner);
      if (it != sections.end()) tabular[it->second]["attributes"].push_back(std::move(entry));
    } else {
      attributes.push_back(std::move(entry));
    }
  }

  // An object of '*' in sub_sources stands for the whole category. EXISTS rather than a join lists
  // a subscription once even when both '*' and the object's own name match.
  auto subs = db.prepare(
      "SELECT name, synonym, event, handler FROM subs s WHERE EXISTS (SELECT 1 FROM sub_sources x "
      "WHERE x.sub_id = s.id AND x.category = ?1 AND (x.object = ?2 OR x.object = '*')) ORDER BY name, id");
  subs.bind_all(card["category"].get<std::string>(), card["name"].get<std::string>());
  while (subs.step())
    card["subscriptions"].push_back(
        OJ{{"name", subs.text(0)}, {"synonym", subs.text(1)}, {"event", subs.text(2)}, {"handler", subs.text(3)}});

  // This is the event subscription that the object itself defines, while the list above holds the
  // subscriptions that react to the object.
  if (category == "EventSubscriptions") {
    auto own = db.prepare("SELECT id, event, handler FROM subs WHERE object_id = ? ORDER BY id LIMIT 1");
    own.bind_all(id);
    if (own.step()) {
      OJ sources = OJ::array();
      auto src = db.prepare("SELECT type_text FROM sub_sources WHERE sub_id = ? ORDER BY rowid");
      src.bind_all(own.integer(0));
      while (src.step()) sources.push_back(src.text(0));
      card["subscription"] = OJ{{"event", own.text(1)}, {"handler", own.text(2)}, {"sources", std::move(sources)}};
    }
  }
  return card;
}

std::string card_text(const OJ& card, size_t max_attrs) {
  std::vector<std::string> lines;
  const std::string name = card.value("name", ""), synonym = card.value("synonym", "");
  std::string head = card.value("kind", "") + "." + name;
  if (!synonym.empty() && synonym != name) head += " («" + synonym + "»)";
  lines.push_back(std::move(head));

  const OJ empty = OJ::object();
  // The const operator[] requires an existing key, hence the contains check. Both branches are
  // const lvalues, so `props` refers to the card or to `empty` without a copy.
  const OJ& props = card.contains("props") && card["props"].is_object() ? card["props"] : empty;
  if (auto it = props.find("Стандартные"); it != props.end() && !prop_text(*it).empty())
    lines.push_back("  Стандартные реквизиты: " + prop_text(*it));

  // Groups by role, in the order their roles first occur.
  std::vector<std::pair<std::string, std::vector<const OJ*>>> groups;
  if (card.contains("attributes")) {
    for (const OJ& a : card["attributes"]) {
      const std::string role = a.value("role", "");
      // A linear search over a vector keeps the roles in order of first appearance, which a map
      // would sort. The stored pointers lead into `card` and stay valid because the card is not
      // changed here.
      auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == role; });
      // Insertion may move the groups, so `g` is taken from the iterator that insert returns.
      if (g == groups.end()) g = groups.insert(groups.end(), {role, {}});
      g->second.push_back(&a);
    }
  }
  for (const auto& [role, entries] : groups) {
    std::string line = "  " + group_label(role) + ": " + join_entries(entries, max_attrs);
    // With 63 entries and max_attrs 60 the line ends in " … ещё 3".
    if (entries.size() > max_attrs) line += " … ещё " + std::to_string(entries.size() - max_attrs);
    lines.push_back(std::move(line));
  }

  if (card.contains("tabular")) {
    for (const OJ& section : card["tabular"]) {
      std::vector<const OJ*> entries;
      // Each section must have an "attributes" member, as object_card gives it even when it is
      // empty.
      for (const OJ& a : section["attributes"]) entries.push_back(&a);
      lines.push_back("  ТЧ " + section.value("name", "") + ": " + join_entries(entries, 30));
    }
  }

  // The order comes from TEXT_PROPS, not from the stored properties. An empty value, such as a
  // module's empty flag list, produces no line.
  for (std::string_view key : TEXT_PROPS) {
    auto it = props.find(std::string(key));
    if (it == props.end()) continue;
    const std::string value = prop_text(*it);
    if (!value.empty()) lines.push_back("  " + std::string(key) + ": " + value);
  }

  if (card.contains("subscriptions")) {
    size_t shown = 0;
    for (const OJ& s : card["subscriptions"]) {
      // The counter is compared before it grows, so ten subscriptions are shown and the eleventh
      // ends the loop.
      if (shown++ == 10) break;
      lines.push_back("  Подписка " + s.value("name", "") + ": событие " + s.value("event", "") + " → " +
                      s.value("handler", ""));
    }
  }

  if (card.contains("subscription") && card["subscription"].is_object()) {
    const OJ& own = card["subscription"];
    std::string sources;
    size_t shown = 0;
    for (const OJ& s : own.value("sources", OJ::array())) {
      if (shown++ == 15) break;
      if (!sources.empty()) sources += ", ";
      sources += s.get<std::string>();
    }
    lines.push_back("  Событие " + own.value("event", "") + " → " + own.value("handler", "") +
                    "; источники: " + sources);
  }

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

OJ find_objects(const fs::path& path, std::string_view term, int64_t limit) {
  sqlite::Db db = connect(path);
  return find_objects(db, term, limit);
}

OJ find_objects(sqlite::Db& db, std::string_view term, int64_t limit) {
  OJ out = OJ::array();
  const std::string whole(text::strip(term));
  if (whole.empty()) return out;
  // Word endings of a question should not stop a match: "Контрагентов"
  // searches for "Контрагент".
  const size_t length = text::code_points(whole);
  // "Контрагентов" has 12 code points, so 10 are kept. A term of seven keeps five, and one of six
  // or fewer is searched whole.
  const std::string stem = length > 6 ? text::cut(whole, std::max<size_t>(5, length - 2)) : whole;
  const std::string pattern = sqlite::like(text::fold_case(stem));

  // Rank 0 compares the name with the whole term, ranks 1 and 2 use the stem. For "Контрагентов"
  // the object Контрагенты therefore gets rank 1: it contains the stem but is not the term.
  auto q = db.prepare(
      "SELECT category, kind, name, synonym FROM objects "
      "WHERE ufold(name) LIKE ?1 ESCAPE '\\' OR ufold(synonym) LIKE ?1 ESCAPE '\\' "
      "ORDER BY CASE WHEN ufold(name) = ?2 THEN 0 WHEN ufold(name) LIKE ?1 ESCAPE '\\' THEN 1 ELSE 2 END, "
      "length(name) LIMIT ?3");
  // SQLite reads a negative LIMIT as no limit at all, so negative values are raised to 0 and
  // return nothing.
  q.bind_all(pattern, text::fold_case(whole), std::max<int64_t>(limit, 0));
  while (q.step())
    out.push_back(OJ{{"category", q.text(0)}, {"kind", q.text(1)}, {"name", q.text(2)}, {"synonym", q.text(3)}});
  return out;
}

OJ attribute_usages(const fs::path& path, std::string_view attr, int64_t limit) {
  OJ out = OJ::array();
  sqlite::Db db = connect(path);
  auto q = db.prepare(
      "SELECT o.category, o.kind, o.name, a.owner, a.role, a.name, a.types "
      "FROM attrs a JOIN objects o ON o.id = a.object_id WHERE ufold(a.name) = ?1 LIMIT ?2");
  // The attribute name has to match whole, not by stem: " инн " finds ИНН but not ИННКонтрагента.
  q.bind_all(text::fold_case(text::strip(attr)), std::max<int64_t>(limit, 0));
  while (q.step())
    out.push_back(OJ{{"category", q.text(0)},
                     {"kind", q.text(1)},
                     {"object", q.text(2)},
                     {"owner", q.text(3)},
                     {"role", q.text(4)},
                     {"name", q.text(5)},
                     {"types", q.text(6)}});
  return out;
}

OJ stats(const fs::path& path) {
  sqlite::Db db = connect(path);
  // COUNT(*) without grouping gives one row even for an empty table, so the result of step needs
  // no check.
  auto count = [&](const char* sql) {
    auto q = db.prepare(sql);
    q.step();
    return q.integer(0);
  };
  OJ out;
  out["objects"] = count("SELECT COUNT(*) FROM objects");
  out["attrs"] = count("SELECT COUNT(*) FROM attrs");
  out["subs"] = count("SELECT COUNT(*) FROM subs");
  auto built = db.prepare("SELECT value FROM meta WHERE key = 'built'");
  // A database without a 'built' entry reports an empty text.
  out["built"] = built.step() ? built.text(0) : std::string();
  return out;
}

int64_t object_count(sqlite::Db& db) { return sqlite::count_rows(db, "objects"); }

}  // namespace korvalis::metadata
