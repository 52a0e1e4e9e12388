#pragma once
// The call index: every place where a module calls a method by name, and
// the method each call reaches, so that the studio can go from a call to
// its method and from a method to its calls.
//
// A call is looked for on each line of a module's text (split at line
// feeds, the numbering of `symbols`) after its comments and string literals
// are blanked with spaces, so columns stay where they are:
//
//   Итог = ОбщегоНазначения.ЗначениеРеквизита(Ссылка, "Код"); // Старый()
//          ^^^^^^^^^^^^^^^^ ^^^^^^^^^^^^^^^^^^
//          qualifier        name, col 25        the comment gives nothing
//
// The tables, beside those of code_index.h, filled by the same build:
//
//   calls           one row per call that reaches a method, or that has no
//                   qualifier or one word and a name that some common module
//                   exports (the candidates a reader may offer); of any other
//                   call the index could only say "nothing", so it is not kept
//     module_id       the calling module (modules.id)
//     line, col       1-based line, and column in code points where the name starts
//     qualifier       the words before the name joined by "." without spaces
//                     ("" for none); a chain that starts at something other
//                     than a word begins with "." (Ф().Имя( -> ".")
//     name            the name as written
//     target_module   the module of the method the call reaches, or NULL
//     target_line     that method's line in `symbols`, or NULL
//   methods         one row per declaration (of `symbols`), looked up by place
//     module_id, line   the declaration (symbols.module_id, symbols.line)
//     name              its name as written
//     name_folded       the name under full case folding
//     export            1 when Экспорт / Export follows its parameter list
//   call_kinds      one row per call of `calls` that the platform's text makes
//                   otherwise than by name and brackets (the others are plain calls)
//     module_id, line, col   the call's key in `calls`
//     kind                   "module_by_name": Метод( on a module named by a string,
//                            ОбщийМодуль("Имя").Метод( or В.Метод( after В = ОбщийМодуль("Имя");
//                            "callback": a handler named in a string, at the name's first
//                            letter inside the string: Новый ОписаниеОповещения("Имя", …),
//                            ПодключитьОбработчикОжидания("Имя", …)
//     via_module             the common module the string names, or NULL
//   platform_calls  one row per handler the configuration's XML names, which the
//                   platform calls: event subscriptions, scheduled jobs, form and
//                   element events, form commands, HTTP-service methods and
//                   web-service operations (bindings.h)
//     path, line       the XML file (as modules.path writes paths) and the line of
//                      the element that names the handler
//     kind, text       "subscription", "Подписка на событие Имя", …
//     target_module    the module of the handler, or NULL when none is found
//     target_line      its line in `symbols`, or NULL
//   common_modules  one row per module CommonModules/Q/Ext/Module.bsl
//     name              Q as the export's folder writes it
//     module_id         modules.id of that file
//     global            1 when CommonModules/Q.xml sets <Global>true</Global>
//
//   `calls` is keyed by (module_id, line, col) and `methods` by (module_id,
//   line), both WITHOUT ROWID: the rows come in that order, so the key costs
//   no index of its own. Indexes:
//   calls_by_target on calls(target_module, target_line) for the calls that
//   reach a method; exported_by_name on methods(name_folded) of the exported;
//   platform_calls_by_target and platform_calls_by_path on platform_calls.
//
// A call reaches, names compared under case folding:
//   Имя(                    the first declaration of Имя in the same module; else the
//                           exported Имя of the first common module, by path, that
//                           is global (<Global>true</Global>) and exports one
//   Модуль.Имя(             the exported Имя of CommonModules/Модуль
//   Справочники.Валюты.Имя( the exported Имя of Catalogs/Валюты/Ext/ManagerModule.bsl
//                           (a collection word or its export folder, any case)
//   ОбщийМодуль("Модуль").Имя(, В.Имя( where the nearest statement-level
//                           assignment to В before it in its method is
//                           В = [Q.]ОбщийМодуль("Модуль")
//                           the exported Имя of CommonModules/Модуль (module_by_name;
//                           kept even when the module has none, for the checks)
//   Новый ОписаниеОповещения("Имя", ЭтотОбъект | ЭтаФорма …), ПодключитьОбработчикОжидания("Имя" …)
//                           the first declaration of Имя in the same module (callback)
//   Новый ОписаниеОповещения("Имя", М …)  with М a common module, or a variable
//                           as above: the exported Имя of that module (callback)
//   anything longer, a variable, ЭтотОбъект.Имя(, a call after ")." or "]."   nothing

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/export_folder.h"
#include "base/sqlite.h"
#include "bsl/reader.h"
#include "indexer/bindings.h"
#include "indexer/source.h"

