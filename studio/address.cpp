/*
 * Turns a module address typed or pasted as text into a module of the index and a line to show.
 * parse_address picks one of two readers by the text's shape, and each gives either an export path
 * with a line or a Russian message saying what was not understood. The platform reader maps the
 * words of the address to folders and file stems through the tables at the top. open_address then
 * looks the path up in the index and brings the line within the module's length, so refusals
 * become exceptions only there.
 */
#include "studio/address.h"

#include <algorithm>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "base/vocabulary.h"
#include "indexer/read.h"

namespace korvalis::studio {

namespace {

// Kinds of object the platform's addresses name beside those of
// vocabulary::OBJECT_KINDS (whose kind and type words count too).
struct KindName {
  std::string_view folder;
  std::string_view word;
};
// Searched after the vocabulary's kinds. A folder with two spellings has a row for each, as a row
// holds a single word.
constexpr KindName MORE_KINDS[] = {
    {"CommonModules", "CommonModule"},      {"CommonForms", "CommonForm"},
    {"CommonCommands", "CommonCommand"},    {"DocumentJournals", "DocumentJournal"},
    {"WebServices", "ВебСервис"},           {"WebServices", "WebService"},
    {"HTTPServices", "HTTPСервис"},         {"HTTPServices", "HTTPService"},
    {"SettingsStorages", "ХранилищеНастроек"}, {"SettingsStorages", "SettingsStorage"},
};

// The modules an address names by the last word, and their file stems.
struct ModuleName {
  std::string_view word;
  // File name without ".bsl", which the callers append.
  std::string_view stem;
};
constexpr ModuleName OBJECT_MODULES[] = {
    {"Модуль", "Module"},
    {"Module", "Module"},
    {"МодульОбъекта", "ObjectModule"},
    {"ObjectModule", "ObjectModule"},
    {"МодульМенеджера", "ManagerModule"},
    {"ManagerModule", "ManagerModule"},
    {"МодульНабораЗаписей", "RecordSetModule"},
    {"RecordSetModule", "RecordSetModule"},
    {"МодульМенеджераЗначения", "ValueManagerModule"},
    {"ValueManagerModule", "ValueManagerModule"},
    {"МодульКоманды", "CommandModule"},
    {"CommandModule", "CommandModule"},
};
// Kept apart from the object modules because these files lie in the export's root Ext folder: a
// bare "Module(3)" is refused, and so is a session module named under an object.
constexpr ModuleName CONFIGURATION_MODULES[] = {
    {"МодульСеанса", "SessionModule"},
    {"SessionModule", "SessionModule"},
    {"МодульУправляемогоПриложения", "ManagedApplicationModule"},
    {"ManagedApplicationModule", "ManagedApplicationModule"},
    {"МодульОбычногоПриложения", "OrdinaryApplicationModule"},
    {"OrdinaryApplicationModule", "OrdinaryApplicationModule"},
    {"МодульВнешнегоСоединения", "ExternalConnectionModule"},
    {"ExternalConnectionModule", "ExternalConnectionModule"},
};

bool same_word(std::string_view a, std::string_view b) { return text::fold_case(a) == text::fold_case(b); }

bool is_form_word(std::string_view w) { return same_word(w, "Форма") || same_word(w, "Form"); }
bool is_command_word(std::string_view w) { return same_word(w, "Команда") || same_word(w, "Command"); }
bool is_configuration_word(std::string_view w) { return same_word(w, "Конфигурация") || same_word(w, "Configuration"); }

// The first match wins. Vocabulary rows may leave a word empty, and those are skipped.
std::optional<std::string_view> folder_of_kind(std::string_view word) {
  for (const auto& k : vocabulary::OBJECT_KINDS)
    for (std::string_view w : {k.kind, k.type_base})
      if (!w.empty() && same_word(w, word)) return k.folder;
  for (const auto& k : MORE_KINDS)
    if (same_word(k.word, word)) return k.folder;
  return std::nullopt;
}

template <size_t N>
std::optional<std::string_view> stem_of(const ModuleName (&names)[N], std::string_view word) {
  for (const auto& n : names)
    if (same_word(n.word, word)) return n.stem;
  return std::nullopt;
}

// Keeps empty parts, so "A..B" gives "A", "", "B" and the caller can refuse it. The result has at
// least one part, even for empty text, which makes back() and parts[0] valid.
std::vector<std::string> split_dots(std::string_view s) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t dot = s.find('.', from);
    parts.emplace_back(text::strip(s.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from)));
    if (dot == std::string_view::npos) return parts;
    from = dot + 1;
  }
}

// The limit of nine digits keeps std::stoll from throwing on overflow, and refusing empty text
// keeps it from throwing on no digits. Callers must test this before converting; zero passes here
// and is refused by their own check.
bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string in_quotes(std::string_view s) { return "«" + std::string(s) + "»"; }

constexpr const char* SHAPES =
    "ожидается путь/Module.bsl:строка или адрес вида {ОбщийМодуль.Имя.Модуль(строка)}";

// "путь.bsl:строка"
std::variant<Address, std::string> path_address(std::string_view s) {
  // The caller has already found a colon, so the split has two sides.
  const size_t colon = s.rfind(':');
  const std::string_view path = text::strip(s.substr(0, colon)), line = text::strip(s.substr(colon + 1));
  if (!all_digits(line) || std::stoll(std::string(line)) < 1)
    return "Не понят номер строки " + in_quotes(line) + " в адресе " + in_quotes(s);
  return Address{std::string(path), std::stoll(std::string(line))};
}

