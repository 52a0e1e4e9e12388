// `korvalis check`, the checks that every rebuild runs, their answers in the
// studio and in doctor, on the demo export with one faulty module added; and
// the planted-fault corpus made from the real configuration.

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "base/files.h"
#include "base/json.h"
#include "tests/support/fixture.h"
#include "tests/support/http.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

// Path relative to the export's root: the fixture writes the module there, and the checks must
// report it with the same forward slashes.
constexpr const char* FAULTY = "DataProcessors/Проверки/Ext/ObjectModule.bsl";

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The demo export with FAULTY (an error of KV001 on line 2, a method no one
// calls on line 5), indexed by `korvalis index`.
struct Installation {
  // The order of these members matters: each default initializer uses the one above it, so dir
  // must exist before root, and root before data.
  files::TempDir dir;
  fs::path root = dir.path() / "inst";
  fs::path data = root / "data";
  RunOptions options;
  RunResult indexed;

  explicit Installation(const std::string& faulty_text =
                            "Процедура Обработать() Экспорт\n\tОбщегоНазначенияСервер.НетТакогоМетода();\n"
                            "КонецПроцедуры\n\nПроцедура Забытая()\nКонецПроцедуры\n") {
    // Must come before the copy, which creates src itself but not the folders above it.
    fs::create_directories(root);
    fs::copy(demo_export(), root / "src", fs::copy_options::recursive);
    // Written after the copy, so that the faulty module is added on top of the demo export, and
    // before the index run that has to see it.
    write(root / "src", FAULTY, faulty_text);
    write(root, "settings.json", "{\"data_dir\": \"data\", \"onec\": {\"mode\": \"manual\"}}");
    options.env["KORVALIS_SETTINGS"] = (root / "settings.json").string();
    options.env["ONEC_ANALYSIS"] = std::nullopt;
    // Only stored here: gtest's ASSERT macros return from the function and cannot stand in a
    // constructor, so tests look at indexed.code themselves.
    indexed = run({"index"}, options);
  }
  // Takes args by value, so putting the command name in front leaves the caller's list as it was.
  RunResult check(std::vector<std::string> args) {
    args.insert(args.begin(), "check");
    return run(args, options);
  }
};

// The text lines of FAULTY's two findings.
std::string faulty_findings() {
  return std::string(FAULTY) +
         ":2:25: error KV001 Метод «НетТакогоМетода» не найден в общем модуле «ОбщегоНазначенияСервер»\n" + FAULTY +
         ":5:11: warning KV008 Метод «Забытая» не экспортный, не вызывается в своём модуле, не назначен "
         "обработчиком в XML и не является обработчиком события этого вида модуля\n";
}

// The exit code carries the result: 1 when an error is among the findings shown, 0 when there are
// only warnings, 2 when the check could not run.
TEST(Check, FormatsFiltersAndExitCodes) {
  Installation inst;
  ASSERT_EQ(inst.indexed.code, 0) << inst.indexed.err;

  const RunResult text = inst.check({});
  EXPECT_EQ(text.code, 1) << text.err;
  EXPECT_EQ(text.out, faulty_findings() + "Ошибок: 1, предупреждений: 1\n");

  const RunResult js = inst.check({"--format", "json"});
  EXPECT_EQ(js.code, 1);
  const json::Json rows = json::Json::parse(js.out);
  // Stops the test here on a wrong count, since rows[0] is read next.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], json::Json({{"rule", "KV001"}, {"severity", "error"}, {"path", FAULTY}, {"line", 2}, {"col", 25},
                                 {"message", "Метод «НетТакогоМетода» не найден в общем модуле «ОбщегоНазначенияСервер»"}}));
  // The same array the rebuild kept beside the databases.
  EXPECT_EQ(json::Json::parse(files::read_file(inst.data / "problems.json")), rows);

  // Warnings only: exit 0.
  const RunResult warnings = inst.check({"--rule", "KV008,KV003", "--format", "json"});
  // The code follows the filtered findings, not the whole configuration: the KV001 error is still
  // in the module, but only the KV008 warning passes this filter, and KV003 adds nothing.
  EXPECT_EQ(warnings.code, 0);
  EXPECT_EQ(json::Json::parse(warnings.out).size(), 1u);
  // The opposite filter: the warning is dropped, and the one error left brings the code back to 1.
  const RunResult errors = inst.check({"--min-severity", "error", "--format", "json"});
  EXPECT_EQ(errors.code, 1);
  EXPECT_EQ(json::Json::parse(errors.out).size(), 1u);

  const fs::path sarif_file = inst.dir.path() / "out.sarif";
  const RunResult sarif = inst.check({"--format", "sarif", "--out", sarif_file.string()});
  EXPECT_EQ(sarif.code, 1);
  // With --out the report goes to the file alone, while the exit code still tells of the error.
  EXPECT_EQ(sarif.out, "");
  const json::Json s = json::Json::parse(files::read_file(sarif_file));
  EXPECT_EQ(s["version"], "2.1.0");
  EXPECT_EQ(s["runs"][0]["results"].size(), 2u);
  EXPECT_EQ(s["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"]["startColumn"], 25);

  // Cannot run: exit 2 with the reason.
  const struct {
    // The arguments of one refused call, and the whole of what it must print to stderr.
    std::vector<std::string> args;
    std::string error;
  } refusals[] = {
      {{"--format", "xml"}, "Неизвестный формат: xml (нужен text, json или sarif)\n"},
      {{"--rule", "KV999"}, "Неизвестное правило: KV999\n"},
      {{"--min-severity", "info"}, "Неизвестная важность: info (нужна warning или error)\n"},
  };
  for (const auto& r : refusals) {
    const RunResult got = inst.check(r.args);
    EXPECT_EQ(got.code, 2) << r.error;
    EXPECT_EQ(got.err, r.error);
  }
  // Kept for the end, as every check above needs this database. problems.json is still in place,
  // yet the command must refuse rather than answer from it.
  fs::remove(inst.data / "metadata.sqlite3");
  const RunResult no_metadata = inst.check({});
  EXPECT_EQ(no_metadata.code, 2);
  EXPECT_EQ(no_metadata.err, "База метаданных ещё не создана. Сначала запустите index.\n");
}