namespace korvalis::indexer {

// The tables above, created where absent (part of code_index's schema).
inline constexpr const char* CALLS_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS calls (
  module_id     INTEGER NOT NULL REFERENCES modules(id),
  line          INTEGER NOT NULL,
  col           INTEGER NOT NULL,
  qualifier     TEXT NOT NULL,
  name          TEXT NOT NULL,
  target_module INTEGER,
  target_line   INTEGER,
  PRIMARY KEY (module_id, line, col)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS methods (
  module_id   INTEGER NOT NULL REFERENCES modules(id),
  line        INTEGER NOT NULL,
  name        TEXT NOT NULL,
  name_folded TEXT NOT NULL,
  export      INTEGER NOT NULL,
  PRIMARY KEY (module_id, line)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS common_modules (
  name      TEXT NOT NULL,
  module_id INTEGER NOT NULL REFERENCES modules(id),
  global    INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS call_kinds (
  module_id  INTEGER NOT NULL,
  line       INTEGER NOT NULL,
  col        INTEGER NOT NULL,
  kind       TEXT NOT NULL,
  via_module INTEGER,
  PRIMARY KEY (module_id, line, col)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS platform_calls (
  path          TEXT NOT NULL,
  line          INTEGER NOT NULL,
  kind          TEXT NOT NULL,
  text          TEXT NOT NULL,
  target_module INTEGER,
  target_line   INTEGER
);
CREATE INDEX IF NOT EXISTS platform_calls_by_target ON platform_calls(target_module, target_line);
CREATE INDEX IF NOT EXISTS platform_calls_by_path ON platform_calls(path);
CREATE INDEX IF NOT EXISTS calls_by_target ON calls(target_module, target_line) WHERE target_module IS NOT NULL;
CREATE INDEX IF NOT EXISTS exported_by_name ON methods(name_folded) WHERE export = 1;
)sql";
inline constexpr const char* CALLS_INDEXES_DROP =
    "DROP INDEX IF EXISTS calls_by_target; DROP INDEX IF EXISTS exported_by_name; "
    "DROP INDEX IF EXISTS platform_calls_by_target; DROP INDEX IF EXISTS platform_calls_by_path";
inline constexpr const char* CALLS_DELETE = "DELETE FROM calls; DELETE FROM methods; DELETE FROM common_modules; DELETE FROM call_kinds; "
    "DELETE FROM platform_calls";

// One line with its comment and string literals turned into blanks, byte for
// byte, so every other character keeps its place. Each line starts outside a
// string; a doubled quote inside a string stays inside it:
//   А = "текст" + Б(); // В()   ->  А =         + Б();
//   Т = "с ""кавычками"" и (" + Ф(1)  ->  the "(" inside the string is blanked, Ф( stays
//   З = "открыта до конца Ф(    ->  all blank from the quote on
std::string blank_line(std::string_view line);

// A call of a module's text.
struct CallSite {
  int64_t line = 0;
  int64_t col = 0;        // code points, 1-based, where the name starts
  std::string qualifier;  // see `calls.qualifier` above
  std::string name;
  bool operator==(const CallSite&) const = default;
};

// Every call of a module's text (LF line ends), in text order. A call is a
// name (word characters or the Cyrillic block, as declarations' names)
// followed on its line by optional spaces or tabs and "("; the words joined
// by dots before it (spaces or tabs around a dot) are its qualifier.
//   Модуль . Имя (А)          ->  {"Модуль", "Имя"}
//   Справочники.Валюты.Имя()  ->  {"Справочники.Валюты", "Имя"}
//   Массив[0].Добавить(1)     ->  {".", "Добавить"}
// Not calls:
//   Новый Структура("А")      a name right after Новый / New
//   Процедура Имя(А)          the name of a declaration (`declarations`, found by
//                             find_declarations on the same text)
//   Если (А) Тогда, Возврат(Б)  reserved words of the language
//   &Перед("Имя"), #Если       a name right after "&" or "#": annotations and
//                             instructions to the preprocessor
std::vector<CallSite> find_calls(std::string_view text, const std::vector<Declaration>& declarations);

// For each declaration, in order, whether it is exported: Экспорт or Export
// (any case) follows the closing parenthesis of its parameter list. The list
// is gathered as a method's header is (from the keyword's line on, while the
// gathered text holds more "(" than ")", the next line joined); its closing
// parenthesis is the first ")" at depth 0 outside strings after its "(".
//   Функция Сумма(А, Б) Экспорт          ->  true
//   Процедура П(А,\n  Б = ")") export    ->  true
//   Процедура П() // Экспорт             ->  false
std::vector<bool> export_flags(std::string_view text, const std::vector<Declaration>& declarations);

// Whether a common module's XML description sets <Global>true</Global>
// (MetaDataObject / CommonModule / Properties / Global, any namespace). The
// file's own encoding declaration is honoured; unreadable XML gives false.
bool is_global_common_module(std::string_view xml_bytes);

// How a call reaches its method (call_kinds.kind); `call` is not stored.
enum class CallKind : uint8_t { call, module_by_name, callback };
std::string_view call_kind_name(CallKind kind);

// What a build's worker makes of one module for the call index, in few
// allocations: the writer's thread reads it and frees it.
struct ModuleCalls {
  // A call the end of the build may keep: one that reaches a method of its
  // own module, or that has something to look up.
  struct Site {
    int32_t line = 0;
    int32_t col = 0;
    uint32_t text_at = 0;    // in `texts`: qualifier + "\x01" + name as written
    uint32_t text_size = 0;
    uint32_t key_at = 0;     // in `texts`: what the end of the build looks up
    uint32_t key_size = 0;   //   0: nothing (the call reaches its own module's method)
    int32_t local_target = 0;  // the line of that method, 0 when none
    CallKind kind = CallKind::call;
  };
  // Keys:  "\x01" + folded name                        no qualifier, not in the module
  //        folder + "/" + folded object + "\x01" + folded name   one word (CommonModules) or K.O
  std::vector<Site> sites;
  std::string texts;
  std::vector<bool> exported;             // per declaration, as export_flags
  std::vector<std::string> folded_names;  // per declaration

  std::string_view text(const Site& s) const { return std::string_view(texts).substr(s.text_at, s.text_size); }
  std::string_view key(const Site& s) const { return std::string_view(texts).substr(s.key_at, s.key_size); }
};
ModuleCalls scan_module_calls(const bsl::Module& module);
// The same from the text (whose declarations are `declarations`).
ModuleCalls scan_module_calls(std::string_view text, const std::vector<Declaration>& declarations);

// Whether a path relative to the export folder is a common module's XML
// (CommonModules/Q.xml) and what it says: read on a worker thread.
struct CommonModuleXml {
  bool is_common_module_xml = false;
  bool global = false;
};
CommonModuleXml scan_common_module_xml(const std::filesystem::path& relative, const files::ExportFolder& folder);

// How calls of other modules reach the methods of the module at a path
// relative to the export folder: as Модуль.Имя( (and Имя( when it is
// global) for CommonModules/Модуль/Ext/Module.bsl, as Справочники.Валюты.Имя(
// for the manager module of a collection's object, never for any other.
enum class Reached : uint8_t { own_module_only, common_module, manager_module };
Reached reached_as(const std::filesystem::path& relative);

// Fills the call index during a build, on the writer's thread: modules as
// they are stored, then `finish` once all are, which resolves the calls
// left open and builds the indexes. Rows go through the builder's
// connection and transaction.
class CallIndexWriter {
 public:
  // `from_file`: the file holds the call index of every module that is not
  // given to add_module (an incremental resolution). What the calls given
  // reach among the others is looked up in its `methods`, `module_names`
  // and `common_modules`, which must be current for every module but those
  // given; common_modules is left as it is, and platform_calls gets the rows
  // of the bindings given only.
  explicit CallIndexWriter(sqlite::Db& db, bool from_file = false);
  ~CallIndexWriter();
  CallIndexWriter(const CallIndexWriter&) = delete;
  CallIndexWriter& operator=(const CallIndexWriter&) = delete;

  // `with_methods` false: the module's rows of `methods` are in the file
  // already and stay; its declarations still resolve the calls.
  void add_module(int64_t module_id, const std::filesystem::path& relative,
                  const std::vector<Declaration>& declarations, const ModuleCalls& calls, bool with_methods = true);
  void add_common_module_xml(const std::filesystem::path& relative, const CommonModuleXml& xml);
  // The handlers an XML file names (bindings.h), resolved by finish.
  void add_bindings(const std::string& path, XmlBindings bindings);
  // Resolves what add_module left open and writes common_modules.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace korvalis::indexer
