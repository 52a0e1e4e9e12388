/*
 * Checks how the external BSL language server is located, run and its report turned into
 * diagnostics. Most run tests start a fake server, steered through FAKE_BSL_LS_ environment
 * variables that the child process inherits; it notes what it was given in a record file that the
 * test reads back. The environment belongs to the whole process, so guards restore it after each
 * test. The remaining tests call the report parser and the word conversions directly, without
 * starting a process.
 */
#include "extension/bsl_ls.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/files.h"
#include "tests/support/fixture.h"

namespace korvalis::extension {

// How gtest shows the records in failures.
void PrintTo(const Diagnostic& d, std::ostream* os) {
  *os << d.line << ":" << d.col << " " << d.severity << " " << d.code << " " << d.message;
}

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Built from the source folder fixed at compile time, so the tests find the fake from any current
// folder.
const fs::path FAKE = fs::path(KORVALIS_SOURCE_DIR) / "tests" / "fakes" / "bsl-language-server";

// Sets an environment variable for the life of the object.
struct EnvGuard {
  std::string name;
  // Empty when the variable was not set before, which is not the same as set to an empty string;
  // the destructor removes the variable in the first case and restores it in the second.
  std::optional<std::string> old;
  // The old value is copied before setenv, because the pointer from getenv may no longer be valid
  // after the change.
  EnvGuard(std::string n, const std::string& value) : name(std::move(n)) {
    if (const char* v = getenv(name.c_str())) old = v;
    setenv(name.c_str(), value.c_str(), 1);
  }
  // Runs also when a failed ASSERT leaves the test early, and undoes any later plain setenv of the
  // same name.
  ~EnvGuard() {
    if (old)
      setenv(name.c_str(), old->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

void make_executable(const fs::path& path, const std::string& script) {
  testing::write(path.parent_path(), path.filename(), script);
  // Adds the owner's rights and leaves the other permission bits as they were.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

TEST(BslLsCommand, FromTheConfiguredValue) {
  files::TempDir scratch;
  const fs::path bin = scratch.path() / "bin";
  make_executable(bin / "bsl-ls-native", "#!/bin/sh\n");
  // The extension is in capitals to show that a jar is recognized whatever its case.
  testing::write(scratch.path(), "server.JAR", "jar");
  const fs::path jar = scratch.path() / "server.JAR";
  // The search path is only this folder, so a java installed on the machine cannot change the
  // results.
  const EnvGuard path("PATH", bin.string());

  // Surrounding spaces are dropped, a bare name is looked up on the search path, and a relative
  // path comes back absolute. The jar case has to run before java is created below, since it
  // expects no command without java.
  const std::pair<std::string, std::optional<Strings>> cases[] = {
      {"", std::nullopt},
      {"  \t", std::nullopt},
      {"/no/such/bsl-ls", std::nullopt},
      {"no-such-bsl-ls", std::nullopt},
      {bin.string(), std::nullopt},  // a folder is no program
      {"bsl-ls-native", Strings{(bin / "bsl-ls-native").string()}},
      {"  " + FAKE.string() + " ", Strings{FAKE.string()}},
      {fs::relative(FAKE).string(), Strings{FAKE.string()}},
      {jar.string(), std::nullopt},  // no java on the search path
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(bsl_ls_command(value), want) << value;

  // With java on the search path the same jar now gives a full command line, java's own path
  // first.
  make_executable(bin / "java", "#!/bin/sh\n");
  EXPECT_EQ(bsl_ls_command(" " + jar.string()),
            (Strings{(bin / "java").string(), "-Xmx1g", "-jar", jar.string()}));
  // Having java is not enough: a jar that does not exist still gives no command.
  EXPECT_EQ(bsl_ls_command((scratch.path() / "absent.jar").string()), std::nullopt);
}

// Every run gets a private temporary folder, so that what a run leaves
// behind is seen.
class BslLsRun : public ::testing::Test {
 protected:
  // The folders are declared before the guards because the guards' initial values use their paths.
  // The record lives here and not in tmp, where it would make nothing_left fail.
  files::TempDir scratch;  // the fake's record
  files::TempDir tmp;      // the temporary folder of the runs
  // Sends the temporary folders of the runs into tmp, which is what lets nothing_left see
  // leftovers.
  EnvGuard tmpdir{"TMPDIR", tmp.path().string()};
  // The defaults are a normal report without diagnostics. Tests override them with plain setenv,
  // and these guards put back the values from before the test.
  EnvGuard mode{"FAKE_BSL_LS_MODE", "report"};
  EnvGuard diagnostics{"FAKE_BSL_LS_DIAGNOSTICS", "[]"};
  EnvGuard record{"FAKE_BSL_LS_RECORD", (scratch.path() / "record.json").string()};

  bool nothing_left() const { return fs::is_empty(tmp.path()); }
};

TEST_F(BslLsRun, ReportIsReadAndSortedAndTheServerSeesItsFolder) {
  // The entries are out of order and lack various members, to show both the sorting and the
  // default for each gap.
  setenv("FAKE_BSL_LS_DIAGNOSTICS", R"([
    {"range": {"start": {"line": 0, "character": 4}, "end": {"line": 0, "character": 9}},
     "severity": "Information", "code": "A", "message": "а", "source": "bsl-language-server"},
    {"range": {"start": {"line": 8, "character": 0}}, "severity": "Error", "code": "ParseError",
     "message": "б"},
    {"range": {"start": {"line": 2, "character": 1}}, "severity": "Warning", "code": "C",
     "message": "в"},
    {"message": "г"},
    {"range": {"start": {"line": 8}}, "severity": "Error", "code": "E", "message": "д"},
    {"range": null, "severity": "Hint"},
    {"range": {"start": null}, "severity": "Warning", "code": "G", "message": "е"}
  ])", 1);
  // There is no line break at the end; the record below shows that one is added to the file the
  // server reads.
  const std::string code = "&Вместо(\"А\")\nПроцедура Расш_А()\nКонецПроцедуры";
  const BslResult r = run_bsl_ls(code, "Documents\\Заказ\\Ext\\ObjectModule.bsl", FAKE.string());
  EXPECT_EQ(r.status, BslStatus::ok);
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(r.diagnostics, (std::vector<Diagnostic>{
                               {9, 1, "Error", "ParseError", "б"},
                               {9, 1, "Error", "E", "д"},
                               {1, 1, "Warning", "G", "е"},
                               {3, 2, "Warning", "C", "в"},
                               {1, 5, "Information", "A", "а"},
                               {1, 1, "Information", "", "г"},
                               {1, 1, "Hint", "", ""},
                           }));
  EXPECT_TRUE(nothing_left());

  const auto seen = nlohmann::json::parse(files::read_file(scratch.path() / "record.json"));
  const Strings argv = seen["argv"];
  // Checked first because the next line reads argv[2].
  ASSERT_EQ(argv.size(), 9u);
  // argv[2] is the source folder, so its parent is the private folder of this run, whose name
  // changes from run to run.
  const fs::path work = fs::path(argv[2]).parent_path();
  EXPECT_EQ(work.parent_path(), tmp.path());
  EXPECT_TRUE(work.filename().string().starts_with("korvalis_bslls_"));
  EXPECT_EQ(argv, (Strings{"--analyze", "--srcDir", (work / "src").string(), "--reporter", "json",
                           "--outputDir", (work / "out").string(), "--configuration",
                           (work / ".bsl-language-server.json").string()}));
  EXPECT_EQ(seen["cwd"], (work / "out").string());
  // The backslashes of the module path have become folders, and this module is the only source
  // file the server sees.
  EXPECT_EQ(seen["files"], (nlohmann::json{{"Documents/Заказ/Ext/ObjectModule.bsl", code + "\n"}}));
  EXPECT_EQ(seen["configuration"], "{\"language\": \"ru\"}");
}

TEST_F(BslLsRun, ReportBesideTheOutFolder) {
  setenv("FAKE_BSL_LS_MODE", "report-beside", 1);
  // The entry has neither range nor code, so it is read as position 1:1 with an empty code.
  setenv("FAKE_BSL_LS_DIAGNOSTICS", R"([{"severity": "Warning", "message": "м"}])", 1);
  const BslResult r = run_bsl_ls("А();", "CommonModules/Общий/Ext/Module.bsl", FAKE.string());
  EXPECT_EQ(r, (BslResult{BslStatus::ok, {{1, 1, "Warning", "", "м"}}, ""}));
  EXPECT_TRUE(nothing_left());
}

TEST_F(BslLsRun, NoReportGivesTheTailOfTheErrorOutput) {
  setenv("FAKE_BSL_LS_MODE", "no-report", 1);
  // 1200 letters x come first, then 400 two-byte letters. The message must hold exactly the 400
  // and no x, so the tail is measured in characters: 400 bytes would keep only 200 of them.
  setenv("FAKE_BSL_LS_STDERR", (std::string(2 * 600, 'x') + [] {
                                 std::string s;
                                 for (int i = 0; i < 400; ++i) s += "я";
                                 return s;
                               }()).c_str(), 1);
  const BslResult r = run_bsl_ls("А();", "Module.bsl", FAKE.string());
  // The fixture has no guard for this variable, so it is removed by hand before it can reach later
  // tests.
  unsetenv("FAKE_BSL_LS_STDERR");
  std::string tail;
  for (int i = 0; i < 400; ++i) tail += "я";
  EXPECT_EQ(r, (BslResult{BslStatus::error, {}, "BSL LS не создал отчёт. " + tail}));
  EXPECT_TRUE(nothing_left());
}

TEST_F(BslLsRun, HangingServerIsStopped) {
  setenv("FAKE_BSL_LS_MODE", "hang", 1);
  // The one-second limit keeps the test short; the message must name both the command and this
  // limit.
  const BslResult r = run_bsl_ls("А();", "Module.bsl", FAKE.string(), std::chrono::seconds(1));
  EXPECT_EQ(r.status, BslStatus::error);
  EXPECT_TRUE(r.message.starts_with("BSL LS не запустился: ")) << r.message;
  EXPECT_NE(r.message.find(FAKE.string()), std::string::npos) << r.message;
  EXPECT_NE(r.message.find(" 1 с"), std::string::npos) << r.message;
  EXPECT_TRUE(r.diagnostics.empty());
  EXPECT_TRUE(nothing_left());
}

TEST_F(BslLsRun, UnreadableReportFailsAfterCleaningUp) {
  setenv("FAKE_BSL_LS_MODE", "invalid-json", 1);
  // An unreadable report is thrown as an error, not returned as a status, so the temporary folder
  // has to be removed on the way out of the exception too.
  EXPECT_THROW(run_bsl_ls("А();", "Module.bsl", FAKE.string()), UserError);
  EXPECT_TRUE(nothing_left());

  setenv("FAKE_BSL_LS_MODE", "report", 1);
  // This one is valid JSON, but the line is a word that cannot be read as a number.
  setenv("FAKE_BSL_LS_DIAGNOSTICS", R"([{"range": {"start": {"line": "девять"}}}])", 1);
  EXPECT_THROW(run_bsl_ls("А();", "Module.bsl", FAKE.string()), UserError);
  EXPECT_TRUE(nothing_left());
}

TEST_F(BslLsRun, MissingAndUnstartableServers) {
  // Missing means that no command could be formed, from a blank value or an absent file. A file
  // that exists but does not start is an error instead, as the case below shows.
  EXPECT_EQ(run_bsl_ls("А();", "Module.bsl", "  "),
            (BslResult{BslStatus::missing, {}, std::string(BSL_LS_MISSING)}));
  EXPECT_EQ(run_bsl_ls("А();", "Module.bsl", "/no/such/server.jar").status, BslStatus::missing);

  testing::write(scratch.path(), "not-a-program", "");  // exists, cannot run
  const BslResult r =
      run_bsl_ls("А();", "Module.bsl", (scratch.path() / "not-a-program").string());
  EXPECT_EQ(r.status, BslStatus::error);
  EXPECT_TRUE(r.message.starts_with("BSL LS не запустился: ")) << r.message;
  EXPECT_TRUE(r.message.ends_with("не является исполняемым")) << r.message;
  EXPECT_TRUE(nothing_left());
}

// Positions a report should never hold: a float too large for an integer
// (its conversion was undefined), the largest integer (adding one
// overflowed), negative and unsigned-only values. Each is cut to 1..2^31-1.
TEST(BslLsReport, PositionsOutOfRangeAreCut) {
  // line is raw JSON text put in for both the line and the character, so one expected value serves
  // for both.
  struct Case {
    std::string line;
    int64_t expected;
  };
  // Adding one for the one-based position must not overflow, so the large values end at
  // 2147483647. A negative value such as -7 is raised to 1. Digits in quotes are read as a number,
  // and 4.0 counts as 4, giving 5.
  const Case cases[] = {
      {"1e300", 2147483647},
      {"9223372036854775807", 2147483647},
      {"18446744073709551615", 2147483647},
      {"\"9223372036854775807\"", 2147483647},
      {"-7", 1},
      {"-1e300", 1},
      {"4.0", 5},
  };
  for (const auto& c : cases) {
    const auto found = parse_report(R"({"fileinfos":[{"diagnostics":[{"range":{"start":{"line":)" + c.line +
                                    R"(,"character":)" + c.line + "}}}]}]}");
    ASSERT_EQ(found.size(), 1u) << c.line;
    EXPECT_EQ(found[0].line, c.expected) << c.line;
    EXPECT_EQ(found[0].col, c.expected) << c.line;
  }
}

TEST(BslLsReport, DeepNestingIsAnUnreadableReport) {
  // The brackets balance, so only the depth is wrong. They sit in a member outside the
  // diagnostics, yet the whole report must be refused with a UserError, not end in an exhausted
  // stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THROW(parse_report(R"({"fileinfos": [{"diagnostics": [], "mdoRef": )" + deep + "}]}"), UserError);
}

TEST(BslLsJson, MemberNamesAndOrder) {
  const BslResult r{BslStatus::ok, {{9, 2, "Error", "ParseError", "Ошибка"}}, ""};
  // Comparing the text pins the names and the order of the members. The last argument of dump
  // leaves Cyrillic letters as they are instead of escaping them.
  EXPECT_EQ(nlohmann::ordered_json(r).dump(-1, ' ', false),
            R"({"status":"ok","diagnostics":[{"line":9,"col":2,"severity":"Error",)"
            R"("code":"ParseError","message":"Ошибка"}],"message":""})");
}

// Only the two words spelled as the reporter writes them are acted on.
TEST(BslLsReport, SeverityWords) {
  const std::pair<std::string_view, Severity> cases[] = {
      {"Error", Severity::error},  {"Warning", Severity::warning}, {"Information", Severity::other},
      {"Hint", Severity::other},   {"error", Severity::other},     {"WARNING", Severity::other},
      {"Error ", Severity::other}, {"", Severity::other},
  };
  // The comparison is exact: another case or a trailing space already makes a word "other".
  for (const auto& [word, severity] : cases) EXPECT_EQ(severity_of(word), severity) << word;
}

// Each status reads back from its word; any other spelling the page might
// send is no status, so its draft tells "не запускался".
TEST(BslLsJson, StatusWordsBothWays) {
  const std::pair<BslStatus, std::string_view> cases[] = {
      {BslStatus::ok, "ok"}, {BslStatus::missing, "missing"}, {BslStatus::error, "error"}};
  for (const auto& [status, word] : cases) {
    EXPECT_EQ(status_name(status), word);
    EXPECT_EQ(status_named(word), status) << word;
  }
  // Neither case nor spaces are forgiven, and a word that merely begins with a known one, such as
  // "errors", is not accepted.
  for (const char* unknown : {"OK", "Ok", " ok", "errors", "warnings", ""})
    EXPECT_EQ(status_named(unknown), std::nullopt) << unknown;
}

TEST_F(BslLsRun, ModulePathStaysInsideTheWorkingFolder) {
  // Both kinds of slash separate folders, and the "." and ".." parts are dropped, not resolved, so
  // what remains is Escaped/Module.bsl under the source folder.
  run_bsl_ls("А();", "..\\..\\Escaped\\./Module.bsl", FAKE.string());
  const auto seen = nlohmann::json::parse(files::read_file(scratch.path() / "record.json"));
  EXPECT_EQ(seen["files"], (nlohmann::json{{"Escaped/Module.bsl", "А();\n"}}));
  EXPECT_TRUE(nothing_left());
}

}  // namespace
}  // namespace korvalis::extension
