#include "indexer/source.h"

#include <algorithm>

#include "base/files.h"
#include "base/lines.h"
#include "base/text.h"
#include "base/walk.h"

namespace korvalis::indexer {

namespace {

// The words that open a declaration, in any mix of capitals.
const text::FoldedWords& keywords() {
  static const text::FoldedWords words{{"Процедура", "Функция", "Procedure", "Function"}};
  return words;
}

bool is_name_char(text::CodePoint c) { return text::is_word_char(c) || (c >= 0x400 && c <= 0x4FF); }

// Length in bytes of the keyword that starts at text[pos], or 0.
size_t match_keyword(std::string_view text, size_t pos) {
  const auto m = keywords().at(text, pos);
  return m ? m->end - pos : 0;
}

}  // namespace

std::vector<Declaration> find_declarations(std::string_view text) {
  std::vector<Declaration> found;
  const lines::LineIndex text_lines(text);
  for (int64_t line = 1; line <= text_lines.count();) {
    const size_t pos = text_lines.start(line);
    size_t next_pos = std::string_view::npos;  // where to look again
    size_t kw = text::skip_space_in_line(text, pos);
    if (size_t kw_len = match_keyword(text, kw)) {
      size_t name = text::skip_space(text, kw + kw_len);
      if (name > kw + kw_len) {
        size_t end = name;
        while (end < text.size()) {
          size_t next = end;
          if (!is_name_char(text::next_code_point(text, next))) break;
          end = next;
        }
        size_t paren = text::skip_space(text, end);
        if (end > name && paren < text.size() && text[paren] == '(') {
          found.push_back({std::string(text.substr(kw, kw_len)),
                           std::string(text.substr(name, end - name)), line});
          next_pos = paren + 1;
        }
      }
    }
    if (next_pos == std::string_view::npos) next_pos = pos;
    // On at the line after the one next_pos is on.
    line = text_lines.line_of(next_pos) + 1;
  }
  return found;
}

std::string decode_source(std::string bytes) {
  std::string decoded;
  const std::string_view view = bytes;
  if (view.starts_with("\xFF\xFE")) {
    decoded = text::decode_utf16(view.substr(2), false);
  } else if (view.starts_with("\xFE\xFF")) {
    decoded = text::decode_utf16(view.substr(2), true);
  } else {
    if (view.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    // The usual case, valid UTF-8, keeps the buffer it was read into.
    decoded = text::is_valid_utf8(bytes) ? std::move(bytes) : text::replace_invalid_utf8(bytes);
  }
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
    if (!p.empty() && p != ".") parts.push_back(p);
  }
  PartsInfo info;
  if (parts.empty()) return info;
  info.category = walk::stored_text(parts[0]);
  if (parts.size() >= 3)
    info.object_name = walk::stored_text(parts[1]);
  else
    info.object_name = walk::stored_text(parts.back().stem());
  return info;
}

}  // namespace korvalis::indexer
