/*
 * Checks that an AI answer is saved as a Markdown draft whose name and content follow fixed rules,
 * and that an interrupted save leaves no half-written draft. The tests call save_draft on a
 * temporary directory and read the resulting file back. The date and the random part of the name
 * differ between runs, so they are matched by pattern while the rest is compared exactly.
 */
#include "studio/drafts.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/errors.h"
#include "base/files.h"
#include "tests/support/run.h"

namespace korvalis::studio {
namespace {

TEST(Drafts, ContentNameAndRules) {
  files::TempDir dir;
  const fs::path drafts = dir.path() / "data" / "drafts";
  // The list has 16 elements and the first 15 are looked at. The two that are not objects are
  // skipped but still use up places, which leaves 13 lines and drops "16". An object without a
  // path gives an empty line, and the number 7 is written as text.
  const json::Json sources = json::Json::parse(
      R"(["text", {"path": "CommonModules\\Склад\\Ext\\Module.bsl"}, {"id": 3}, 5,
          {"path": 7}, {"path": "6"}, {"path": "7"}, {"path": "8"}, {"path": "9"}, {"path": "10"},
          {"path": "11"}, {"path": "12"}, {"path": "13"}, {"path": "14"}, {"path": "15"}, {"path": "16"}])");
  // A blank title is replaced by the default heading "Доработка 1С".
  const std::string saved = save_draft(drafts, "   ", "Вопрос?", "Ответ\nв две строки", sources);
  const fs::path file = files::utf8_path(saved);
  EXPECT_EQ(file.parent_path(), drafts);
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(\d{8}_\d{6}_[0-9a-f]{6}\.md)"))) << saved;
  const std::string content = files::read_file(file);
  const std::regex dated(R"(Дата: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)");
  EXPECT_EQ(std::regex_replace(content, dated, "Дата: X"),
            "# Доработка 1С\n\nДата: X\n\n## Задание\n\nВопрос?\n\n## Предложение ИИ (не применено)\n\n"
            "Ответ\nв две строки\n\n## Использованные файлы\n\n- CommonModules\\Склад\\Ext\\Module.bsl\n- \n- 7\n"
            "- 6\n- 7\n- 8\n- 9\n- 10\n- 11\n- 12\n- 13\n- 14\n- 15\n\n"
            "> Требуется проверка разработчиком 1С в тестовой базе.\n");

  // A long title is cut to 110 characters; sources that are not a list count as none.
  std::string title;
  // The letter takes two bytes in UTF-8, so 110 characters are the 220 bytes compared below. A cut
  // counted in bytes would keep 55 letters.
  for (int i = 0; i < 200; ++i) title += "ж";
  const std::string second = files::read_file(files::utf8_path(save_draft(drafts, title, "", "x", json::Json("нет"))));
  EXPECT_TRUE(second.starts_with("# " + std::string(title.data(), 220) + "\n")) << second.substr(0, 300);
  EXPECT_NE(second.find("## Использованные файлы\n\n\n\n>"), std::string::npos);

  // An answer of whitespace counts as missing, and the user gets the same message as for an empty
  // one.
  for (const char* blank : {"", " \n\t"}) {
    try {
      save_draft(drafts, "t", "q", blank, json::Json::array());
      FAIL();
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), "Нет ответа ИИ для сохранения");
    }
  }
}

TEST(Drafts, Uuid4Form) {
  // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, the variant
  // bits of a random UUID.
  const std::regex form(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  const std::string a = uuid4(), b = uuid4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

TEST(Drafts, KilledAtAnyMomentLeavesOnlyWholeDrafts) {
  files::TempDir dir;
  // A long answer makes the write last longer, so that a kill has more chance to land in the
  // middle of it.
  const std::string answer(120000, 'x');
  testing::kill_at_random([&] { save_draft(dir.path(), "Заголовок", "Вопрос", answer, json::Json::array()); }, 150,
                          10000);
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".")) continue;  // a crash's leftover, never listed as a draft
    EXPECT_TRUE(name.ends_with(".md")) << name;
    // The closing note is the last text of a draft, so a file cut short anywhere would not end
    // with it.
    EXPECT_TRUE(files::read_file(e.path()).ends_with("\n\n> Требуется проверка разработчиком 1С в тестовой базе.\n"))
        << name;
  }
}

}  // namespace
}  // namespace korvalis::studio
