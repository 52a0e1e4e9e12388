/*
 * Answers questions about a place in a module's text: what stands under the cursor, which object
 * it names, what a method calls and who calls it. Calls and interception strings are resolved by
 * the indexer; object names are recognised here, by object_at from the line alone, and then
 * confirmed against the index by configuration_object. callees and callers both start from
 * method_place, which turns a line into a method of the module's outline. modules_named goes from
 * a typed path or name to module ids and shares the kind_words table with object_at. Positions are
 * 1-based lines and code point columns outside, and byte offsets inside.
 */
#include "explore/hierarchy.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "base/lines.h"
#include "base/text.h"
#include "base/vocabulary.h"
#include "explore/extensions.h"
#include "explore/navigation.h"
#include "explore/outline.h"
#include "indexer/calls.h"
#include "indexer/navigation.h"
#include "metadata/card.h"
#include "metadata/reader.h"

namespace korvalis::explore {

using json::OrderedJson;

namespace {

// These limits bound a tooltip: a method shows at most 20 comment lines and 12 declaration lines,
// an object 8 lines of its card, and each line is cut by HOVER_WIDTH.
constexpr size_t HOVER_COMMENT_LINES = 20;
constexpr size_t HOVER_HEADER_LINES = 12;
constexpr size_t HOVER_CARD_LINES = 8;
constexpr size_t HOVER_WIDTH = 200;

// The added range is Unicode's Cyrillic block, so Russian names hold together as one word whatever
// is_word_char covers.
bool is_name_char(text::CodePoint c) { return text::is_word_char(c) || (c >= 0x400 && c <= 0x4FF); }

// The Russian collection words of the kinds the language's vocabulary
// gives none: they are Метаданные's collections (Метаданные.ОбщиеМодули.Имя).
constexpr std::pair<std::string_view, std::string_view> OTHER_COLLECTIONS[] = {
    {"CommonModules", "ОбщиеМодули"},       {"DocumentJournals", "ЖурналыДокументов"},
    {"EventSubscriptions", "ПодпискиНаСобытия"}, {"Constants", "Константы"},
    {"DefinedTypes", "ОпределяемыеТипы"},   {"ScheduledJobs", "РегламентныеЗадания"},
    {"CommonForms", "ОбщиеФормы"},          {"CommonCommands", "ОбщиеКоманды"},
    {"FunctionalOptions", "ФункциональныеОпции"},
};

// A word that names a kind of object, folded, with its folder and whether
// it counts in code (a collection word) or only in strings and comments
// (a kind or a type name: "Справочник.Х", "СправочникСсылка.Х").
struct KindWord {
  // A view, kept in a table that lives as long as the program, so it must point at storage that
  // lives as long, as the string literals above do.
  std::string_view folder;
  bool in_code = false;
};

// Built on the first call and shared afterwards. The keys are case-folded, so a word must go
// through text::fold_case before it is looked up.
const std::unordered_map<std::string, KindWord>& kind_words() {
  static const auto words = [] {
    std::unordered_map<std::string, KindWord> out;
    auto add = [&](std::string_view word, std::string_view folder, bool in_code) {
      // Some kinds have no word of a given sort; an empty key would turn empty text into a kind.
      if (word.empty()) return;
      auto [it, fresh] = out.emplace(text::fold_case(word), KindWord{folder, in_code});
      // When two sources give the same word, the first folder stays and in_code can only go from
      // false to true. A word that is both a kind and a collection thus counts in code, whichever
      // was added first.
      if (!fresh && in_code) it->second.in_code = true;
    };
    for (const auto& k : vocabulary::OBJECT_KINDS) {
      add(k.collection, k.folder, true);
      add(k.folder, k.folder, true);
      add(k.kind, k.folder, false);
      add(k.type_base, k.folder, false);
      for (const auto& suffix : metadata::TYPE_SUFFIX_RU) {
        // The check on the stem is needed here because the joined word is never empty: without it
        // a bare suffix would become a kind word, and the check inside `add` would not stop it.
        if (!k.kind.empty()) add(std::string(k.kind) + std::string(suffix.to), k.folder, false);
        if (!k.type_base.empty()) add(std::string(k.type_base) + std::string(suffix.from), k.folder, false);
      }
    }
    for (const auto& [folder, word] : OTHER_COLLECTIONS) add(word, folder, true);
    return out;
  }();
  return words;
}

bool is_metadata_word(std::string_view word) {
  const std::string f = text::fold_case(word);
  return f == "метаданные" || f == "metadata";
}

struct Word {
  size_t from = 0, to = 0;  // bytes of the line
};

// The byte offset of code point `col` (1-based) of a line, or npos.
size_t offset_of_column(std::string_view line, int64_t col) {
  size_t i = 0;
  // Steps over col - 1 code points, not bytes. In "Имя.Х", column 5 passes three two-byte letters
  // and the dot, which gives byte 7. A column past the last character gives npos, and one below 1
  // gives the first character.
  for (int64_t c = 1; c < col; ++c) {
    if (i >= line.size()) return std::string_view::npos;
    text::next_code_point(line, i);
  }
  return i < line.size() ? i : std::string_view::npos;
}

// The word that holds byte `at` (at a character's start), or nothing.
std::optional<Word> word_around(std::string_view line, size_t at) {
  size_t probe = at;
  // The character at `at` must itself belong to a name; a cursor on the dot or blank after a word
  // finds nothing.
  if (!is_name_char(text::next_code_point(line, probe))) return std::nullopt;
  size_t from = 0;
  // Scans from the start of the line, since UTF-8 is decoded forwards. Each character outside a
  // name moves `from` past itself, and the first one beyond `at` ends the word. For "ab.cd" and at
  // = 3, the dot sets `from` to 3 and the line's end closes the word as bytes 3 to 5.
  for (size_t i = 0; i < line.size();) {
    const size_t here = i;
    if (is_name_char(text::next_code_point(line, i))) continue;
    if (here > at) return Word{from, here};
    from = i;
  }
  return Word{from, line.size()};
}

size_t skip_blanks_back(std::string_view s, size_t pos) {
  while (pos > 0 && (s[pos - 1] == ' ' || s[pos - 1] == '\t')) --pos;
  return pos;
}
size_t skip_blanks(std::string_view s, size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos;
}

// The word ending right before byte `end` (spaces skipped), or nothing.
std::optional<Word> word_before(std::string_view line, size_t end) {
  end = skip_blanks_back(line, end);
  if (end == 0) return std::nullopt;
  size_t from = end;
  while (from > 0) {
    // Walks backwards by whole characters: bytes of the form 10xxxxxx continue a UTF-8 character,
    // so they are passed until its first byte is reached. Decoding from the middle of a Cyrillic
    // letter would not give that letter.
    size_t start = from - 1;
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    size_t probe = start;
    if (!is_name_char(text::next_code_point(line, probe))) break;
    from = start;
  }
  if (from == end) return std::nullopt;
  return Word{from, end};
}

std::optional<Word> word_after(std::string_view line, size_t from) {
  from = skip_blanks(line, from);
  size_t to = from;
  while (to < line.size()) {
    size_t next = to;
    if (!is_name_char(text::next_code_point(line, next))) break;
    to = next;
  }
  if (to == from) return std::nullopt;
  return Word{from, to};
}

// The words joined by dots around the word `w`, in order, and the place of
// `w` among them.
std::pair<std::vector<Word>, size_t> chain_around(std::string_view line, Word w) {
  std::vector<Word> before, after;
  // Goes left from dot to dot, with blanks allowed around each. It stops where no name stands
  // before the dot, as after a closing bracket, so the chain holds plain names only. The words are
  // gathered nearest first.
  for (Word at = w;;) {
    const size_t dot = skip_blanks_back(line, at.from);
    if (dot == 0 || line[dot - 1] != '.') break;
    const auto prev = word_before(line, dot - 1);
    if (!prev) break;
    before.push_back(*prev);
    at = *prev;
  }
  for (Word at = w;;) {
    const size_t dot = skip_blanks(line, at.to);
    if (dot >= line.size() || line[dot] != '.') break;
    const auto next = word_after(line, dot + 1);
    if (!next) break;
    after.push_back(*next);
    at = *next;
  }
  // The left part is reversed into reading order. Its length, taken before `w` is added, is the
  // index of `w`: with the cursor on Б in "А.Б.В", `place` is 1.
  std::vector<Word> chain(before.rbegin(), before.rend());
  const size_t place = chain.size();
  chain.push_back(w);
  chain.insert(chain.end(), after.begin(), after.end());
  return {chain, place};
}

// Whether byte `at` of a line stands in a string literal or a comment: a
// line of a string's continuation ("|...") is one whole.
bool in_string_or_comment(std::string_view line, size_t at) {
  const size_t first = skip_blanks(line, 0);
  if (first < line.size() && line[first] == '|') return true;
  // This relies on blank_line keeping byte positions and putting spaces over literals and
  // comments: a byte that became a space without being one was covered. An original blank cannot
  // be told apart and answers false, so callers pass the start of a word.
  const std::string blanked = indexer::blank_line(line);
  return at < blanked.size() && blanked[at] == ' ' && line[at] != ' ';
}

// The object as the configuration spells it, when it has one of that
// folder and name (letter case aside): an XML description or modules.
std::optional<ObjectWord> configuration_object(sqlite::Db& index, const ObjectWord& w) {
  // The name is compared case-folded but the category exactly, so w.folder must be the folder
  // spelling that kind_words gives. ufold is not one of SQLite's own functions and has to be
  // registered on the connection. LIMIT 1 applies to the whole union.
  auto q = index.prepare(
      "SELECT object_name FROM metadata WHERE category = ?1 AND ufold(object_name) = ?2 "
      "UNION ALL SELECT object_name FROM modules WHERE category = ?1 AND ufold(object_name) = ?2 LIMIT 1");
  q.bind(1, w.folder).bind(2, text::fold_case(w.name));
  if (!q.step()) return std::nullopt;
  return ObjectWord{w.folder, q.text(0)};
}

std::optional<std::string> line_of_module(sqlite::Db& index, int64_t module_id, int64_t line) {
  const auto module = indexer::module_by_id(index, module_id);
  if (!module || line < 1) return std::nullopt;
  const lines::LineIndex li(module->source);
  if (line > li.count()) return std::nullopt;
  // Copied, because the module's source goes away when this function returns.
  return std::string(li.line(line));
}

std::optional<ObjectWord> object_reference(sqlite::Db& index, int64_t module_id, int64_t line, int64_t col) {
  const auto text = line_of_module(index, module_id, line);
  if (!text) return std::nullopt;
  // object_at judges by the words alone, so a kind word followed by a name the configuration lacks
  // still passes it. The lookup drops such a case and restores the configuration's letter case.
  const auto word = object_at(*text, col);
  return word ? configuration_object(index, *word) : std::nullopt;
}

// The lines of a method's tooltip: the comment block right above it (over
// its directives), then its declaration up to the end of its parameters.
std::string method_tooltip(std::string_view source, int64_t decl_line) {
  const lines::LineIndex li(source);
  if (decl_line < 1 || decl_line > li.count()) return {};
  auto stripped = [&](int64_t n) { return text::cut(text::strip(li.line(n)), HOVER_WIDTH); };
  int64_t above = decl_line - 1;
  while (above >= 1 && text::strip(li.line(above)).starts_with('&')) --above;
  std::vector<std::string> comment;
  for (; above >= 1 && comment.size() < HOVER_COMMENT_LINES; --above) {
    const std::string_view s = text::strip(li.line(above));
    if (!s.starts_with("//")) break;
    comment.push_back(stripped(above));
  }
  std::string out;
  // The comment was collected upwards, so it is written out in reverse.
  for (auto it = comment.rbegin(); it != comment.rend(); ++it) out += *it + "\n";
  int64_t depth = 0;
  bool opened = false;
  for (int64_t n = decl_line; n <= li.count() && n < decl_line + static_cast<int64_t>(HOVER_HEADER_LINES); ++n) {
    // Brackets are counted on the blanked line, so those inside a default string value or a
    // comment do not end the declaration early.
    const std::string blanked = indexer::blank_line(li.line(n));
    if (n > decl_line) out += "\n";
    out += stripped(n);
    for (char c : blanked) {
      if (c == '(') ++depth, opened = true;
      if (c == ')') --depth;
    }
    // Without `opened`, a first line that has no bracket yet would stop the loop at depth 0.
    if (opened && depth <= 0) break;
  }
  return out;
}

OrderedJson method_json(const indexer::Method& m) {
  return {{"module_id", m.module_id}, {"path", m.path}, {"name", m.name}, {"line", m.line}, {"export", m.exported}};
}

OrderedJson outline_method_json(const indexer::Module& module, const OutlineMethod& m) {
  return {{"module_id", module.id}, {"path", module.path}, {"name", m.name}, {"line", m.line}, {"end", m.end}};
}

// The method declared at `line` of an outline, or else the one holding it.
const OutlineMethod* method_at_or_holding(const ModuleOutline& o, int64_t line) {
  for (const auto& m : o.methods)
    if (m.line == line) return &m;
  return method_holding(o, line);
}

// The module and its method declared at `line` or holding it.
struct MethodPlace {
  OutlinedModule module;
  OutlineMethod method;
};
std::optional<MethodPlace> method_place(sqlite::Db& index, int64_t module_id, int64_t line) {
  auto module = outlined_module(index, module_id);
  if (!module) return std::nullopt;
  const OutlineMethod* m = method_at_or_holding(module->outline, line);
  if (!m) return std::nullopt;
  // `m` points into the outline that is moved on the next line, so the method is copied out first.
  OutlineMethod method = *m;
  return MethodPlace{std::move(*module), std::move(method)};
}

}  // namespace

// Looks for a kind word followed by a name among the dotted words around the cursor. In
// "Метаданные.ОбщиеМодули.Имя", a cursor on any of the three words gives the folder CommonModules
// and the name Имя. Whether such an object exists is not checked here.
std::optional<ObjectWord> object_at(std::string_view line, int64_t col) {
  const size_t at = offset_of_column(line, col);
  if (at == std::string_view::npos) return std::nullopt;
  const auto word = word_around(line, at);
  if (!word) return std::nullopt;
  const auto [chain, place] = chain_around(line, *word);
  auto text_of = [&](const Word& w) { return line.substr(w.from, w.to - w.from); };
  const auto& words = kind_words();
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    // The pair counts only if the cursor is on its kind word or its name, or on Метаданные right
    // before it. On a later word, such as a member after the name, the pair is passed over.
    const bool on = place == i || place == i + 1 || (place + 1 == i && is_metadata_word(text_of(chain[place])));
    if (!on) continue;
    const auto kind = words.find(text::fold_case(text_of(chain[i])));
    if (kind == words.end()) continue;
    // In code, a singular kind or type name before a dot may be just a variable, so it is accepted
    // only inside a string or comment.
    if (!kind->second.in_code && !in_string_or_comment(line, chain[i].from)) continue;
    return ObjectWord{std::string(kind->second.folder), std::string(text_of(chain[i + 1]))};
  }
  return std::nullopt;
}