TEST(Check, TheRebuildCountsAndDoctorShowsThem) {
  Installation inst;
  ASSERT_EQ(inst.indexed.code, 0) << inst.indexed.err;
  // The same two counts must appear in three places: the output of index, the stamp in
  // last_update.json and the report of doctor.
  EXPECT_TRUE(contains(inst.indexed.out, " Проверки конфигурации: ошибок 1, предупреждений 1\n")) << inst.indexed.out;
  const json::Json stamp = json::Json::parse(files::read_file(inst.data / "last_update.json"));
  EXPECT_EQ(stamp["problems"], json::Json({{"error", 1}, {"warning", 1}}));
  const RunResult doctor = run({"doctor"}, inst.options);
  EXPECT_TRUE(contains(doctor.out, " ! Проверки конфигурации: ошибок 1, предупреждений 1\n     → Список ошибок: korvalis check\n"))
      << doctor.out;
}

// The installed extensions: their interceptions checked by KV201 and
// KV202, their own methods left to those two (an interceptor is called by
// the platform, never by name).
TEST(Check, InterceptionsOfTheInstalledExtensions) {
  Installation inst;
  fs::copy(demo_extensions(), inst.root / "src_extensions", fs::copy_options::recursive);
  // The fixture indexed before the extensions were copied in, so a second rebuild has to pick them
  // up; inst.indexed still holds the first result.
  ASSERT_EQ(run({"index"}, inst.options).code, 0);
  const RunResult text = inst.check({});
  EXPECT_EQ(text.code, 1) << text.err;
  // Compared whole, so it also proves that no other method of the extensions is reported. The
  // totals are the module's one error and one warning plus the same from the extensions.
  EXPECT_EQ(text.out,
            faulty_findings() +
                "Extensions/Адаптация/CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl:9:1: warning KV201 Метод "
                "«ЗначениеРеквизитаОбъекта» основной конфигурации изменился: текст метода «Ад_ЗначениеРеквизитаОбъекта» "
                "расширения «Адаптация» (&ИзменениеИКонтроль) без вставок и удалений с ним больше не совпадает\n"
                "Extensions/Исправления/Catalogs/Контрагенты/Ext/ObjectModule.bsl:51:9: error KV202 Расширение "
                "«Исправления» перехватывает (&Вместо) метод «ЗаписатьИсторию», которого нет в модуле основной "
                "конфигурации\n"
                "Ошибок: 2, предупреждений: 2\n");
  const RunResult only = inst.check({"--rule", "KV202", "--format", "json"});
  EXPECT_EQ(json::Json::parse(only.out).size(), 1u);
}

