/*
 * Follows the settings from the search for the file to single values: settings_path picks a
 * candidate, load_settings parses it and resolves its paths, and string_value and onec_password
 * read from the result. Apart from the sample test, which loads a file of the source tree, the
 * tests write their JSON into a temporary installation. Input that is refused must end in a
 * UserError naming the file.
 */
#include "cli/settings.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/support/fixture.h"

namespace korvalis::cli {
namespace {

using testing::write;

// A temporary folder with inst/app inside. Members are initialised in the order of declaration, so
// dir must stay before root, and root before app.
struct Installation {
  files::TempDir dir;
  fs::path root = dir.path() / "inst";
  fs::path app = root / "app";
  Installation() { fs::create_directories(app); }
};

// An existing file named by the variable wins, then settings.json above the program folder, then
// the one inside it. The inner file is written first, so that each of the two is seen to be
// chosen.
TEST(SettingsPath, CandidatesInOrder) {
  Installation inst;
  const fs::path above = inst.root / "settings.json";
  const fs::path inside = inst.app / "settings.json";
  const fs::path elsewhere = inst.dir.path() / "other.json";
  write(inst.dir.path(), "other.json", "{}");

  // Nothing yet, whatever the variable says.
  EXPECT_EQ(settings_path(std::nullopt, inst.app), std::nullopt);
  EXPECT_EQ(settings_path(elsewhere.string(), inst.app), elsewhere);

  write(inst.app, "settings.json", "{}");
  EXPECT_EQ(settings_path(std::nullopt, inst.app), inside);
  write(inst.root, "settings.json", "{}");
  EXPECT_EQ(settings_path(std::nullopt, inst.app), above);
  EXPECT_EQ(settings_path(std::string(), inst.app), above);                       // empty: skipped
  EXPECT_EQ(settings_path((inst.dir.path() / "none.json").string(), inst.app), above);  // names no file
  EXPECT_EQ(settings_path(inst.dir.path().string(), inst.app), above);           // a folder
  EXPECT_EQ(settings_path(elsewhere.string(), inst.app), elsewhere);
}

TEST(Settings, PathsResolveAgainstTheFileFolder) {
  Installation inst;
  struct Case {
    std::string json;
    fs::path data, src, logs, bsl;
  };
  const fs::path r = inst.root;
  // Missing keys give data, src and logs beside the file. Relative paths start at the file's
  // folder and are normalised: "../shared" becomes a neighbour of inst. An absolute path stays as
  // written, even with ".." in it. The last row adds a byte order mark, an empty path and an
  // unknown key, and all three are accepted.
  const Case cases[] = {
      {"{}", r / "data", r / "src", r / "logs", {}},
      {R"({"data_dir": "../shared", "source_dir": "./x/../y", "logs_dir": "/var/log/k"})",
       inst.dir.path() / "shared", r / "y", "/var/log/k", {}},
      {R"({"data_dir": "/abs/../data", "bsl_ls_path": "tools/bsl.jar"})", "/abs/../data", r / "src",
       r / "logs", r / "tools" / "bsl.jar"},
      {R"({"bsl_ls_path": "/opt/bsl-ls"})", r / "data", r / "src", r / "logs", "/opt/bsl-ls"},
      {"\xEF\xBB\xBF{\"bsl_ls_path\": \"\", \"unknown\": 1}", r / "data", r / "src", r / "logs", {}},
  };
  for (const auto& c : cases) {
    write(inst.root, "settings.json", c.json);
    const Settings s = load_settings(inst.root / "settings.json");
    EXPECT_EQ(s.file, inst.root / "settings.json");
    EXPECT_EQ(s.data_dir, c.data) << c.json;
    EXPECT_EQ(s.source_dir, c.src) << c.json;
    EXPECT_EQ(s.logs_dir, c.logs) << c.json;
    EXPECT_EQ(s.bsl_ls_path, c.bsl) << c.json;
    // The resolved path is also written back into the raw values, so both ways of reading agree.
    EXPECT_EQ(s.values["data_dir"], c.data.string());
  }
}

TEST(Settings, TheSampleFileLoadsAsItIs) {
  // settings.example.json shows every key with its default or a typical value.
  const Settings s = load_settings(fs::path(KORVALIS_SOURCE_DIR) / "settings.example.json");
  const fs::path top = files::absolute_normal(KORVALIS_SOURCE_DIR);
  EXPECT_EQ(s.data_dir, top / "data");
  EXPECT_EQ(s.source_dir, top / "src");
  EXPECT_EQ(s.logs_dir, top / "logs");
  EXPECT_TRUE(s.bsl_ls_path.empty());
  for (const char* key : {"ai_url", "ai_key", "host", "password", "extension_prefix"})
    EXPECT_EQ(string_value(s, s.values, key, "нет"), s.values.value(key, "нет")) << key;
  EXPECT_EQ(s.values["port"], 8767);
  EXPECT_EQ(s.values["extension_fix_rounds"], 1);
  EXPECT_EQ(s.values["request_seconds"], 30);
  EXPECT_EQ(s.values["extension_prefix"], "Расш1_");
  EXPECT_EQ(onec_password(s, std::nullopt), "");
  for (const char* key : {"exe", "file", "user", "mode"})
    EXPECT_FALSE(string_value(s, s.values["onec"], key).empty()) << key;
  for (const char* key : {"exe", "server", "base", "user", "mode"})
    EXPECT_FALSE(string_value(s, s.values["onec_server_example"], key).empty()) << key;
}

TEST(Settings, BadFilesStopWithTheFileName) {
  Installation inst;
  const std::string name = (inst.root / "settings.json").string();
  // Besides broken JSON this covers an empty file, valid JSON whose top level is no object, and a
  // key of the wrong type.
  for (std::string json : {"{", "[1, 2]", "\"text\"", "", R"({"data_dir": 5})"}) {
    write(inst.root, "settings.json", json);
    try {
      load_settings(inst.root / "settings.json");
      ADD_FAILURE() << "accepted: " << json;
    } catch (const UserError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

// A raw line break inside onec.password: the message names the place, never
// the text around it. Nesting 100,000 deep is refused the same way.
TEST(Settings, BadJsonIsPlacedNotQuoted) {
  Installation inst;
  const std::string name = (inst.root / "settings.json").string();
  // Columns count characters, not bytes: the raw line break follows 15 characters of indent, key
  // and opening quote and the five letters of "тайна", hence 21. The byte order mark is not
  // counted. In the last row the first bracket is in column 7, so column 70 is the 64th bracket,
  // which lies one level deeper because of the outer object.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"onec\": {\n  \"password\": \"тайна\nещё\"}}", "строка 2, столбец 21"},
      {"\xEF\xBB\xBF{\"data_dir\": 5,", "строка 1, столбец 16"},
      {"{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "строка 1, столбец 70"},
  };
  for (const auto& [text, place] : cases) {
    write(inst.root, "settings.json", text);
    try {
      load_settings(inst.root / "settings.json");
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), "Файл настроек " + name + " не является корректным JSON: " + place);
    }
  }
}

TEST(Settings, OnecPasswordFromTheEnvironmentWinsEvenWhenEmpty) {
  Installation inst;
  write(inst.root, "settings.json", R"({"onec": {"password": "из файла"}})");
  const Settings s = load_settings(inst.root / "settings.json");
  EXPECT_EQ(onec_password(s, std::nullopt), "из файла");
  // An empty string means the variable is set and overrides the file; only nullopt falls back to
  // it. settings_path differs: there an empty variable is skipped.
  EXPECT_EQ(onec_password(s, std::string()), "");
  EXPECT_EQ(onec_password(s, std::string("из окружения")), "из окружения");

  write(inst.root, "settings.json", "{}");
  // Without an "onec" section the password is empty and no error is raised.
  EXPECT_EQ(onec_password(load_settings(inst.root / "settings.json"), std::nullopt), "");
}

}  // namespace
}  // namespace korvalis::cli