OrderedJson hover(const Databases& db, int64_t module_id, int64_t line, int64_t col) {
  // The order of the attempts matters: a resolved call first, then an interception's string, then
  // an object name, and last the declaration on the line. An empty JSON object means there is
  // nothing to show.
  auto index = connect(db, DbFile::index);
  // A method, with the note of the extensions that intercept it.
  auto method_hover = [&](const indexer::Method& m) {
    const auto target = indexer::module_by_id(*index, m.module_id);
    if (!target) return OrderedJson::object();
    OrderedJson out = {{"kind", "method"}, {"module_id", m.module_id}, {"path", m.path}, {"name", m.name},
                       {"line", m.line}, {"text", method_tooltip(target->source, m.line)}};
    // The map is keyed by declaration line, which m.line is, so calls and declarations get the
    // same note.
    const auto intercepted = module_interceptions(*index, m.module_id);
    if (const auto it = intercepted.find(m.line); it != intercepted.end()) {
      out["text"] = out["text"].get<std::string>() + "\n" + interception_note(it->second);
      out["intercepted"] = interception_note(it->second);
      out["interceptions"] = interceptions_json(it->second);
    }
    return out;
  };
  // A call with no known target falls through, since the same position may still name an object.
  if (const auto call = indexer::call_at(*index, module_id, line, col); call && call->target)
    return method_hover(*call->target);
  // The base method an interception's string names.
  if (const auto base = indexer::interception_target_at(*index, module_id, line, col)) return method_hover(*base);
  const auto object = object_reference(*index, module_id, line, col);
  if (!object) {
    // The declaration of a method that an extension intercepts.
    if (const auto declared = indexer::method_at(*index, module_id, line)) {
      // Hovering a declaration shows a tooltip only if an extension intercepts the method;
      // otherwise it would repeat the text already in view.
      OrderedJson out = method_hover(*declared);
      if (out.contains("intercepted")) return out;
    }
    return OrderedJson::object();
  }
  std::string text;
  std::error_code ec;
  // The metadata database may be absent. The overload with an error code keeps a failed check from
  // throwing, and the text then falls back to the kind and name below.
  if (fs::exists(db.metadata, ec)) {
    if (const auto card = metadata::object_card(*connect(db, DbFile::metadata), object->folder, object->name)) {
      const std::string whole = metadata::card_text(*card, 8);
      const auto lines = lines::split_at_lf(whole);
      for (size_t i = 0; i < lines.size() && i < HOVER_CARD_LINES; ++i) {
        if (i) text += "\n";
        text += text::cut(lines[i], HOVER_WIDTH);
      }
    }
  }
  if (text.empty()) text = metadata::kind_of(object->folder) + "." + object->name;
  return {{"kind", "object"}, {"category", object->folder}, {"name", object->name}, {"text", text}};
}

