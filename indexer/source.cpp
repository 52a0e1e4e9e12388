/*
 * Turns a module file's bytes into UTF-8 text with LF line ends, and takes declarations and a line
 * count from such text. The category and object come from the relative path alone, without opening
 * the file. No state is kept between calls.
 */
#include "indexer/source.h"

#include <algorithm>

#include "base/files.h"
#include "base/lines.h"
#include "base/text.h"
#include "base/walk.h"

namespace korvalis::indexer {

std::vector<Declaration> declarations_of(const std::vector<bsl::Method>& methods) {
  std::vector<Declaration> found;
  found.reserve(methods.size());
  for (const auto& m : methods) found.push_back({m.keyword, m.name, m.line});
  return found;
}

std::vector<Declaration> find_declarations(std::string_view text) {
  return declarations_of(bsl::read_methods(bsl::Tokens(text)));
}

std::string decode_source(std::string bytes) {
  std::string decoded;
  const std::string_view view = bytes;
  if (view.starts_with("\xFF\xFE")) {
    decoded = text::decode_utf16(view.substr(2), false);
  } else if (view.starts_with("\xFE\xFF")) {
    decoded = text::decode_utf16(view.substr(2), true);
  } else {
    // The mark goes before the validity check, so the buffer can be moved out whole; `view` must
    // not be read after this erase.
    if (view.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    // The usual case, valid UTF-8, keeps the buffer it was read into.
    decoded = text::is_valid_utf8(bytes) ? std::move(bytes) : text::replace_invalid_utf8(bytes);
  }
  // Runs after decoding because in UTF-16 a line end is two bytes wide.
  text::normalize_newlines_in_place(decoded);
  return decoded;
}

std::string read_source(const std::filesystem::path& path) {
  return decode_source(files::read_file(path));
}

int64_t count_lines(std::string_view text) {
  auto n = static_cast<int64_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

PartsInfo parts_info(const std::filesystem::path& relative) {
  std::vector<std::filesystem::path> parts;
  for (const auto& p : relative) {
    // "./Catalogs/X.xml" must count as two parts, not three, or the wrong branch below names the
    // object.
    if (!p.empty() && p != ".") parts.push_back(p);
  }
  PartsInfo info;
  if (parts.empty()) return info;
  info.category = walk::stored_text(parts[0]);
  // A folder name is kept whole, dots included; only a file name loses its extension.
  if (parts.size() >= 3)
    info.object_name = walk::stored_text(parts[1]);
  else
    info.object_name = walk::stored_text(parts.back().stem());
  return info;
}

}  // namespace korvalis::indexer
