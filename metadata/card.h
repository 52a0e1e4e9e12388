#pragma once
// Object cards and the queries over metadata.sqlite3 that other parts of the
// program use (the studio's metadata panel, the question context, the agent
// tools, the console's --show).
//
// Every function takes the database's path, opens its own read-only
// connection and closes it before returning, so any number of threads may
// call them at once. A missing database throws NotFound
// "Нет базы метаданных: PATH".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/sqlite.h"

namespace korvalis::metadata {

namespace fs = std::filesystem;

// The card of the object with exactly this category and name (case
// included), or nothing. In a configuration whose script variant is English
// the standard attributes have their English names (Code, Description, ...). Members in this order:
//   {"category", "kind", "name", "synonym", "comment",
//    "props": {...stored order...},
//    "attributes": [{"owner", "role", "name", "synonym", "types"}, ...],
//    "tabular": [{"name", "synonym", "attributes": [...]}, ...],
//    "subscriptions": [{"name", "synonym", "event", "handler"}, ...],
//    "subscription": null | {"event", "handler", "sources": [type texts]}}
std::optional<json::OrderedJson> object_card(const fs::path& db, std::string_view category,
                                             std::string_view name);
// The same over a connection the caller holds.
std::optional<json::OrderedJson> object_card(sqlite::Db& db, std::string_view category, std::string_view name);

// The card's compact Russian text, one item per line, no final line break:
//   Справочник.Контрагенты («Контрагенты организации»)
//     Стандартные реквизиты: Код, Наименование, ...
//     Реквизиты: ИНН: Строка(12); КПП: Строка(9) … ещё 3
//     ТЧ КонтактныеЛица: ФИО: Строка(100); Телефон: Строка(20)
//     Подписка ПередЗаписьюКонтрагента: событие ПередЗаписью → ОбщийМодуль.Х.У
// At most `max_attrs` entries per attribute group, 30 per tabular section.
std::string card_text(const json::OrderedJson& card, size_t max_attrs = 60);

// Objects whose name or synonym contains the term's stem, case folded:
// exact names first, then names containing the stem, then synonyms only;
// shorter names first within each class. Entries {"category", "kind",
// "name", "synonym"}.
json::OrderedJson find_objects(const fs::path& db, std::string_view term, int64_t limit = 10);
json::OrderedJson find_objects(sqlite::Db& db, std::string_view term, int64_t limit = 10);

// Where an attribute of this name (case folded) occurs: entries
// {"category", "kind", "object", "owner", "role", "name", "types"}.
json::OrderedJson attribute_usages(const fs::path& db, std::string_view attr, int64_t limit = 30);

// {"objects", "attrs", "subs", "built"}.
json::OrderedJson stats(const fs::path& db);

// The number of objects, over a connection the caller opened (the
// installation check's look at whether the database is filled).
int64_t object_count(sqlite::Db& db);

}  // namespace korvalis::metadata
