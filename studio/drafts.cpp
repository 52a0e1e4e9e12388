/*
 * Saves an answer of the model as a Markdown draft in the drafts folder and clears away what
 * interrupted writes left there. save_draft cleans and limits its texts, refuses a blank answer
 * before it touches the disk, and then writes the file under a name made of the time and part of a
 * uuid4.
 */
#include "studio/drafts.h"

#include <ctime>
#include <random>

#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/text.h"

namespace korvalis::studio {

namespace {

std::string as_text(const json::Json& v) {
  if (v.is_null()) return {};
  return text::replace_invalid_utf8(v.is_string() ? v.get<std::string>() : json::dump(v));
}

}  // namespace

std::string uuid4() {
  std::random_device rd;
  unsigned char b[16];
  for (int i = 0; i < 16; i += 4) {
    // Each draw supplies four bytes, lowest first, so four draws fill the sixteen.
    const uint32_t r = rd();
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits and sets the top two to 10, so the fourth group starts with 8, 9, a or
  // b: 0xFF becomes 0xBF.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give the usual groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[b[i] >> 4];
    out += HEX[b[i] & 15];
  }
  return out;
}

std::string save_draft(const fs::path& drafts_dir, std::string_view title_in, std::string_view question_in,
                       std::string_view answer_in, const json::Json& sources) {
  std::string title = text::cut(text::strip(text::replace_invalid_utf8(title_in)), 110);
  if (title.empty()) title = "Доработка 1С";
  const std::string question = text::cut(text::replace_invalid_utf8(question_in), 7000);
  const std::string answer = text::cut(text::replace_invalid_utf8(answer_in), 120000);
  // Blanks are stripped only for this test; the draft keeps the answer's own spacing.
  if (text::strip(answer).empty()) throw UserError("Нет ответа ИИ для сохранения");

  std::string source_lines;
  if (sources.is_array()) {
    size_t n = 0;
    for (const auto& entry : sources) {
      // Counts every entry, so one that is no object still uses up one of the 15 places.
      if (n++ == 15) break;
      if (!entry.is_object()) continue;
      auto path = entry.find("path");
      if (!source_lines.empty()) source_lines += '\n';
      source_lines += "- " + text::cut(path == entry.end() ? std::string() : as_text(*path), 400);
    }
  }

  // Read once, so the date in the text and the time in the file name agree.
  const std::tm now = platform::local_now();
  const std::string parts[] = {
      "# " + title, "", "Дата: " + platform::format_time(now, "%Y-%m-%dT%H:%M:%S"), "", "## Задание", "", question, "",
      "## Предложение ИИ (не применено)", "", answer, "", "## Использованные файлы", "", source_lines, "",
      "> Требуется проверка разработчиком 1С в тестовой базе."};
  std::string content;
  for (const auto& p : parts) content += p + "\n";

  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(drafts_dir, ec);
  if (ec) throw UserError("Не удалось создать папку " + files::path_text(drafts_dir) + ": " + korvalis::error_text(ec));
  // The six random digits tell apart drafts saved within the same second.
  const fs::path file = drafts_dir / (platform::format_time(now, "%Y%m%d_%H%M%S") + "_" + uuid4().substr(0, 6) + ".md");
  // Whole or not at all, a full disk or a kill included.
  files::write_atomic(file, content);
  return files::path_text(file);
}

size_t remove_draft_leftovers(const fs::path& drafts_dir) {
  // Returns the sum over both folders. Only the first name test asks for the ".tmp" ending; the
  // one for "extensions" sets no ending.
  return files::remove_leftovers(drafts_dir, [](const std::string& name) { return files::is_hidden_sibling(name, ".tmp"); }) +
         files::remove_leftovers(drafts_dir / "extensions",
                                 [](const std::string& name) { return files::is_hidden_sibling(name); });
}

}  // namespace korvalis::studio
