/*
 * Turns a module's bytes into UTF-8 text, cuts comments and string literals from each line, and
 * collects the collection word and object name pairs left on it. The scan itself accepts whatever
 * name follows the dot. ExportObjects, built from a folder listing, is the separate test of
 * whether such a pair names a real object. Both sides meet on the spelling of KINDS for the kind
 * and on case folding for the name.
 */
#include "dependencies/references.h"

#include <algorithm>

#include "base/files.h"
#include "base/listing.h"
#include "base/lines.h"
#include "base/text.h"

namespace korvalis::dependencies {

namespace {

// `raw` without its comment and string literals, into `out`.
void clean_line(std::string_view raw, std::string& out) {
  out.clear();
  // Starts afresh on each call, so an unclosed literal cannot swallow the following lines.
  // Scanning bytes is sound because no byte of a multibyte UTF-8 character equals a quote or a
  // slash.
  bool in_string = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      if (in_string && i + 1 < raw.size() && raw[i + 1] == '"') {
        ++i;  // "" inside a string is one quote of its text
      } else {
        in_string = !in_string;
      }
    } else if (!in_string) {
      if (c == '/' && i + 1 < raw.size() && raw[i + 1] == '/') return;
      out += c;
    }
  }
}

// The collection words in KINDS order, then the export folders in the same
// order, in any mix of capitals: word k and word KINDS.size() + k are one
// kind.
const text::FoldedWords& collection_words() {
  static const text::FoldedWords words = [] {
    std::vector<std::string_view> w;
    for (const Kind& k : KINDS) w.push_back(k.word);
    for (const Kind& k : KINDS) w.push_back(k.folder);
    return text::FoldedWords(w);
  }();
  return words;
}

// Compares exactly, so a folder name such as "Catalogs" is not found here; KINDS.size() means no
// match.
size_t kind_index(std::string_view kind) {
  for (size_t k = 0; k < KINDS.size(); ++k)
    if (KINDS[k].word == kind) return k;
  return KINDS.size();
}

size_t skip_word(std::string_view line, size_t i) {
  while (i < line.size()) {
    size_t next = i;
    if (!text::is_word_char(text::next_code_point(line, next))) break;
    i = next;
  }
  return i;
}

}  // namespace

std::vector<CleanLine> clean_lines(std::string_view text) {
  std::vector<CleanLine> lines;
  lines::for_each_line_any_break(text, [&](int64_t number, std::string_view raw) {
    CleanLine& l = lines.emplace_back();
    l.number = number;
    clean_line(raw, l.text);
  });
  return lines;
}

// Moves by whole code points and tries a collection word only where no word character precedes. A
// failed match advances one code point, and after_word then bars a match inside the same word.
std::vector<Reference> find_references(std::string_view line) {
  std::vector<Reference> found;
  bool after_word = false;  // the code point before `i` is a word character
  for (size_t i = 0; i < line.size();) {
    size_t next = i;
    const text::CodePoint c = text::next_code_point(line, next);
    if (!after_word) {
      if (auto kind = collection_words().at(line, i, c)) {
        const size_t dot = text::skip_space(line, kind->end);
        if (dot < line.size() && line[dot] == '.') {
          const size_t name = text::skip_space(line, dot + 1);
          const size_t end = skip_word(line, name);
          if (end > name) {
            // The modulo folds a folder name onto its collection word: with n kinds, match n + 2
            // gives KINDS[2]. The name is copied because the caller reuses the line's buffer.
            found.push_back({KINDS[kind->word % KINDS.size()].word, std::string(line.substr(name, end - name))});
            // Resumes after the object name, so in "Документы.Справочники.А" the name
            // "Справочники" does not start a second reference.
            i = end;
            after_word = true;
            continue;
          }
        }
      }
    }
    after_word = text::is_word_char(c);
    i = next;
  }
  return found;
}

std::vector<ModuleReference> module_references(std::string_view text) {
  std::vector<ModuleReference> found;
  std::string cleaned;
  lines::for_each_line_any_break(text, [&](int64_t number, std::string_view raw) {
    clean_line(raw, cleaned);
    // Shorter than "Tasks.X" (7 bytes), or without a dot: no reference fits.
    if (cleaned.size() < 7 || cleaned.find('.') == std::string::npos) return;
    for (auto& r : find_references(cleaned)) found.push_back({number, r.kind, std::move(r.object_name)});
  });
  return found;
}

ExportObjects ExportObjects::of(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  ExportObjects out;
  for (size_t k = 0; k < KINDS.size(); ++k) {
    std::vector<std::string>& names = out.folded[k];
    const fs::path folder = root / KINDS[k].folder;
    for (const listing::Entry& e : listing::list(folder, 1)) {
      if (e.kind == listing::Kind::unreadable) continue;
      const fs::path p(e.relative);
      // With an error code a broken link does not throw; it counts as no folder and goes on to the
      // extension test.
      std::error_code tec;
      // A link counts as what it leads to, a folder or not.
      if (e.kind == listing::Kind::folder || (e.kind == listing::Kind::link && fs::is_directory(folder / p, tec)))
        names.push_back(text::fold_case(files::path_text(p.filename())));
      else if (text::ascii_lower(files::path_text(p.extension())) == ".xml")
        names.push_back(text::fold_case(files::path_text(p.stem())));
    }
    // holds() searches by bisection and needs this order. An object with both "А.xml" and a folder
    // "А" is listed twice, hence the removal of duplicates.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  return out;
}

bool ExportObjects::holds(std::string_view kind, std::string_view name) const {
  const size_t k = kind_index(kind);
  // Must come before the lookup, since KINDS.size() is past the end of `folded`.
  if (k >= KINDS.size()) return false;
  return std::binary_search(folded[k].begin(), folded[k].end(), text::fold_case(name));
}

std::optional<std::string> decode_module(std::string bytes) {
  const std::string_view view = bytes;
  if (view.starts_with("\xFF\xFE")) return text::decode_utf16(view.substr(2), false);
  if (view.starts_with("\xFE\xFF")) return text::decode_utf16(view.substr(2), true);
  // The text after the mark is still checked, so invalid UTF-8 behind it falls through to code
  // page 1251. `view` must not be used after this erase.
  if (view.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  // UTF-8 is tried first because code page 1251 would accept nearly any bytes and turn Cyrillic
  // UTF-8 into wrong letters.
  if (text::is_valid_utf8(bytes)) return bytes;
  return text::decode_cp1251(bytes);
}

}  // namespace korvalis::dependencies