OrderedJson definition_or_object(const Databases& db, int64_t module_id, int64_t line, int64_t col) {
  // The definition wins, and the object is tried only when that comes back empty. Callers tell the
  // two apart by the "object" key.
  OrderedJson found = definition(db, module_id, line, col);
  if (!found.empty()) return found;
  auto index = connect(db, DbFile::index);
  if (const auto object = object_reference(*index, module_id, line, col))
    return {{"object", {{"category", object->folder}, {"name", object->name}}}};
  return found;
}

std::optional<OrderedJson> callees(const Databases& db, int64_t module_id, int64_t line) {
  auto index = connect(db, DbFile::index);
  const auto place = method_place(*index, module_id, line);
  if (!place) return std::nullopt;
  // Any line inside the method will do: the search runs over the outline's range for it, not from
  // the line that was asked.
  const OutlineMethod* m = &place->method;
  OrderedJson items = OrderedJson::array();
  for (const auto& c : indexer::calls_within(*index, module_id, m->line, m->end))
    items.push_back({{"line", c.line}, {"col", c.col}, {"name", c.name}, {"target", method_json(*c.target)}});
  return OrderedJson{{"method", outline_method_json(place->module.module, *m)}, {"items", std::move(items)}};
}

std::optional<OrderedJson> callers(const Databases& db, int64_t module_id, int64_t line) {
  auto index = connect(db, DbFile::index);
  const auto place = method_place(*index, module_id, line);
  if (!place) return std::nullopt;
  const OutlineMethod* m = &place->method;
  // At most CALLERS_CALLS usages are fetched from the start, while found.total is passed on as
  // "total", so a reader can see that the list is partial.
  const indexer::Usages found = indexer::usages_of(*index, module_id, m->line, 0, CALLERS_CALLS);
  OrderedJson out = OrderedJson::array();
  std::map<std::pair<int64_t, int64_t>, size_t> slot;  // (module, method line or 0) -> index in out
  std::optional<OutlinedModule> caller;
  for (const auto& u : found.items) {
    if (u.module_id <= 0) {  // a handler that a file of the export names, not code
      out.push_back({{"module_id", nullptr}, {"path", u.path}, {"name", u.text}, {"line", nullptr},
                     {"calls", OrderedJson::array({{{"line", u.line}, {"col", u.col}, {"text", u.text}}})}});
      continue;
    }
    // The last outline is kept while the usages stay in one module, which avoids loading and
    // outlining it for each call. A module that cannot be loaded has its usages skipped.
    if (!caller || caller->module.id != u.module_id) caller = outlined_module(*index, u.module_id);
    if (!caller) continue;
    const OutlineMethod* by = method_holding(caller->outline, u.line);
    const auto key = std::pair(u.module_id, by ? by->line : 0);
    auto it = slot.find(key);
    if (it == slot.end()) {
      it = slot.emplace(key, out.size()).first;
      out.push_back({{"module_id", u.module_id},
                     {"path", u.path},
                     {"name", by ? by->name : ""},
                     {"line", by ? OrderedJson(by->line) : OrderedJson(nullptr)},
                     {"calls", OrderedJson::array()}});
    }
    out[it->second]["calls"].push_back({{"line", u.line}, {"col", u.col}, {"text", u.text}});
  }
  return OrderedJson{{"method", outline_method_json(place->module.module, *m)}, {"total", found.total},
                     {"callers", std::move(out)}};
}