// "{Вид.Имя.…Модуль(строка[,колонка])}" and the rest of an error's text.
std::variant<Address, std::string> platform_address(std::string_view whole) {
  std::string_view s = whole;
  // Only the text inside the braces counts, so a message pasted after "}" is dropped. An address
  // without braces is read whole.
  if (s.starts_with('{')) {
    const size_t close = s.find('}');
    if (close == std::string_view::npos) return "Не понят адрес " + in_quotes(whole) + ": нет закрывающей «}»";
    s = s.substr(1, close - 1);
  }
  s = text::strip(s);
  // The order check matters: with ")" before "(" the length computed below would wrap around.
  const size_t open = s.find('('), close = s.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return "Не понят адрес " + in_quotes(whole) + ": нет номера строки в скобках";
  std::string_view number = s.substr(open + 1, close - open - 1);
  number = text::strip(number.substr(0, number.find(',')));
  if (!all_digits(number) || std::stoll(std::string(number)) < 1)
    return "Не понят номер строки " + in_quotes(number) + " в адресе " + in_quotes(whole);
  const int64_t line = std::stoll(std::string(number));
  const std::vector<std::string> parts = split_dots(s.substr(0, open));
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); }))
    return "Не понят адрес " + in_quotes(whole) + ": " + SHAPES;
  const std::string& last = parts.back();

  // The configuration's own modules: {МодульСеанса(12)}, {Конфигурация.МодульСеанса(12)}.
  if (parts.size() == 1 || (parts.size() == 2 && is_configuration_word(parts[0]))) {
    if (const auto stem = stem_of(CONFIGURATION_MODULES, last)) return Address{"Ext/" + std::string(*stem) + ".bsl", line};
    return "Не понят модуль " + in_quotes(last) + " в адресе " + in_quotes(whole) + ": " + SHAPES;
  }
  // One-part addresses have returned by now, so parts[1] exists.
  const auto folder = folder_of_kind(parts[0]);
  if (!folder) return "Не понят вид объекта " + in_quotes(parts[0]) + " в адресе " + in_quotes(whole);
  const std::string object = std::string(*folder) + "/" + parts[1];
  // CommonModule.X.Module(12) gives CommonModules/X/Ext/Module.bsl. A common form is itself the
  // form, so its address has three parts, not five.
  if (parts.size() == 3) {
    if (is_form_word(last) && *folder == "CommonForms") return Address{object + "/Ext/Form/Module.bsl", line};
    if (const auto stem = stem_of(OBJECT_MODULES, last)) return Address{object + "/Ext/" + std::string(*stem) + ".bsl", line};
    return "Не понят вид модуля " + in_quotes(last) + " в адресе " + in_quotes(whole);
  }
  // Catalog.X.Form.Y.Form(7) ends in X/Forms/Y/Ext/Form/Module.bsl: the third word says what Y is,
  // the last one names its module.
  if (parts.size() == 5 && is_form_word(parts[2]) && is_form_word(last))
    return Address{object + "/Forms/" + parts[3] + "/Ext/Form/Module.bsl", line};
  // An unknown last word gives no stem, which compares unequal and falls through to the general
  // refusal.
  if (parts.size() == 5 && is_command_word(parts[2]) && stem_of(OBJECT_MODULES, last) == "CommandModule")
    return Address{object + "/Commands/" + parts[3] + "/Ext/CommandModule.bsl", line};
  return "Не понят адрес " + in_quotes(whole) + ": " + SHAPES;
}

// Russian plural by the last digits: 1 and 21 take "строка", 2 to 4 and 22 take "строки", while 11
// to 14 take "строк" like the rest.
std::string lines_word(int64_t n) {
  const int64_t d = n % 10, h = n % 100;
  if (d == 1 && h != 11) return "строка";
  if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return "строки";
  return "строк";
}

}  // namespace

std::variant<Address, std::string> parse_address(std::string_view text) {
  const std::string_view s = text::strip(text);
  if (s.empty()) return std::string("Пустой адрес: ") + SHAPES;
  const size_t colon = s.rfind(':');
  // "X/Module.bsl:12" is a path address. "X/Module.bsl" without a line goes to the platform
  // reader, which refuses it for having no line in brackets.
  if (colon != std::string_view::npos && text::fold_case(text::strip(s.substr(0, colon))).ends_with(".bsl"))
    return path_address(s);
  return platform_address(s);
}

json::OrderedJson open_address(const Databases& db, std::string_view text) {
  // Invalid UTF-8 is replaced before the text is cut, parsed and quoted in messages.
  const auto parsed = parse_address(text::cut(text::replace_invalid_utf8(text), 1000));
  if (const auto* why = std::get_if<std::string>(&parsed)) throw UserError(*why);
  const Address& a = std::get<Address>(parsed);
  const auto found = resolve_path(db, a.path);
  if (!found) throw NotFound("Модуль не найден в индексе: " + a.path);
  const int64_t id = (*found)["id"].get<int64_t>();
  const auto head = indexer::module_head(*connect(db, DbFile::index), id);
  const int64_t last = head ? std::max<int64_t>(head->lines, 1) : 1;
  std::string note;
  int64_t line = a.line;
  if (line > last) {
    note = "В модуле " + std::to_string(last) + " " + lines_word(last) + ", строки " + std::to_string(a.line) +
           " нет: показана последняя";
    line = last;
  }
  return {{"id", id}, {"path", (*found)["path"]}, {"line", line}, {"note", note}};
}

}  // namespace korvalis::studio
