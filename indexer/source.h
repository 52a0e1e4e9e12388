#pragma once
// How the code indexer reads one BSL module: decoding, line count, the
// object a file belongs to, and the procedure and function declarations.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bsl/reader.h"

namespace korvalis::indexer {

// One declaration: the keyword and the name as written, the keyword's line.
//   "  процедура ПриЗаписи (Отказ)"  ->  {"процедура", "ПриЗаписи", line of the keyword}
struct Declaration {
  std::string kind;
  std::string name;
  int64_t line = 0;
  bool operator==(const Declaration&) const = default;
};

// Every declaration of a module's text (LF line ends), in text order.
//
// A declaration starts a line: optional white space, optionally Асинх or
// Async (any case) and white space on that line, a keyword (Процедура,
// Функция, Procedure, Function in any letter case), white space (line breaks
// count), the name (word characters or Cyrillic letters), optional white space
// and "(":
//   Функция Сумма(А, Б) Экспорт        ->  found
//   Procedure\n    OnOpen()            ->  found at the keyword's line
//   // Процедура Старая()              ->  not found: a comment mark before it
//   КонецПроцедуры Процедура Б()       ->  not found: another word before it
//   Процедура Имя Экспорт              ->  not found: no "(" after the name
//   Асинх Функция Получить()           ->  found, kind "Функция"
std::vector<Declaration> find_declarations(std::string_view text);
// The same from methods the BSL reader found.
std::vector<Declaration> declarations_of(const std::vector<bsl::Method>& methods);

// A file's bytes as text. The first bytes tell the encoding:
//   FF FE     UTF-16, little-endian      EF BB BF   UTF-8
//   FE FF     UTF-16, big-endian         otherwise  UTF-8
// The byte-order mark is dropped; undecodable sequences become U+FFFD;
// CR LF and a lone CR become LF.
std::string decode_source(std::string bytes);
// decode_source of a file; throws UserError when it cannot be read.
std::string read_source(const std::filesystem::path& path);

// Number of LF characters, plus one when the text is not empty and does not
// end with LF: "" -> 0, "a" -> 1, "a\n" -> 1, "a\nb" -> 2.
int64_t count_lines(std::string_view text);

// The category and the object of a path relative to the export folder:
//   Catalogs/Контрагенты/Ext/ObjectModule.bsl  ->  (Catalogs, Контрагенты)
//   Catalogs/Контрагенты.xml                   ->  (Catalogs, Контрагенты)
//   Ext/ManagedApplicationModule.bsl           ->  (Ext, ManagedApplicationModule)
//   Configuration.xml                          ->  (Configuration.xml, Configuration)
// Names that are no valid UTF-8 are stored with U+FFFD for each bad sequence:
//   Catalogs/Плохое\xFF/Ext/ObjectModule.bsl    ->  (Catalogs, Плохое\uFFFD)
struct PartsInfo {
  std::string category;
  std::string object_name;
  bool operator==(const PartsInfo&) const = default;
};
PartsInfo parts_info(const std::filesystem::path& relative);

}  // namespace korvalis::indexer