std::optional<OrderedJson> read_method(const Databases& db, int64_t module_id, std::string_view name) {
  auto index = connect(db, DbFile::index);
  const auto module = outlined_module(*index, module_id);
  if (!module) return std::nullopt;
  const std::string folded = text::fold_case(text::strip(name));
  const auto& methods = module->outline.methods;
  // Names are compared case-folded, and the first match in outline order is taken.
  const auto m = std::find_if(methods.begin(), methods.end(), [&](const auto& x) { return text::fold_case(x.name) == folded; });
  if (m == methods.end()) return std::nullopt;
  const lines::LineIndex li(module->module.source);
  // The text starts where first_line_of says, and the "line" field reports that start rather than
  // m->line, so it matches the text's first line.
  const int64_t first = first_line_of(module->module.source, *m);
  const int64_t last = std::min({m->end, li.count(), first + READ_METHOD_LINES - 1});
  std::string body;
  for (int64_t n = first; n <= last; ++n) {
    if (n > first) body += '\n';
    body += li.line(n);
  }
  return OrderedJson{{"module_id", module->module.id}, {"path", module->module.path}, {"name", m->name},
                     {"kind", m->kind}, {"line", first}, {"end", m->end}, {"export", m->exported},
                     {"async", m->async}, {"text", body}, {"truncated", last < m->end}};
}

