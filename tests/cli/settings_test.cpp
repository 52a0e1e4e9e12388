/*
 * Checks how the settings file is found, read and refused, using real files in a temporary folder.
 * Text is written to disk as raw bytes, load_settings turns it into a Settings, and
 * onec_extensions, string_value and onec_password then answer questions about that object. Several
 * tests rewrite the same settings.json between cases, so a load must follow the write it is meant
 * to see. A file or value that cannot be used has to end in a UserError, whose words the tests
 * compare.
 */
#include "cli/settings.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "tests/support/fixture.h"

namespace korvalis::cli {
namespace {

using testing::write;

// Members are initialised in the order they are declared: root is built from dir and app from
// root, so dir has to stay first. The constructor's one call creates both inst and inst/app.
struct Installation {
  files::TempDir dir;
  fs::path root = dir.path() / "inst";
  fs::path app = root / "app";
  Installation() { fs::create_directories(app); }
};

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
  // The inner file, written first, is found while it is alone; once the outer one exists, the
  // outer one wins. Written the other way round, the inner candidate would never be the answer.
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
  // Relative paths start at the file's folder and come out normalised: "./x/../y" gives inst/y,
  // "../shared" a sibling of inst. An absolute path is kept as written, so "/abs/../data" does not
  // become "/data"; path equality compares the text, not the place on disk. An empty bsl_ls_path
  // stays an empty path.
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
    // The resolved folder is also put into values as text, even when the file had no data_dir, as
    // with "{}".
    EXPECT_EQ(s.values["data_dir"], c.data.string());
  }
}

// The extensions' folder: beside the export unless named; onec.extensions
// true unless set false.
TEST(Settings, ExtensionsFolderAndSwitch) {
  Installation inst;
  struct Case {
    std::string json;
    fs::path folder;
    bool on;
  };
  const fs::path r = inst.root;
  // The folder is the resolved source folder's name plus "_extensions": "./x/../y/" gives
  // y_extensions, so the trailing slash must go first or the suffix would land inside y. A null
  // switch counts as not set.
  const Case cases[] = {
      {"{}", r / "src_extensions", true},
      {R"({"source_dir": "./x/../y/", "onec": {"extensions": true}})", r / "y_extensions", true},
      {R"({"source_dir": "/exports/trade"})", files::absolute_normal("/exports/trade_extensions"), true},
      {R"({"extensions_dir": "ext", "onec": {"extensions": false}})", r / "ext", false},
      {R"({"onec": {"extensions": null}})", r / "src_extensions", true},
  };
  for (const auto& c : cases) {
    write(inst.root, "settings.json", c.json);
    const Settings s = load_settings(inst.root / "settings.json");
    EXPECT_EQ(s.extensions_dir, c.folder) << c.json;
    EXPECT_EQ(onec_extensions(s), c.on) << c.json;
  }
  write(inst.root, "settings.json", R"({"onec": {"extensions": "да"}})");
  // Loading stays outside the try: a switch of the wrong type passes load_settings and is refused
  // when onec_extensions asks for it.
  const Settings s = load_settings(inst.root / "settings.json");
  try {
    onec_extensions(s);
    FAIL() << "a string accepted";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "В файле настроек " + (inst.root / "settings.json").string() +
                                         " значение \"onec.extensions\" должно быть true или false.");
  }
}

TEST(Settings, TheSampleFileLoadsAsItIs) {
  // settings.example.json shows every key with its default or a typical value.
  const Settings s = load_settings(fs::path(KORVALIS_SOURCE_DIR) / "settings.example.json");
  const fs::path top = files::absolute_normal(KORVALIS_SOURCE_DIR);
  EXPECT_EQ(s.data_dir, top / "data");
  EXPECT_EQ(s.source_dir, top / "src");
  EXPECT_EQ(s.logs_dir, top / "logs");
  EXPECT_EQ(s.extensions_dir, top / "src_extensions");
  EXPECT_TRUE(onec_extensions(s));
  EXPECT_TRUE(s.bsl_ls_path.empty());
  // A missing key gives "нет" on both sides, so this shows that string_value agrees with the raw
  // value, not that the sample has the key.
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
  // A cut object, an array, a bare string, an empty file, and valid JSON with a number for a path.
  // ADD_FAILURE, unlike FAIL, lets the loop go on to the rest.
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

// UTF-16 code units of a UTF-8 text, in either byte order.
std::string utf16(std::string_view utf8, bool big_endian) {
  std::string out;
  auto unit = [&](unsigned u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  // next_code_point moves i past the character it returns; the loop has no step of its own.
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned>(text::next_code_point(utf8, i));
    if (c < 0x10000) {
      unit(c);
    } else {
      // Above 0xFFFF a character takes two units. U+1F600 less 0x10000 leaves 0xF600: its upper
      // bits 0x3D give 0xD83D, its lower ten bits 0x200 give 0xDE00.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// The settings file as the shells and editors of Windows save it: each is
// read to the same values; the ANSI code page is refused by its line.
TEST(Settings, ReadInTheEncodingsWindowsSaves) {
  Installation inst;
  const std::string json = "{\r\n  \"logs_dir\": \"Журналы\",\r\n  \"onec\": {\"user\": \"Пользователь 😀\"}\r\n}\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"UTF-8", json},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + json},
      {"UTF-16 LE with a mark (Out-File, >)", "\xFF\xFE" + utf16(json, false)},
      {"UTF-16 BE with a mark", "\xFE\xFF" + utf16(json, true)},
  };
  for (const auto& [encoding, bytes] : cases) {
    write(inst.root, "settings.json", bytes);
    const Settings s = load_settings(inst.root / "settings.json");
    EXPECT_EQ(s.logs_dir, inst.root / files::utf8_path("Журналы")) << encoding;
    EXPECT_EQ(string_value(s, s.values["onec"], "user"), "Пользователь 😀") << encoding;
  }
  // "Пользователь" in windows-1251 on the third line, as Set-Content saves it.
  write(inst.root, "settings.json", "{\r\n  \"port\": 8767,\r\n  \"onec\": {\"user\": \"\xCF\xEE\xEB\xFC\"}\r\n}");
  try {
    load_settings(inst.root / "settings.json");
    ADD_FAILURE() << "ANSI accepted";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "Файл настроек " + files::path_text(inst.root / "settings.json") +
                                         " не прочитан: строка 3 не в кодировке UTF-8 — сохраните файл в UTF-8.");
  }
}

TEST(Settings, OnecPasswordFromTheEnvironmentWinsEvenWhenEmpty) {
  Installation inst;
  write(inst.root, "settings.json", R"({"onec": {"password": "из файла"}})");
  const Settings s = load_settings(inst.root / "settings.json");
  // nullopt stands for a variable that is not set, an empty string for one set to nothing; only
  // the first falls back to the file.
  EXPECT_EQ(onec_password(s, std::nullopt), "из файла");
  EXPECT_EQ(onec_password(s, std::string()), "");
  EXPECT_EQ(onec_password(s, std::string("из окружения")), "из окружения");

  write(inst.root, "settings.json", "{}");
  EXPECT_EQ(onec_password(load_settings(inst.root / "settings.json"), std::nullopt), "");
}

}  // namespace
}  // namespace korvalis::cli