TEST(Check, StudioAnswersTheFindings) {
  Installation inst;
  ASSERT_EQ(inst.indexed.code, 0) << inst.indexed.err;
  const int port = free_port();
  Process serve({"serve"}, studio_options(inst.root / "settings.json", port));
  // Requests may start only after the server has printed this.
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();

  const HttpAnswer summary = get(port, "/api/problems_summary");
  ASSERT_EQ(summary.status, 200) << summary.body;
  const json::Json s = json::Json::parse(summary.body);
  EXPECT_EQ(s["checked"], true);
  EXPECT_EQ(s["counts"], json::Json({{"error", 1}, {"warning", 1}}));
  // Every rule of the channel, the query texts' two last.
  ASSERT_EQ(s["rules"].size(), 12u);
  // Rules that found nothing are listed too, with count 0, and the places are fixed: a rule added
  // before these shifts the indexes.
  EXPECT_EQ(s["rules"][8]["rule"], "KV101");
  EXPECT_EQ(s["rules"][9]["rule"], "KV102");
  EXPECT_EQ(s["rules"][9]["count"], 0);
  EXPECT_EQ(s["rules"][10]["rule"], "KV201");
  EXPECT_EQ(s["rules"][11]["rule"], "KV202");
  EXPECT_EQ(s["rules"][0], json::Json({{"rule", "KV001"}, {"severity", "error"},
                                       {"description", "Вызов метода, которого нет в общем модуле"}, {"count", 1}}));
  EXPECT_EQ(s["rules"][1]["count"], 0);
  // Counts modules with findings, not findings: the two problems lie in one module, so the total
  // is 1.
  EXPECT_EQ(s["total"], 1);
  ASSERT_EQ(s["modules"].size(), 1u);
  EXPECT_EQ(s["modules"][0]["path"], FAULTY);
  EXPECT_EQ(s["modules"][0]["error"], 1);
  EXPECT_EQ(s["modules"][0]["warning"], 1);
  // The id is taken from the answer because the index assigns it; the requests below use it.
  const int64_t id = s["modules"][0]["module_id"].get<int64_t>();
  // An offset past the only module gives an empty page, not an error.
  EXPECT_EQ(json::Json::parse(get(port, "/api/problems_summary?offset=1&limit=5").body)["modules"], json::Json::array());

  const json::Json mine = json::Json::parse(get(port, "/api/problems?module_id=" + std::to_string(id)).body);
  EXPECT_EQ(mine["path"], FAULTY);
  ASSERT_EQ(mine["problems"].size(), 2u);
  // The message is compared with itself, so this checks the other fields and that no more are
  // present; the wording is covered by the text output's test.
  EXPECT_EQ(mine["problems"][1], json::Json({{"rule", "KV008"}, {"severity", "warning"}, {"line", 5}, {"col", 11},
                                             {"message", mine["problems"][1]["message"]}}));
  // A known module without findings answers with an empty list, which differs from the 404 for an
  // unknown id below.
  const json::Json other = json::Json::parse(get(port, "/api/problems?module_id=1").body);
  EXPECT_EQ(other["problems"], json::Json::array());
  const HttpAnswer missing = get(port, "/api/problems?module_id=999999");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"Модуль не найден"})");

  // Before any rebuild ran the checks: nothing, and said so.
  fs::remove(inst.data / "problems.json");
  // The server is still running, so it must notice that the file is gone instead of repeating its
  // earlier answer. The counts keep both keys, at zero.
  const json::Json none = json::Json::parse(get(port, "/api/problems_summary").body);
  EXPECT_EQ(none["checked"], false);
  EXPECT_EQ(none["counts"], json::Json({{"error", 0}, {"warning", 0}}));
}

