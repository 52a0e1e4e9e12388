/*
 * Checks how load_settings picks a settings file, converts its values and lets variables override
 * them, and how the branding file gives the service name. Inst holds a temporary installation and
 * its own map of variables; a test changes files or vars and calls load() again to see what a new
 * start would see. service_name and branding, in contrast, read their file again through settings
 * already loaded.
 */
#include "studio/settings.h"

#include <gtest/gtest.h>

#include <map>

#include "base/errors.h"
#include "tests/support/fixture.h"

namespace korvalis::studio {
namespace {

using testing::write;

// Members are initialised in the order they are declared, so dir must stay before root and root
// before app.
struct Inst {
  files::TempDir dir;
  fs::path root = dir.path() / "inst";
  fs::path app = root / "app";
  std::map<std::string, std::string> vars;
  Inst() { fs::create_directories(app); }
  // The returned function points at this Inst and looks vars up when it is called, so it must not
  // outlive the object. A name missing from vars gives nullopt, one set to "" gives an empty
  // string, and the tests rely on that difference.
  Env env() const {
    return [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  StudioSettings load() const { return load_settings(env(), app); }
};

TEST(StudioSettings, DefaultsWithoutAnyFile) {
  Inst inst;
  const StudioSettings s = inst.load();
  EXPECT_TRUE(s.file.empty());
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 8767);
  EXPECT_EQ(s.password, "");
  EXPECT_EQ(s.ai_url, "http://127.0.0.1:11434");
  EXPECT_EQ(s.extension_prefix, "Расш1_");
  EXPECT_EQ(s.fix_rounds, 1);
  EXPECT_EQ(s.request_seconds, 30);
  EXPECT_EQ(s.branding_file, inst.app / "branding.json");
  EXPECT_EQ(s.data_dir, files::absolute_normal(inst.app.parent_path() / "data"));  // the installation's own
}

TEST(StudioSettings, CandidatesAndResolvedPaths) {
  Inst inst;
  write(inst.app, "settings.json", "{\"port\": 1111}");
  EXPECT_EQ(inst.load().port, 1111);
  // The folder above app wins; a non-object there is passed over.
  write(inst.root, "settings.json", "[1, 2]");
  EXPECT_EQ(inst.load().port, 1111);
  // Relative paths resolve against the folder of the settings file, here inst, so ../shared
  // becomes a sibling of inst. The three bytes in front are the UTF-8 mark, which must not stop
  // the parse.
  write(inst.root, "settings.json", "\xEF\xBB\xBF{\"port\": 2222, \"data_dir\": \"../shared\", \"bsl_ls_path\": \"bsl/ls.jar\"}");
  StudioSettings s = inst.load();
  EXPECT_EQ(s.port, 2222);
  EXPECT_EQ(s.file, inst.root / "settings.json");
  EXPECT_EQ(s.data_dir, inst.dir.path() / "shared");
  EXPECT_EQ(s.bsl_ls, (inst.root / "bsl" / "ls.jar").string());
  // KORVALIS_SETTINGS first; one that names no file is skipped.
  write(inst.dir.path(), "other.json", "{\"port\": 3333}");
  inst.vars["KORVALIS_SETTINGS"] = (inst.dir.path() / "none.json").string();
  EXPECT_EQ(inst.load().port, 2222);
  inst.vars["KORVALIS_SETTINGS"] = (inst.dir.path() / "other.json").string();
  EXPECT_EQ(inst.load().port, 3333);
}

// As Out-File of PowerShell 5.1 writes it: UTF-16 LE with its mark.
TEST(StudioSettings, ReadsUtf16) {
  Inst inst;
  std::string bytes = "\xFF\xFE";
  for (const char c : std::string("{\"port\": 4444, \"password\": \"")) bytes += {c, '\0'};
  bytes += "\x51\x04";  // ё
  // The length is given because the literal holds zeros: without it the string would end after the
  // quote, one byte instead of four.
  bytes += std::string("\"\0}\0", 4);
  write(inst.root, "settings.json", bytes);
  const StudioSettings s = inst.load();
  EXPECT_EQ(s.port, 4444);
  EXPECT_EQ(s.password, "ё");
}

TEST(StudioSettings, UnreadableFileStopsWithItsName) {
  Inst inst;
  write(inst.root, "settings.json", "{\"port\": ");
  try {
    inst.load();
    FAIL();
  } catch (const UserError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Не удалось прочитать " + (inst.root / "settings.json").string() + ": "))
        << e.what();
  }
}

// A raw line break inside a password: the message names the place, never
// the text around it. Nesting 100,000 deep is refused the same way.
TEST(StudioSettings, BadJsonIsPlacedNotQuoted) {
  Inst inst;
  const std::string file = (inst.root / "settings.json").string();
  // Columns count characters, not bytes: in the first case the five Cyrillic letters fill columns
  // 15 to 19 and the line break stands at 20. In the second the brackets begin at column 7, so
  // column 70 is the 64th of them, the 65th open level together with the outer object. In the
  // third the bytes are not valid UTF-8, and only the line is given.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"password\": \"тайна\nещё\"}", "строка 1, столбец 20"},
      {"{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "строка 1, столбец 70"},
      {"{\n\"password\": \"\xF2\xE0\xE9\xED\xE0\"}", "строка 2 не в кодировке UTF-8 — сохраните файл в UTF-8"},
  };
  for (const auto& [text, place] : cases) {
    write(inst.root, "settings.json", text);
    try {
      inst.load();
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), "Не удалось прочитать " + file + ": " + place);
    }
  }
  // The settings file must be valid again, or load() would throw before the branding is reached.
  // Branding nested too deep gives the default name and no error.
  write(inst.root, "settings.json", "{}");
  write(inst.app, "branding.json", "{\"service_name\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_EQ(service_name(inst.load()), "Korvalis");
}

TEST(StudioSettings, EnvironmentOverrides) {
  Inst inst;
  write(inst.root, "settings.json",
        "{\"host\": \"0.0.0.0\", \"port\": 9000, \"password\": \"p\", \"ai_url\": \"http://gw:1//\", "
        "\"ai_key\": \"k\", \"data_dir\": \"d\"}");
  StudioSettings s = inst.load();
  EXPECT_EQ(s.ai_url, "http://gw:1");
  EXPECT_EQ(s.data_dir, inst.root / "d");
  inst.vars = {{"ONEC_STUDIO_PORT", ""},  // empty: no override
               {"ONEC_STUDIO_HOST", "::1"},
               {"ONEC_STUDIO_PASSWORD", "q"},
               {"OLLAMA_URL", "http://ollama:2/"},
               {"KORVALIS_AI_KEY", "k2"},
               {"ONEC_ANALYSIS", (inst.dir.path() / "analysis").string()}};
  s = inst.load();
  EXPECT_EQ(s.port, 9000);
  EXPECT_EQ(s.host, "::1");
  EXPECT_EQ(s.password, "q");
  EXPECT_EQ(s.ai_url, "http://ollama:2");
  EXPECT_EQ(s.ai_key, "k2");
  EXPECT_EQ(s.data_dir, inst.dir.path() / "analysis");
  // OLLAMA_URL is still set, so this shows that KORVALIS_AI_URL goes before it.
  inst.vars["KORVALIS_AI_URL"] = "http://first:3";
  EXPECT_EQ(inst.load().ai_url, "http://first:3");
}

TEST(StudioSettings, Conversions) {
  struct Case {
    std::string json;
    int port, rounds;  // -1: refused with the conversion's message
  };
  // Rounds are held to 0 through 2, so 5 gives 2 and -1 gives 0, and a fraction is cut, so 1.9
  // gives 1. A port with a fraction is refused instead. Text after the digits is refused too:
  // "8080" passes, "80a" does not.
  const Case cases[] = {
      {"{\"extension_fix_rounds\": 5}", 8767, 2},
      {"{\"extension_fix_rounds\": -1}", 8767, 0},
      {"{\"extension_fix_rounds\": 1.9}", 8767, 1},
      {"{\"extension_fix_rounds\": \"2\"}", 8767, 2},
      {"{\"extension_fix_rounds\": \"два\"}", -1, -1},
      {"{\"port\": \"8080\"}", 8080, 1},
      {"{\"port\": \"80a\"}", -1, -1},
      {"{\"port\": 80.5}", -1, -1},
  };
  for (const auto& c : cases) {
    Inst inst;
    write(inst.root, "settings.json", c.json);
    if (c.port < 0) {
      EXPECT_THROW(inst.load(), UserError) << c.json;
      continue;
    }
    const StudioSettings s = inst.load();
    EXPECT_EQ(s.port, c.port) << c.json;
    EXPECT_EQ(s.fix_rounds, c.rounds) << c.json;
  }
  Inst inst;
  inst.vars["ONEC_STUDIO_PORT"] = "порт";
  try {
    inst.load();
    FAIL();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "Не целое число: \"порт\"");
  }
}

// The request limit never refuses the start: a value that is not a whole
// number of seconds from 1 to 3600 leaves the default.
TEST(StudioSettings, RequestSeconds) {
  struct Case {
    std::string file_value;          // the JSON of "request_seconds", or nothing
    std::optional<std::string> env;  // KORVALIS_REQUEST_SECONDS
    int seconds;
  };
  // A value out of range is not moved to the nearest bound: 3601 gives 30, not 3600. Spaces around
  // a number in a string are ignored, so " 7 " gives 7. The last value does not fit a 64-bit
  // integer and must give the default as well.
  const Case cases[] = {
      {"", std::nullopt, 30},
      {"2", std::nullopt, 2},
      {"\" 7 \"", std::nullopt, 7},
      {"1", std::nullopt, 1},
      {"3600", std::nullopt, 3600},
      {"3601", std::nullopt, 30},
      {"0", std::nullopt, 30},
      {"-5", std::nullopt, 30},
      {"2.5", std::nullopt, 30},
      {"\"два\"", std::nullopt, 30},
      {"true", std::nullopt, 30},
      {"null", std::nullopt, 30},
      {"5", "3", 3},
      {"5", "", 5},     // an empty variable changes nothing
      {"5", "x", 30},   // the variable wins, even when it is no number
      {"", "99999999999999999999", 30},
  };
  for (const auto& c : cases) {
    Inst inst;
    write(inst.root, "settings.json", c.file_value.empty() ? "{}" : "{\"request_seconds\": " + c.file_value + "}");
    if (c.env) inst.vars["KORVALIS_REQUEST_SECONDS"] = *c.env;
    EXPECT_EQ(inst.load().request_seconds, c.seconds) << c.file_value << " " << c.env.value_or("(unset)");
  }
}

TEST(Branding, ChosenOnceReadAtEveryUse) {
  Inst inst;
  write(inst.root, "settings.json", "{\"data_dir\": \"data\"}");
  fs::create_directories(inst.root / "data");
  write(inst.app, "branding.json", "{\"service_name\": \"Из app\"}");
  // s is kept through the writes below, so a changed name can only come from reading the file
  // again.
  StudioSettings s = inst.load();
  EXPECT_EQ(service_name(s), "Из app");
  // Only "models": the name stays the default.
  write(inst.app, "branding.json", "{\"models\": {\"m\": \"Модель\"}}");
  EXPECT_EQ(service_name(s), "Korvalis");
  EXPECT_EQ(branding(s)["models"]["m"], "Модель");
  // agent_max_steps is not in the file: a default fills what it leaves out.
  EXPECT_EQ(branding(s)["agent_max_steps"], 5);
  // The first is not JSON at all, the other two are valid JSON but not objects.
  for (const char* broken : {"{", "[\"list\"]", "\"text\""}) {
    write(inst.app, "branding.json", broken);
    EXPECT_EQ(service_name(s), "Korvalis") << broken;
  }
  write(inst.app, "branding.json", "{\"service_name\": \"" + std::string(100, 'x') + "\"}");
  EXPECT_EQ(service_name(s), std::string(80, 'x'));
  // A file in the data folder made after the start is not seen; at the next start it wins.
  write(inst.root / "data", "branding.json", "{\"service_name\": \"Из data\"}");
  EXPECT_EQ(service_name(s), std::string(80, 'x'));
  EXPECT_EQ(service_name(inst.load()), "Из data");
}

}  // namespace
}  // namespace korvalis::studio
