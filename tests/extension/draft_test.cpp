/*
 * Tests of how a draft is stored: the names it gets, the contents of its module file and
 * README.md, and what remains after a refusal or a kill. save creates a folder under "extensions"
 * in the given directory and returns its path, and the tests read the files back from disk. The
 * folder name and the module's place inside it follow the rules tested on draft_name and
 * draft_module_path. Each test, or each row of a table of saves, works in a TempDir of its own, so
 * drafts of one do not show up in another.
 */
#include "extension/draft.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/errors.h"
#include "base/files.h"
#include "tests/support/run.h"

namespace korvalis::extension {
namespace {

using json::Json;

// Lists all entries, names starting with "." included, and gives an empty list when the directory
// does not exist. The sort is needed because directory_iterator promises no order.
std::vector<fs::path> folders(const fs::path& dir) {
  std::vector<fs::path> out;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The draft's README.md with its date line made fixed.
std::string readme_of(const fs::path& folder) {
  const std::string text = files::read_file(folder / "README.md");
  // The pattern still tests the format: a date line of another shape is not replaced, and the
  // comparison with the full text then fails.
  return std::regex_replace(text, std::regex("\nДата: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n"),
                            "\nДата: 2024-05-01T09:30:05\n");
}

TEST(DraftName, RunsOfOtherCharactersBecomeOneUnderscoreAndTheNameIsCut) {
  struct Case {
    std::string object, method, name;
  };
  // The name is object, "_" and method, cut to 80 characters. Letters of different scripts,
  // digits, "_", "." and "-" stay; each run of others becomes one "_". In the second row "  , ("
  // and ")!" give one each, and the joining "_" follows the latter. With 79 letters in the object,
  // only the "_" still fits.
  const Case cases[] = {
      {"Заказ покупателя", "ОбработкаПроведения", "Заказ_покупателя_ОбработкаПроведения"},
      // "_" is a word character: the run before it and the joining "_" stay two.
      {"Заказ  , (копия)!", "Провести", "Заказ_копия__Провести"},
      {"../..\\etc", "x", ".._.._etc_x"},
      {"Ёлка-2.0", "Метод_1", "Ёлка-2.0_Метод_1"},
      {"Σχέδιο", "法", "Σχέδιο_法"},
      {std::string(100, 'A'), "M", std::string(80, 'A')},
      {std::string(79, 'A'), "Метод", std::string(79, 'A') + "_"},
      // Cut by characters, not bytes: 80 Cyrillic letters.
      [] {
        // 90 letters take 180 bytes in UTF-8; a cut at 80 bytes would leave 40 of them instead of
        // 80.
        std::string o;
        for (int i = 0; i < 90; ++i) o += "Ж";
        std::string n;
        for (int i = 0; i < 80; ++i) n += "Ж";
        return Case{o, "М", n};
      }(),
  };
  for (const auto& c : cases) EXPECT_EQ(draft_name(c.object, c.method), c.name) << c.object;
}

TEST(DraftModulePath, SplitsAtBothSeparatorsAndRefusesWaysOut) {
  EXPECT_EQ(draft_module_path("Documents\\Заказ\\Ext\\ObjectModule.bsl").generic_string(),
            "Documents/Заказ/Ext/ObjectModule.bsl");
  // Empty parts from a leading or doubled separator are dropped, so the result is relative and can
  // be joined to the draft's folder.
  EXPECT_EQ(draft_module_path("/Documents//Заказ/Ext\\Module.bsl").generic_string(), "Documents/Заказ/Ext/Module.bsl");
  // One bad part refuses the whole path, even where ".." would cancel out, as in "a\\..\\x.bsl".
  // "C:" is refused as well, and "//" counts as empty because no part is left.
  for (const char* bad : {"../x.bsl", "a/../../x.bsl", "a\\..\\x.bsl", "./x.bsl", "C:\\x.bsl", "", "//"})
    EXPECT_THROW(draft_module_path(bad), UserError) << bad;
}

TEST(SaveDraft, FormModuleFileAndReadme) {
  files::TempDir dir;
  const std::string module_path = "Documents\\Заказ\\Forms\\ФормаДокумента\\Ext\\Form\\Module.bsl";
  const std::vector<CheckItem> checks = {{CheckLevel::ok, "Аннотация на месте"},
                                         {CheckLevel::warn, "Нет директивы"},
                                         {CheckLevel::error, "Сигнатура другая"}};
  const Json bsl = {{"status", "ok"},
                    {"diagnostics",
                     {{{"line", 3}, {"col", 1}, {"severity", "Error"}, {"code", "ParseError"}, {"message", "Ошибка"}},
                      {{"line", 7}, {"severity", "Warning"}, {"code", "LineLength"}, {"message", "Длинно"}}}},
                    {"message", ""}};
  // The messy input is deliberate: the task loses its outer blanks but keeps the inner
  // indentation, and the code gets LF line ends, no trailing blanks and one final newline. The
  // module file also starts with a UTF-8 byte order mark, which the code block in README.md does
  // not have.
  const std::string saved = save(dir.path(), module_path, "Заказ", "ПриОткрытии", Interception::around, "  Сделать\n  лучше \n",
                                 "&Вместо(\"ПриОткрытии\")\r\nПроцедура Расш1_ПриОткрытии()\r\nКонецПроцедуры  \n\n",
                                 "\nПояснение.\n", checks, bsl);

  const auto made = folders(dir.path() / "extensions");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(saved, made[0].string());
  // Date and time come first, so sorting by name puts drafts in order of time down to the second.
  EXPECT_TRUE(std::regex_match(made[0].filename().string(), std::regex("\\d{8}_\\d{6}_Заказ_ПриОткрытии")))
      << made[0];

  EXPECT_EQ(files::read_file(made[0] / "Documents/Заказ/Forms/ФормаДокумента/Ext/Form/Module.bsl"),
            "\xEF\xBB\xBF&Вместо(\"ПриОткрытии\")\nПроцедура Расш1_ПриОткрытии()\nКонецПроцедуры\n");
  EXPECT_EQ(readme_of(made[0]),
            "# Доработка в расширении: Заказ, ПриОткрытии\n"
            "\n"
            "Дата: 2024-05-01T09:30:05\n"
            "Перехват: &Вместо(\"ПриОткрытии\")\n"
            "Модуль: `Documents\\Заказ\\Forms\\ФормаДокумента\\Ext\\Form\\Module.bsl`\n"
            "\n"
            "## Задача\n"
            "\n"
            "Сделать\n  лучше\n"
            "\n"
            "## Код\n"
            "\n"
            "```bsl\n"
            "&Вместо(\"ПриОткрытии\")\nПроцедура Расш1_ПриОткрытии()\nКонецПроцедуры\n"
            "```\n"
            "\n"
            "## Пояснение ИИ (не проверено)\n"
            "\n"
            "Пояснение.\n"
            "\n"
            "## Проверки\n"
            "\n"
            "- ✓ Аннотация на месте\n"
            "- ! Нет директивы\n"
            "- ✗ Сигнатура другая\n"
            "\n"
            "BSL Language Server: замечаний 2\n"
            "- Error, строка 3: Ошибка (ParseError)\n"
            "- Warning, строка 7: Длинно (LineLength)\n"
            "\n"
            "## Как применить\n"
            "\n"
            "1. Откройте расширение в Конфигураторе (Конфигурация → Расширения конфигурации) или в EDT.\n"
            "2. Добавьте в расширение объект «Заказ» (контекстное меню объекта → «Добавить в расширение»).\n"
            "3. Откройте модуль формы ФормаДокумента этого объекта в расширении и вставьте код из файла "
            "`Documents/Заказ/Forms/ФормаДокумента/Ext/Form/Module.bsl`.\n"
            "4. Обновите расширение в тестовой базе и проверьте сценарий. В рабочую базу — только после проверки.\n"
            "\n"
            "Если расширение хранится выгрузкой в файлы, этот модуль лежит по тому же относительному пути.\n");
}

// The part of README.md between "## Проверки" and "## Как применить".
std::string bsl_part(const fs::path& folder) {
  // Starting at the language server's line leaves out the items of check above it. If that line is
  // missing, substr throws and the test fails.
  const std::string text = readme_of(folder);
  const size_t from = text.find("BSL Language Server: ");
  return text.substr(from, text.find("\n\n## Как применить") - from);
}

TEST(SaveDraft, BslSummaryByStatus) {
  Json many = Json::array();
  std::string lines;
  for (int i = 1; i <= 55; ++i) {
    many.push_back({{"line", i}, {"severity", "Information"}, {"code", "C"}, {"message", "М" + std::to_string(i)}});
    // README.md lists only the first 40 diagnostics, while the count in its heading line still
    // says 55.
    if (i <= 40) lines += "\n- Information, строка " + std::to_string(i) + ": М" + std::to_string(i) + " (C)";
  }
  struct Case {
    Json bsl;
    std::string part;
  };
  // Diagnostics are listed only under status ok, and a missing list counts as 0. With another
  // status the message is shown instead, or "не запускался" when it is empty or absent. A value
  // that is not an object is treated the same way.
  const Case cases[] = {
      {{{"status", "ok"}, {"diagnostics", many}}, "BSL Language Server: замечаний 55" + lines},
      {{{"status", "ok"}}, "BSL Language Server: замечаний 0"},
      {{{"status", "error"}, {"message", "Не удалось прочитать отчёт"}, {"diagnostics", many}},
       "BSL Language Server: Не удалось прочитать отчёт"},
      {{{"status", "missing"}, {"message", ""}}, "BSL Language Server: не запускался"},
      {{{"status", "missing"}}, "BSL Language Server: не запускался"},
      {Json::array(), "BSL Language Server: не запускался"},
  };
  for (const auto& c : cases) {
    files::TempDir dir;
    const std::string saved = save(dir.path(), "CommonModules/Общий/Ext/Module.bsl", "Общий", "Метод", Interception::after,
                                   "Задача", "Код", "", {}, c.bsl);
    EXPECT_EQ(bsl_part(saved), c.part) << c.bsl.dump();
    // Without an explanation there is no such section.
    EXPECT_EQ(readme_of(saved).find("Пояснение"), std::string::npos);
    EXPECT_NE(files::read_file(fs::path(saved) / "README.md").substr(0, 3), "\xEF\xBB\xBF");
  }
}

TEST(SaveDraft, MembersOfTheWrongKindLeaveNoHalfDraft) {
  // An absent list is accepted elsewhere, but these rows are refused: an entry without its
  // message, a line number given as text, an entry or a whole list that is a string, and a message
  // that is a number.
  const Json bad[] = {
      {{"status", "ok"}, {"diagnostics", {{{"line", 1}, {"severity", "Error"}, {"code", "C"}}}}},
      {{"status", "ok"}, {"diagnostics", {{{"line", "1"}, {"severity", "Error"}, {"code", "C"}, {"message", "м"}}}}},
      {{"status", "ok"}, {"diagnostics", {"текст"}}},
      {{"status", "ok"}, {"diagnostics", "много"}},
      {{"status", "error"}, {"message", 5}},
  };
  for (const auto& bsl : bad) {
    files::TempDir dir;
    EXPECT_THROW(save(dir.path(), "CommonModules/Общий/Ext/Module.bsl", "Общий", "Метод", Interception::after, "Задача", "Код",
                      "", {}, bsl),
                 UserError)
        << bsl.dump();
    // The module file was written before the refusal; it goes with its folder.
    EXPECT_TRUE(folders(dir.path() / "extensions").empty()) << bsl.dump();
  }
}

TEST(SaveDraft, SavesOfOneMethodInOneSecondKeepTheirOwnFolders) {
  files::TempDir dir;
  std::vector<std::string> saved;
  for (const char* task : {"первая", "вторая", "третья"})
    saved.push_back(save(dir.path(), "CommonModules/Общий/Ext/Module.bsl", "Общий", "Метод", Interception::after, task,
                         std::string("// ") + task, "", {}, Json::object()));
  // Saves this close together usually share a timestamp, and object and method are the same, so
  // the plain folder names would collide. Three folders show that none was reused.
  ASSERT_EQ(folders(dir.path() / "extensions").size(), 3u);
  const char* tasks[] = {"первая", "вторая", "третья"};
  // The returned paths are used, not the sorted listing, because they are in the order of the
  // tasks.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(readme_of(saved[i]).find(std::string("## Задача\n\n") + tasks[i] + "\n"), std::string::npos) << saved[i];
    EXPECT_EQ(files::read_file(fs::path(saved[i]) / "CommonModules/Общий/Ext/Module.bsl"),
              std::string("\xEF\xBB\xBF// ") + tasks[i] + "\n");
  }
}

TEST(SaveDraft, KilledAtAnyMomentLeavesOnlyWholeDrafts) {
  files::TempDir dir;
  const std::string module = "Documents/Заказ/Ext/ObjectModule.bsl";
  testing::kill_at_random(
      [&] {
        save(dir.path(), module, "Заказ", "ОбработкаПроведения", Interception::after, "Задача",
             std::string(200000, 'x'), "Пояснение", {}, Json::object());
      },
      150, 10000);
  // Every folder a listing takes for a draft is whole; a crash's leftovers
  // start with "." and take no draft's name.
  for (const fs::path& folder : folders(dir.path() / "extensions")) {
    if (folder.filename().string().starts_with(".")) continue;
    ASSERT_TRUE(fs::exists(folder / "README.md")) << folder;
    // The last sentence of README.md shows that its end was written, not just its beginning.
    EXPECT_TRUE(files::read_file(folder / "README.md").ends_with("лежит по тому же относительному пути.\n")) << folder;
    // The size is 3 bytes of byte order mark, 200000 letters and the added newline; a cut file
    // would be shorter.
    EXPECT_EQ(files::read_file(folder / draft_module_path(module)).size(), 3u + 200001u) << folder;
  }
  // Leftovers of a killed save must not hinder the next one. Its name begins with the date, so
  // even an object name starting with dots cannot make it look like a leftover.
  const std::string next = save(dir.path(), module, "Заказ", "ОбработкаПроведения", Interception::after, "Задача", "Код",
                                "", {}, Json::object());
  EXPECT_FALSE(fs::path(next).filename().string().starts_with("."));
}

}  // namespace
}  // namespace korvalis::extension
