#pragma once
// How the reference map reads one BSL module: its decoding, the cleaned
// lines (comments and string literals cut away) and the textual references
// "collection word . object name" found on them.
//
//   Ссылка = Справочники.Контрагенты.НайтиПоКоду("001"); // Документы.Заказ
//            ^^^^^^^^^^^ ^^^^^^^^^^^
//            kind        object name       the comment gives nothing

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/vocabulary.h"

namespace korvalis::dependencies {

// A collection word of the built-in language and the export folder of the
// objects it names.
struct Kind {
  std::string_view word;
  std::string_view folder;
};

// The words as the database stores them, the platform's table's collection
// words in its order.
inline constexpr auto KINDS = [] {
  std::array<Kind, vocabulary::count_with<&vocabulary::ObjectKind::collection>()> words{};
  size_t n = 0;
  for (const auto& k : vocabulary::OBJECT_KINDS)
    if (!k.collection.empty()) words[n++] = {k.collection, k.folder};
  return words;
}();

// One line of a module after cleaning: its 1-based number and what is left
// of it.
struct CleanLine {
  int64_t number = 0;
  std::string text;
  bool operator==(const CleanLine&) const = default;
};

// Every line of a module's text (valid UTF-8) with comments and string
// literals removed.
//
// Lines end at LF, CR LF, CR, VT, FF, U+001C..U+001E, U+0085, U+2028 and
// U+2029; a break at the very end opens no further line ("" has no lines,
// "a\n" one). Each line is scanned from its start outside a string:
//   А = "текст" + Б;             ->  А =  + Б;
//   Т = "с ""кавычками"" внутри"  ->  Т =          doubled quotes stay in the string
//   Х = 1; // Справочники.А      ->  Х = 1;       "//" outside a string ends the line
//   С = "http://адрес"           ->  С =          inside a string "//" is text
//   З = "открыта до конца        ->  З =          the next line starts outside again
std::vector<CleanLine> clean_lines(std::string_view text);

// A reference found on a cleaned line: the kind as KINDS spells it, the
// object name as written. The export folder of the kind stands for the
// collection word in a configuration written in English:
//   Catalogs.Users  ->  (Справочники, Users)
struct Reference {
  std::string_view kind;
  std::string object_name;
  bool operator==(const Reference&) const = default;
};

// The references of one cleaned line, left to right, not overlapping.
//
// A collection word in any letter case (compared by Unicode case folding),
// not preceded by a word character, optional white space, ".", optional
// white space, one or more word characters:
//   справочники . Контрагенты          ->  (Справочники, Контрагенты)
//   Метаданные.Справочники.Контрагенты ->  (Справочники, Контрагенты)
//   Документы.А = Документы.Б          ->  (Документы, А), (Документы, Б)
//   CATALOGS.Users                     ->  (Справочники, Users)
//   ДокументСсылка.Заказ               ->  nothing: not a collection word
//   ВсеДокументы.Заказ                 ->  nothing: glued to a word
std::vector<Reference> find_references(std::string_view line);

// A reference of a module with its line.
struct ModuleReference {
  int64_t line = 0;
  std::string_view kind;
  std::string object_name;
  bool operator==(const ModuleReference&) const = default;
};

// Every reference of a module's text, in text order.
std::vector<ModuleReference> module_references(std::string_view text);

// The objects an export holds, per collection word: the names of
// `{folder}/{name}.xml` and `{folder}/{name}/`, compared under case folding.
// A reference is kept only when it names one of them; the methods of the
// managers are no objects:
//   Справочники.Контрагенты     (Catalogs/Контрагенты.xml)  ->  exists
//   Обработки.Найти             (no DataProcessors/Найти)    ->  dropped
struct ExportObjects {
  std::array<std::vector<std::string>, KINDS.size()> folded;  // sorted, per KINDS entry

  // Lists the folders of KINDS below `root`; a missing folder holds nothing.
  static ExportObjects of(const std::filesystem::path& root);
  // `kind` spelled as KINDS spells it, `name` as written.
  bool holds(std::string_view kind, std::string_view name) const;
};

// A module file's bytes as text:
//   EF BB BF ...   UTF-8, the mark dropped
//   FF FE / FE FF  UTF-16 little / big endian, the mark dropped
//   otherwise      UTF-8 when it is valid, else Windows code page 1251
// Nothing when neither fits (a byte 0x98, the one hole of code page 1251, in
// a text that is not UTF-8).
std::optional<std::string> decode_module(std::string bytes);

}  // namespace korvalis::dependencies