// Faults planted at random call sites of the real configuration: each one
// found with its rule and place, nothing else new.
TEST(Check, PlantedFaultsInTheRealConfiguration) {
  const auto corpus = corpus_export();
  if (!corpus) GTEST_SKIP() << "the corpus is not beside the project";
  files::TempDir dir;
  // Builds a separate installation under the given name, indexes src in place through source_dir,
  // and returns the findings as a set of rule, path, line and column. Messages are left out, and
  // the order of the output does not matter.
  const auto findings = [&](const fs::path& src, const char* name) {
    const fs::path inst = dir.path() / name;
    write(inst, "settings.json", "{\"data_dir\": \"data\", \"source_dir\": \"" + src.string() +
                                     "\", \"onec\": {\"mode\": \"manual\"}}");
    RunOptions o;
    o.env["KORVALIS_SETTINGS"] = (inst / "settings.json").string();
    const RunResult indexed = run({"index"}, o);
    EXPECT_EQ(indexed.code, 0) << indexed.out << indexed.err;
    const RunResult r = run({"check", "--format", "json"}, o);
    // Both 0 and 1 are proper results here; only 2 means there are no findings to read.
    EXPECT_NE(r.code, 2) << r.err;
    std::set<std::tuple<std::string, std::string, int64_t, int64_t>> out;
    for (const auto& f : json::Json::parse(r.out))
      out.emplace(f["rule"], f["path"], f["line"].get<int64_t>(), f["col"].get<int64_t>());
    return out;
  };
  const auto before = findings(*corpus, "original");
  {
    RunOptions o;
    // Reuses the installation that findings() has just indexed, so the folder name must be the one
    // passed to it above.
    o.env["KORVALIS_SETTINGS"] = (dir.path() / "original" / "settings.json").string();
    const RunResult errors =
        run({"check", "--min-severity", "error", "--rule", "KV001,KV002,KV003,KV004,KV005,KV006,KV007,KV008"}, o);
    // With only errors let through, code 0 means that none of the listed rules found one.
    EXPECT_EQ(errors.code, 0) << "no error on the vendor's configuration:\n" << errors.out;
    // The queries name what this edition really lacks: the service mode's
    // objects, and one template field replaced before the query runs.
    const RunResult queries = run({"check", "--rule", "KV101,KV102", "--format", "json"}, o);
    const auto found = json::Json::parse(queries.out);
    // An exact number for this corpus: another edition of the configuration would change it.
    EXPECT_EQ(found.size(), 11u) << queries.out;
    for (const auto& f : found) {
      const std::string m = f["message"];
      EXPECT_TRUE(m.find("ОбластиДанных") != std::string::npos || m.find("ОбластейДанных") != std::string::npos ||
                  m.find("ОбменСообщениями") != std::string::npos || m.find("«ПолеПоиска»") != std::string::npos)
          << m;
    }
  }
  const fs::path planted = dir.path() / "planted-src", manifest = dir.path() / "planted.json";
  RunOptions python;
  // Makes run() start the Python interpreter instead of korvalis; the script's path is then its
  // first argument.
  python.exe = "/usr/bin/python3";
  const RunResult made = run({(fs::path(KORVALIS_SOURCE_DIR) / "scripts" / "plant-faults.py").string(),
                              corpus->string(), planted.string(), manifest.string(), "--per-kind", "4"},
                             python);
  // The manifest and the planted sources are read next, so a failed script ends the test.
  ASSERT_EQ(made.code, 0) << made.err;
  std::set<std::tuple<std::string, std::string, int64_t, int64_t>> expected;
  for (const auto& p : json::Json::parse(files::read_file(manifest)))
    expected.emplace(p["rule"], p["path"], p["line"].get<int64_t>(), p["col"].get<int64_t>());
  // Guards the comparison below: with an empty manifest, two empty sets would match and prove
  // nothing. At 4 per kind, 24 is six full kinds.
  EXPECT_GE(expected.size(), 24u);
  auto after = findings(planted, "planted");
  // Findings of the untouched configuration are taken out by exact place, so they cancel only if
  // planting leaves their line and column unchanged. What remains must equal the manifest both
  // ways: a missed fault fails the test, and so does an extra finding.
  for (const auto& f : before) after.erase(f);
  EXPECT_EQ(after, expected);
}

}  // namespace
}  // namespace korvalis::testing
