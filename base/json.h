#pragma once
// JSON as the program writes it: UTF-8 with non-ASCII characters as they
// are; text that is not valid UTF-8 is written with U+FFFD instead of
// failing.
//
// JSON as the program reads it from outside (request bodies, the model
// server's answers, MCP lines, BSL LS reports, settings files): through
// parse_limited, which refuses nesting deeper than MAX_DEPTH before a value
// is built, since writing or copying a value nested 100,000 deep runs out of
// stack.
//
//   {"a": [1, {"b": 2}]}      depth 3: read as usual
//   [[[[ ... 65 times         refused: Json::parse_error at the 65th "["

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace korvalis::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <class J>
std::string dump(const J& value, int indent = -1) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends `s` as a JSON string exactly as dump writes it: in quotes, with
// '"', '\\' and the control characters escaped (\b \t \n \f \r, the others
// as \u00XX in small hex digits) and everything else as it is; text that is
// not valid UTF-8 goes through dump itself, U+FFFD and all. For answers
// written straight into their text instead of built as a value first.
//   append_string(out, "Тест \"1\"\n")  ->  out += "\"Тест \\\"1\\\"\\n\""
void append_string(std::string& out, std::string_view s);

// How deep outside JSON may nest: objects and arrays inside one another.
inline constexpr int MAX_DEPTH = 64;

// Throws Json::parse_error (id 101, its byte the 1-based offset of the
// opening bracket one level too deep) when `text` nests objects and arrays
// deeper than `max_depth`. Brackets inside strings do not count; a text that
// is not JSON at all passes, for the parser to refuse.
void check_depth(std::string_view text, int max_depth = MAX_DEPTH);

// Json::parse (or OrderedJson::parse) of `text` after check_depth: the same
// value, the same parse_error for bad JSON, and a parse_error for nesting
// deeper than `max_depth`.
template <class J = Json>
J parse_limited(std::string_view text, int max_depth = MAX_DEPTH) {
  check_depth(text, max_depth);
  return J::parse(text);
}

// Where a parse error stopped, without quoting the text (which may be a
// password): "строка L, столбец C", both 1-based, the column in code points.
// `byte` is parse_error::byte, the 1-based offset of the last byte read;
// an offset past the end means the end of the text.
//   place_of("{\n  \"a\": x}", 10)  ->  "строка 2, столбец 8"
std::string place_of(std::string_view text, size_t byte);

// A JSON file's bytes as UTF-8 text, in the encodings that the editors and
// shells of Windows save (JSON itself is UTF-8, RFC 8259):
//
//   first bytes   encoding                      saved so by
//   EF BB BF      UTF-8, the mark skipped       Notepad, Out-File -Encoding utf8 (PowerShell 5.1)
//   FF FE         UTF-16 LE, the mark skipped   Out-File and ">" of PowerShell 5.1
//   FE FF         UTF-16 BE, the mark skipped   rarely: "Unicode big endian"
//   other         UTF-8                         PowerShell 7, every other editor
//
// Bytes without a mark that are not UTF-8 (the ANSI code page of
// Set-Content in PowerShell 5.1, windows-1251 on a Russian system) are
// refused with NotUtf8, which names the line of the first bad byte; they
// are never guessed at, so a value is read as written or not at all.
// Notes on invalid UTF-16: an unpaired surrogate or a last odd byte becomes
// U+FFFD, as text::decode_utf16 does.
struct NotUtf8 : UserError {
  explicit NotUtf8(size_t line_number)
      : UserError("строка " + std::to_string(line_number) + " не в кодировке UTF-8 — сохраните файл в UTF-8"),
        line(line_number) {}
  size_t line;  // 1-based
};
std::string file_text(std::string_view bytes);

}  // namespace korvalis::json