std::vector<int64_t> modules_named(const Databases& db, std::string_view module) {
  const std::string asked(text::strip(module));
  auto index = connect(db, DbFile::index);
  std::vector<int64_t> out;
  if (text::fold_case(asked).ends_with(".bsl")) {
    // The path is tried as typed, then with backslashes for slashes, then the reverse, so either
    // style finds a module stored in the other. The first pair replaces nothing.
    for (auto [from, to] : {std::pair('/', '/'), std::pair('/', '\\'), std::pair('\\', '/')}) {
      std::string path = asked;
      std::replace(path.begin(), path.end(), from, to);
      if (const auto m = indexer::module_by_path(*index, path)) return {m->id};
    }
    return out;
  }
  // A name without a dot is taken as a common module. Otherwise the first dot splits kind from
  // name, and further dots stay in the name. The in_code flag is ignored, so singular and plural
  // kind words both work here.
  std::string folder = "CommonModules", name = asked;
  if (const size_t dot = asked.find('.'); dot != std::string::npos) {
    const auto kind = kind_words().find(text::fold_case(text::strip(std::string_view(asked).substr(0, dot))));
    if (kind == kind_words().end()) return out;
    folder = kind->second.folder;
    name = std::string(text::strip(std::string_view(asked).substr(dot + 1)));
  }
  // Gives the stored spelling, which the module lookup below is then asked with, so the typed
  // letter case does not matter.
  const auto object = configuration_object(*index, {folder, name});
  if (!object) return out;
  for (const auto& m : indexer::object_modules(*index, object->folder, object->name, 250)) out.push_back(m.id);
  return out;
}

}  // namespace korvalis::explore
